// Today's features on pyftpdlib and vsftpd: FEAT read at login, a UTF-8 name stored
// under its exact bytes, MLSD (where the server has it) giving what LIST gives (the
// UNIX permissions included, which a server may send only when asked), the
// stored copy checked by its size, and modification times kept where MFMT exists.
#include "tests/support/RealFtpServers.h"
#include "tests/support/UploadTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace {

class FeaturesOnRealServer : public RealServerTest {};

bool HasNote(const EngineRecorder& events, const QString& part)
{
    return std::any_of(events.infos.begin(), events.infos.end(),
                       [&](const auto& info) { return info.first == fiSessionNote && info.second.contains(part); });
}

// Name -> (folder, size, attributes) of the last listing.
std::map<QString, std::tuple<bool, QString, QString>> Entries(TMFtp& ftp)
{
    std::map<QString, std::tuple<bool, QString, QString>> entries;
    for (int i = 0; i < ftp.FileList()->Count(); ++i)
        entries[ftp.FileList()->At(i).FileName] = {false, ftp.FileList()->At(i).Size, ftp.FileList()->At(i).Attrib};
    for (int i = 0; i < ftp.DirectoryList()->Count(); ++i)
        entries[ftp.DirectoryList()->At(i).FileName] = {true, QString(), ftp.DirectoryList()->At(i).Attrib};
    return entries;
}

bool ListNow(RealUploadSession& s)
{
    const int before = s.events.ready;
    s.ftp.List();
    return WaitForEngine([&] { return s.events.ready > before && !s.ftp.Busy(); }, 15000);
}

TEST_P(FeaturesOnRealServer, Utf8NameStoredCheckedAndTimesKeptWhereTheServerCan)
{
    RealUploadSession s(server(), true);
    ASSERT_TRUE(s.ready());
    EXPECT_FALSE(s.ftp.Features().IsEmpty());
    EXPECT_TRUE(HasNote(s.events, "Server features: "));
    s.ftp.SetKeepTimes(true);
    const QString name = QStringLiteral("Grüße ñ 名前.txt");
    const QString local = s.writeFile("local.txt", PatternBytes(5000, 4));
    const QDateTime modified(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(s.upload(local, name));
    EXPECT_TRUE(s.events.errors.empty()) << s.events.errors.front().second.toStdString();
    EXPECT_EQ(s.events.stored, 1);
    // The exact UTF-8 bytes are the name on the server's disk.
    const QByteArray onDisk = QFile::encodeName(server().uploadFolder()) + "/" + name.toUtf8();
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(onDisk)));
    EXPECT_TRUE(HasNote(s.events, "checked, the server's copy has the local size (5000 bytes)"));
    if (s.ftp.Features().Has("MFMT")) {
        EXPECT_EQ(QFileInfo(server().localPath(name)).lastModified().toUTC(), modified);
    } else {
        EXPECT_TRUE(HasNote(s.events, "cannot keep modification times"));
    }
}

TEST_P(FeaturesOnRealServer, MlsdGivesWhatListGives)
{
    QDir folder(server().uploadFolder());
    ASSERT_TRUE(folder.mkdir("sub folder"));
    for (const auto& [name, size] : std::map<QString, int>{{"a.txt", 5}, {"b c.bin", 70000}, {"empty", 0}}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PatternBytes(size));
    }
    RealUploadSession s(server(), true);
    ASSERT_TRUE(s.ready());
    s.ftp.SetListCommand(TListCommand::List);
    ASSERT_TRUE(ListNow(s));
    const auto listed = Entries(s.ftp);
    EXPECT_EQ(listed.size(), 4u);
    // MLSD where the server has it; a server without it is listed with LIST after its refusal.
    s.ftp.SetListCommand(TListCommand::Mlsd);
    ASSERT_TRUE(ListNow(s));
    EXPECT_TRUE(s.events.errors.empty()) << s.events.errors.front().second.toStdString();
    auto byMlsd = Entries(s.ftp);
    for (auto& [name, entry] : byMlsd)
        if (std::get<0>(entry))
            std::get<1>(entry).clear();  // folder sizes are the server's business
    auto byList = listed;
    for (auto& [name, entry] : byList)
        if (std::get<0>(entry))
            std::get<1>(entry).clear();
    EXPECT_EQ(byMlsd, byList);
    EXPECT_EQ(HasNote(s.events, "refused MLSD"), !s.ftp.Features().Has("MLST"));
}

INSTANTIATE_TEST_SUITE_P(Servers, FeaturesOnRealServer, AllRealServers(), RealServerParamName);

}  // namespace
