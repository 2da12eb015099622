// Listing a folder of files, sub-folders, links and names with blanks on pyftpdlib and
// vsftpd, in passive and active mode, through the whole engine.
#include "EngineHarness.h"
#include "tests/support/RealFtpServers.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QStringList Names(const TMFtpFileInfoList& list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.At(i).FileName;
    names.sort();
    return names;
}

void WriteFile(const QString& path, int size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, 'x'));
}

class ListingOnRealServer : public RealServerTest {
protected:
    void Populate()
    {
        const QString folder = server().uploadFolder();
        WriteFile(folder + "/plain.bin", 1234);
        WriteFile(folder + "/a file with blanks.txt", 7);
        ASSERT_TRUE(QDir(folder).mkpath("sub dir"));
        ASSERT_TRUE(QDir(folder).mkpath("sub2"));
        // Listings do not say what a link points at: one that names a text file is taken
        // as a file, any other as a folder.
        ASSERT_TRUE(QFile::link("a file with blanks.txt", folder + "/textlink"));
        ASSERT_TRUE(QFile::link("sub2", folder + "/dirlink"));
        // vsftpd serves only what its "ftp" account may read.
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            QFile::setPermissions(folder + "/" + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                           QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                           QFile::ExeGroup);
    }
};

TEST_P(ListingOnRealServer, ListsFilesFoldersLinksAndBlanksInBothModes)
{
    Populate();
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        EngineHarness h;
        h.ftp.SetServer(server().host());
        h.ftp.Port = server().port();
        h.ftp.SetUsername(server().user());
        h.ftp.SetPassword(server().password());
        h.ftp.SetPassive(passive);
        // LIST shows links and modes; MLSD (which pyftpdlib offers) follows links.
        h.ftp.SetListCommand(TListCommand::List);
        h.ftp.Connect();
        ASSERT_TRUE(WaitUntil([&] { return h.ftp.LoggedIn(); }, 10000)) << h.log.join('\n').toStdString();
        h.ftp.ChangeDirectory(RealFtpServer::uploadPath());
        ASSERT_TRUE(h.WaitFor("event DirectoryChanged"));
        ASSERT_EQ(h.ftp.CurrentDirectory(), RealFtpServer::uploadPath());
        h.log.clear();
        h.ftp.List();
        ASSERT_TRUE(h.WaitFor("event ListingDone", 10000)) << h.log.join('\n').toStdString();
        EXPECT_TRUE(h.log.filter("error").isEmpty()) << h.log.join('\n').toStdString();

        EXPECT_EQ(Names(*h.ftp.FileList()), QStringList({"a file with blanks.txt", "plain.bin", "textlink"}));
        EXPECT_EQ(Names(*h.ftp.DirectoryList()), QStringList({"dirlink", "sub dir", "sub2"}));
        const TMFtpFileInfoList& files = *h.ftp.FileList();
        for (int i = 0; i < files.Count(); ++i) {
            const MFtpFileInfo& f = files.At(i);
            if (f.FileName == "plain.bin") {
                EXPECT_EQ(f.Size, "1234");
                EXPECT_TRUE(f.Attrib.startsWith("-rw")) << f.Attrib.toStdString();
                EXPECT_FALSE(f.Date.isEmpty());
            }
            if (f.FileName == "textlink")
                EXPECT_EQ(f.Link, "-> a file with blanks.txt");
        }
        h.ftp.Quit();
        WaitUntil([&] { return !h.ftp.Connected(); }, 5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ListingOnRealServer, AllRealServers(), RealServerParamName);

}  // namespace
