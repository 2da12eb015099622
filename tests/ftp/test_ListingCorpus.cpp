// Real listing lines gathered from other clients' test suites, run through the classifier
// for their server family. Where those clients' rules differ from ours, ours hold: the
// lines listed in KnownDifferences give another name, directory flag or size on purpose.
#include "ClassifierTest.h"
#include "ftp/FileInfoList.h"
#include "ftp/ListingClassifier.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QFile>
#include <QSet>
#include <gtest/gtest.h>
#include <map>

namespace {

struct CorpusRow {
    int lineNumber = 0;
    QString family;
    QString line;  // physical lines joined as the listing reader joins them
    QString name, isDir, size;
};

// Each family is listed as that server type; the MVS lists come after their header.
struct FamilyType {
    const char* family;
    TMFtpServerType type;
    int mvsListKind;
};
constexpr FamilyType FamilyTypes[] = {
    {"unix", ftpstUNIX, 0},      {"dos", ftpstMSFTP, 0},          {"eplf", ftpstDefault, 0},
    {"vms", ftpstVmsMultinet, 0}, {"mvs_dataset", ftpstMVS, 1},    {"mvs_member", ftpstMVS, 2},
    {"vm", ftpstVM, 0},          {"as400", ftpstAS400, 0},        {"os2", ftpstOS2, 0},
    {"netware", ftpstNetware, 0}, {"netpresenz", ftpstNetPresenz, 0}, {"other", ftpstDefault, 0},
};

const FamilyType* TypeOf(const QString& family)
{
    for (const FamilyType& f : FamilyTypes)
        if (family == QLatin1String(f.family))
            return &f;
    return nullptr;
}

// "\t" is a tab, "\\" a backslash, "\n" the break between the two physical lines of one
// entry, which the listing reader joins with a blank.
QString Unescape(const QString& field)
{
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        if (c != u'\\' || i + 1 == field.size()) {
            out += c;
            continue;
        }
        const QChar next = field.at(++i);
        if (next == u't')
            out += u'\t';
        else if (next == u'n')
            out += u' ';
        else if (next == u'\\')
            out += u'\\';
        else
            out += QStringLiteral("\\") + next;
    }
    return out;
}

std::vector<CorpusRow> ReadCorpus(const char* file)
{
    std::vector<CorpusRow> rows;
    QFile in(QStringLiteral(SKIFFER_CORPUS_DIR "/") + file);
    if (!in.open(QIODevice::ReadOnly))
        return rows;
    int number = 0;
    for (const QByteArray& raw : in.readAll().split('\n')) {
        ++number;
        if (number == 1 || raw.isEmpty())
            continue;
        const QStringList f = QString::fromUtf8(raw).split(u'\t');
        if (f.size() < 6)
            continue;
        CorpusRow row{number, f[0], Unescape(f[1]), Unescape(f[2]), f[3], f[4]};
        if (row.family == u"vms")
            row.line = row.line.trimmed();
        rows.push_back(row);
    }
    return rows;
}

// Rows (by line number of listings-peers.tsv) where our rules give another result than
// the client that contributed the line, and why.
const std::map<int, const char*> KnownDifferences = {
    {6, "numeric UNIX date: no month column, the name is read from fixed columns"},
    {7, "numeric UNIX date"},
    {8, "numeric UNIX date"},
    {9, "size with a unit: the record keeps the digits only"},
    {11, "date with a comma moves the columns"},
    {15, "numeric UNIX date"},
    {16, "numeric UNIX date"},
    {20, "numeric UNIX date"},
    {21, "no link count and a size run into the group: the usual size column holds a number"},
    {22, "numeric UNIX date"},
    {25, "no owner and group: the usual size column holds a number"},
    {28, "no date at all: no name column"},
    {36, "blanks around a UNIX name are trimmed"},
    {37, "blanks around a UNIX name are trimmed"},
    {43, "numeric UNIX date"},
    {49, "device lines (c) are no entry"},
    {50, "device lines (c) are no entry"},
    {113, "usual IIS layout: the name column begins at the fortieth character, its leading blank belongs to the name"},
    {156, "VMS fields in another order: blocks not where expected"},
    {157, "VMS fields in another order"},
    {158, "VMS size with a unit: blocks are read as the leading number"},
    {185, "MVS data set line with joined columns"},
    {186, "VSAM data set line without the usual columns"},
    {187, "migrated data sets are no entry"},
    {188, "tape data set line without the usual columns"},
    {195, "MVS data set line with joined columns"},
    {198, "migrated data sets are no entry"},
    {199, "data set line without the usual columns"},
    {203, "MVS data set line with joined columns"},
    {205, "MVS member sizes are records times 512"},
    {206, "load module list (no VV.MM header): read as a member list"},
    {207, "load module list"},
    {212, "load module header: read as a member line"},
    {213, "load module list"},
    {214, "load module list"},
    {217, "VM size is the record count column"},
    {223, "AS/400 path kept whole"},
    {241, "OS/2 directory flag comes from the second column only"},
};
// Families of forms that this program does not read (MLSD facts, VShell, VxWorks, OS-9,
// HP NonStop): their lines only have to pass without harm.
const QStringList FamiliesNotRead = {"other"};

// Names as the listing keeps them: without a VMS version or ".DIR", without the "/" that
// ends a folder name.
QString OurFormOfName(const QString& family, const QString& name)
{
    QString ours = name;
    if (family == u"vms") {
        ours = ours.section(u';', 0, 0);
        if (ours.endsWith(u".DIR"))
            ours.chop(4);
    }
    if (ours.endsWith(u'/'))
        ours.chop(1);
    return ours;
}

class ListingCorpus : public ClassifierTest {
protected:
    static TListingLineResult Classify(const FamilyType& family, const QString& line, bool& dropped)
    {
        MvsListKind() = family.mvsListKind;
        dropped = false;
        try {
            return ParseListingLine(family.type, line, Now());
        } catch (const EConvertError&) {
            dropped = true;  // the listing drops such a line and goes on
            return {};
        }
    }
};

TEST_F(ListingCorpus, EveryLineGivesItsEntryOrNone)
{
    const std::vector<CorpusRow> rows = ReadCorpus("listings-peers.tsv");
    ASSERT_GT(rows.size(), 200u) << "corpus not found under " SKIFFER_CORPUS_DIR;
    for (const CorpusRow& row : rows) {
        const FamilyType* family = TypeOf(row.family);
        ASSERT_NE(family, nullptr) << row.family.toStdString();
        bool dropped = false;
        const TListingLineResult r = Classify(*family, row.line, dropped);
        const bool entry = r.Success && !TrimText(r.Name).isEmpty() && !dropped;
        const QString expectedName = OurFormOfName(row.family, row.name);
        const QString name = OurFormOfName(row.family, r.Name);
        QStringList differences;
        if (row.name.isEmpty()) {
            if (entry)
                differences << "an entry " + r.Name;
        } else if (!entry) {
            differences << "no entry";
        } else {
            if (name != expectedName)
                differences << "name " + r.Name;
            if (!row.isDir.isEmpty() && r.IsDirectory != (row.isDir == u"1"))
                differences << (r.IsDirectory ? "a directory" : "a file");
            if (!row.size.isEmpty() && KeepDigits(r.Size) != row.size)
                differences << "size " + r.Size;
        }
        if (differences.isEmpty() || KnownDifferences.count(row.lineNumber) || FamiliesNotRead.contains(row.family))
            continue;
        ADD_FAILURE() << "listings-peers.tsv:" << row.lineNumber << " [" << row.family.toStdString() << "] "
                      << row.line.toStdString() << "  =>  " << differences.join(", ").toStdString();
    }
}

TEST_F(ListingCorpus, EveryLineGoesThroughEveryServerType)
{
    std::vector<CorpusRow> rows = ReadCorpus("listings-peers.tsv");
    const std::vector<CorpusRow> rejects = ReadCorpus("rejects-peers.tsv");
    ASSERT_FALSE(rejects.empty());
    rows.insert(rows.end(), rejects.begin(), rejects.end());
    for (int type = 0; type < ServerTypeCount; ++type) {
        for (int kind = 0; kind < 3; ++kind) {
            for (const CorpusRow& row : rows) {
                bool dropped = false;
                const FamilyType any{"", TMFtpServerType(type), kind};
                const TListingLineResult r = Classify(any, row.line, dropped);
                if (r.Success)
                    EXPECT_LT(r.Name.size(), 1000);
            }
        }
    }
}

}  // namespace
