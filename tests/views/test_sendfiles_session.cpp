// SendFiles against the scripted server: each file in the mode its extension asks for
// (TYPE only when it changes), one after the other on a synchronous engine, a missing local file reported without
// stopping the others.
#include "views/SendFiles.h"
#include "support/ConnectionSettings.h"
#include "tests/support/UploadTestSupport.h"

#include <gtest/gtest.h>

namespace {

class SendFilesSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ConnectionSettings().AsciiFileTypes = QStringList{".txt|.htm"}; }
    // The settings are shared by the whole program, so the extension list must not leak into other
    // tests.
    void TearDown() override { ConnectionSettings() = TConnectionSettings(); }
};

TEST_F(SendFilesSessionTest, FilesGoOneAfterTheOtherInTheirModes)
{
    ScriptedUploadSession s;
    s.server.on("TYPE I", "200 Type set to I")
        .on("SIZE Read.TXT", "550 No such file")
        .on("TYPE A", "200 Type set to A")
        .pasv()
        .on("STOR Read.TXT", "150 Opening ASCII connection")
        .openData()
        .receiveData("line one\r\nline two\r\n")
        .reply("226 Transfer complete")
        .on("TYPE I", "200 Type set to I")
        .on("SIZE Data.bin", "550 No such file")
        .pasv()
        .on("STOR Data.bin", "150 Opening BINARY connection")
        .openData()
        .receiveData(QByteArray("\x00\x01\x02\xff", 4))
        .reply("226 Transfer complete")
        // TYPE I is still in force from Data.bin.
        .on("SIZE README", "550 No such file")
        .on("TYPE A", "200 Type set to A")
        .pasv()
        .on("STOR README", "150 Opening ASCII connection")
        .openData()
        .receiveData("readme\r\n")
        .reply("226 Transfer complete");
    ASSERT_TRUE(s.login());
    const QString text = s.writeFile("Read.TXT", "line one\r\nline two\r\n");
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string at once.
    const QString binary = s.writeFile("Data.bin", QByteArray("\x00\x01\x02\xff", 4));
    const QString readme = s.writeFile("README", "readme\r\n");
    s.ftp.SetDefaultTransferMode(AutoMode);
    // Synchronous mode makes each upload finish before SendFiles starts the next one.
    s.ftp.SetAsynchronous(false);
    // The missing file stands between two good ones, and the script has no commands for it, so the
    // session must go straight on to Data.bin.
    SendFiles(s.ftp, {text, s.folder.filePath("vanished.txt"), binary, readme});
    EXPECT_TRUE(s.server.finished(10000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 3);  // the vanished file is not reported as stored
    EXPECT_TRUE(s.events.hasError(feLocalFileError));
    EXPECT_EQ(s.events.errors.size(), 1u);
}

TEST_F(SendFilesSessionTest, AsynchronousEngineRefusesTheFilesAfterTheFirst)
{
    ScriptedUploadSession s;
    // The script covers a.txt alone, as nothing about b.txt may reach the server.
    s.server.on("TYPE I", "200 Type set to I")
        .on("SIZE a.txt", "550 No such file")
        .on("TYPE A", "200 Type set to A")
        .pasv()
        .on("STOR a.txt", "150 ok")
        .openData()
        .receiveData("a")
        .reply("226 ok");
    ASSERT_TRUE(s.login());
    const QString a = s.writeFile("a.txt", "a");
    const QString b = s.writeFile("b.txt", "b");
    s.ftp.SetDefaultTransferMode(AutoMode);
    s.ftp.SetAsynchronous(true);
    // The second upload is requested while the first is still running. It is refused, not queued,
    // and SendFiles does not wait or try again.
    SendFiles(s.ftp, {a, b});
    EXPECT_TRUE(s.server.finished(10000)) << s.server.report().toStdString();
    // A lower bound is enough, since the point is that the refusal is reported.
    EXPECT_GE(s.events.count(fiBusy), 1);
}

}  // namespace
