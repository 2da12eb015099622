/*
 * Checks how SendFiles picks a transfer mode and a remote name for each local path, without any
 * network. A recording engine overrides Upload and notes the mode in force at that moment, so the
 * order of choosing and uploading is tested too. The extension list lives in the shared connection
 * settings, which the tests fill in first and the fixture resets afterwards. Extensions count only
 * while the engine's default mode is AutoMode.
 */
#include "views/CVNMFTP.h"
#include "views/SendFiles.h"
#include "support/ConnectionSettings.h"

#include <gtest/gtest.h>

namespace {

// Records what SendFiles asks of the engine instead of talking to a server.
class RecordingEngine : public TCVNMFTP {
public:
    struct Call {
        QString local;
        QString remote;
        TMFtpTransferType mode;
    };
    void Upload(const QString& localFile, const QString& remoteFile) override
    {
        // The mode is copied now because the next file may change it on the same engine.
        calls.push_back({localFile, remoteFile, TransferMode()});
    }
    std::vector<Call> calls;
};

class SendFilesTest : public ::testing::Test {
protected:
    void TearDown() override { ConnectionSettings() = TConnectionSettings(); }
};

TEST_F(SendFilesTest, TransferTypeByExtension)
{
    struct Case {
        const char* path;
        TMFtpTransferType withList;   // AsciiFileTypes = ".txt|.htm", ".pl"
        TMFtpTransferType withEmpty;  // AsciiFileTypes empty
    };
    // An item may hold several extensions joined by "|". The match ignores case but is exact, so
    // ".htm" does not cover "page.html", and of "archive.tar.gz" only the last part could count.
    const Case cases[] = {
        {"/home/u/Read.TXT", AsciiTransfer, BinaryTransfer},
        {"/home/u/Data.bin", BinaryTransfer, BinaryTransfer},
        {"/home/u/README", AsciiTransfer, BinaryTransfer},  // no extension: the empty item
        {"/home/u/page.HTM", AsciiTransfer, BinaryTransfer},
        {"/home/u/page.html", BinaryTransfer, BinaryTransfer},
        {"/home/u/script.pl", AsciiTransfer, BinaryTransfer},
        {"/home/u.d/archive.tar.gz", BinaryTransfer, BinaryTransfer},
        {"/home/u.txt/noext", AsciiTransfer, BinaryTransfer},  // a dot in a folder is no extension
        {"C:\\Dir\\note.txt", AsciiTransfer, BinaryTransfer},
        {"/home/u/.htm", AsciiTransfer, BinaryTransfer},
    };
    RecordingEngine engine;
    engine.SetDefaultTransferMode(AutoMode);
    for (const Case& c : cases) {
        ConnectionSettings().AsciiFileTypes = QStringList{".txt|.htm", ".pl"};
        ChooseTransferType(engine, c.path);
        EXPECT_EQ(engine.TransferMode(), c.withList) << c.path;
        ConnectionSettings().AsciiFileTypes.clear();
        // The same engine is used again, so a mode left at ASCII by the first call has to be set
        // back to binary.
        ChooseTransferType(engine, c.path);
        EXPECT_EQ(engine.TransferMode(), c.withEmpty) << c.path;
    }
}

// A fixed default wins in both directions: a listed extension stays binary and an unlisted one
// goes as ASCII.
TEST_F(SendFilesTest, DefaultTransferModeOverridesTheExtension)
{
    ConnectionSettings().AsciiFileTypes = QStringList{".txt"};
    RecordingEngine engine;
    engine.SetDefaultTransferMode(BinaryTransfer);
    ChooseTransferType(engine, "a.txt");
    EXPECT_EQ(engine.TransferMode(), BinaryTransfer);
    engine.SetDefaultTransferMode(AsciiTransfer);
    ChooseTransferType(engine, "a.bin");
    EXPECT_EQ(engine.TransferMode(), AsciiTransfer);
}

TEST_F(SendFilesTest, EveryFileGoesUnderItsOwnNameInOrder)
{
    ConnectionSettings().AsciiFileTypes = QStringList{".txt"};
    RecordingEngine engine;
    engine.SetDefaultTransferMode(AutoMode);
    // Both slashes and backslashes separate folders, so "C:\win\three.TXT" is stored as
    // "three.TXT" with its case kept.
    SendFiles(engine, {"/a/one.txt", "/b/two.bin", "/c/one.txt", "C:\\win\\three.TXT"});
    ASSERT_EQ(engine.calls.size(), 4u);
    EXPECT_EQ(engine.calls[0].remote, "one.txt");
    EXPECT_EQ(engine.calls[0].mode, AsciiTransfer);
    EXPECT_EQ(engine.calls[1].remote, "two.bin");
    EXPECT_EQ(engine.calls[1].mode, BinaryTransfer);
    EXPECT_EQ(engine.calls[2].local, "/c/one.txt");
    EXPECT_EQ(engine.calls[2].remote, "one.txt");  // the same remote name, one after the other
    EXPECT_EQ(engine.calls[3].remote, "three.TXT");
    EXPECT_EQ(engine.calls[3].mode, AsciiTransfer);
    // An empty list is allowed and adds no call.
    SendFiles(engine, {});
    EXPECT_EQ(engine.calls.size(), 4u);
}

}  // namespace
