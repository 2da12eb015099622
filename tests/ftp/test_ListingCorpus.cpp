// Real listing lines gathered from other clients' test suites, run through the classifier
// for their server family. Where those clients' rules differ from ours, ours hold: the
// lines listed in KnownDifferences give another name, directory flag or size on purpose.
#include "ClassifierTest.h"
#include "ftp/FileInfoList.h"
#include "ftp/ListingClassifier.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>
#include <cstdio>
#include <map>

namespace {

struct CorpusRow {
    int lineNumber = 0;
    QString key;  // the content key of the line (see KnownDifferences)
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

// The corpus is other projects' data and stays beside the repository (as in CI); a
// clone on its own has none.
bool CorpusPresent()
{
    return QFile::exists(QStringLiteral(SKIFFER_CORPUS_DIR "/listings-peers.tsv"));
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
        const QString key = QString::fromLatin1(
            QCryptographicHash::hash(f[1].toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        CorpusRow row{number, key, f[0], Unescape(f[1]), Unescape(f[2]), f[3], f[4]};
        if (row.family == u"vms")
            row.line = row.line.trimmed();
        rows.push_back(row);
    }
    return rows;
}

// Lines where our rules give another result than the client that contributed the line,
// and why. Keyed by the line's content (the first 16 hex digits of the SHA-256 of the
// line field as written in listings-peers.tsv), so that lines added to or removed from
// the corpus move nothing; the lines themselves stay in the corpus.
const std::map<QString, const char*> KnownDifferences = {
    {"cf43ed6e1d575e47", "size with a unit: the record keeps the digits only"}, // unix
    {"f16c6b3a280c4ac2", "no link count and a size run into the group: the usual size column holds a number"}, // unix
    {"a3480730b85d95b4", "no date at all: no name column"}, // unix
    {"ea6e392b0c92917a", "blanks around a UNIX name are trimmed"}, // unix
    {"af286ebcdd8f4ab5", "blanks around a UNIX name are trimmed"}, // unix
    {"d3ca8182310237a5", "usual IIS layout: the name column begins at the fortieth character, its leading blank belongs to the name"}, // dos
    {"a2c8e1608d2e8ef8", "VMS fields in another order: blocks not where expected"}, // vms
    {"8d33e52a1cb9ec04", "VMS fields in another order"}, // vms
    {"687eab2b8038a0c1", "VMS size with a unit: blocks are read as the leading number"}, // vms
    {"2fded8f9314849f3", "MVS data set line with joined columns"}, // mvs_dataset
    {"08a49e32878e4e42", "VSAM data set line without the usual columns"}, // mvs_dataset
    {"2f4de76b769bf6c0", "migrated data sets are no entry"}, // mvs_dataset
    {"6084ab22a4d0f064", "tape data set line without the usual columns"}, // mvs_dataset
    {"54bb8c47566b3c3d", "MVS data set line with joined columns"}, // mvs_dataset
    {"a13137286cd233c2", "migrated data sets are no entry"}, // mvs_dataset
    {"867cf17639e4743c", "data set line without the usual columns"}, // mvs_dataset
    {"b9886d4fcceb7c18", "MVS data set line with joined columns"}, // mvs_dataset
    {"337e9288ecfc7bb7", "MVS member sizes are records times 512"}, // mvs_member
    {"2af0d5d726550f4e", "load module list (no VV.MM header): read as a member list"}, // mvs_member
    {"dbdad51d71cca993", "load module list"}, // mvs_member
    {"7ae8f762b6cb6137", "load module header: read as a member line"}, // mvs_member
    {"60a6ef1956777eef", "load module list"}, // mvs_member
    {"d9060f9a4e6dd879", "load module list"}, // mvs_member
    {"57ef3e2beea61a73", "VM size is the record count column"}, // vm
    {"128d2ae3fe4d4abf", "AS/400 path kept whole"}, // as400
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
    if (!CorpusPresent())
        GTEST_SKIP() << "listing corpus not present (" SKIFFER_CORPUS_DIR ")";
    const std::vector<CorpusRow> rows = ReadCorpus("listings-peers.tsv");
    ASSERT_GT(rows.size(), 200u) << "corpus unreadable under " SKIFFER_CORPUS_DIR;
    // The share of lines that give what the contributing client gives, our own rules'
    // differences counted as misses: a measure, printed, never checked against a figure.
    const bool showMisses = qEnvironmentVariableIsSet("SKIFFER_CORPUS_MISSES");
    int agreeing = 0;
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
        if (differences.isEmpty())
            ++agreeing;
        else if (showMisses) {
            std::printf("miss %d [%s] %s  =>  %s\n", row.lineNumber, qPrintable(row.family), qPrintable(row.line),
                        qPrintable(differences.join(", ")));
        }
        if (differences.isEmpty() || KnownDifferences.count(row.key) || FamiliesNotRead.contains(row.family))
            continue;
        ADD_FAILURE() << "listings-peers.tsv:" << row.lineNumber << " (key " << row.key.toStdString() << ") [" << row.family.toStdString() << "] "
                      << row.line.toStdString() << "  =>  " << differences.join(", ").toStdString();
    }
    std::printf("%d of %zu corpus lines (%.1f%%) give the entry other clients give\n", agreeing, rows.size(),
                100.0 * agreeing / double(rows.size()));
}

TEST_F(ListingCorpus, EveryLineGoesThroughEveryServerType)
{
    if (!CorpusPresent())
        GTEST_SKIP() << "listing corpus not present (" SKIFFER_CORPUS_DIR ")";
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
                EXPECT_EQ(QuickReadingDifference(TMFtpServerType(type), row.line, Now()), "")
                    << "type " << type << ": " << row.line.toStdString();
            }
        }
    }
}

}  // namespace
