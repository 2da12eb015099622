/*
 * Checks how ChooseTransferType sets an engine's TransferMode from a file path, the AsciiFileTypes
 * list in the shared connection settings and the engine's default mode. Each test fills the list
 * and sets the default mode before the call, since the choice depends on both.
 */
#include "ftp/Ftp.h"
#include "ftp/TransferType.h"
#include "support/ConnectionSettings.h"

#include <gtest/gtest.h>

namespace {

class TransferTypeTest : public ::testing::Test {
protected:
    // The settings outlive a test, so they go back to defaults here; otherwise one test's
    // AsciiFileTypes would leak into the next.
    void TearDown() override { ConnectionSettings() = TConnectionSettings(); }
};

TEST_F(TransferTypeTest, TransferTypeByExtension)
{
    struct Case {
        const char* path;
        TMFtpTransferType withList;   // AsciiFileTypes = ".txt|.htm", ".pl"
        TMFtpTransferType withEmpty;  // AsciiFileTypes empty
    };
    // Matching ignores case but takes the whole extension: page.HTM matches .htm, page.html does
    // not.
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
    TMFtp engine;
    engine.SetDefaultTransferMode(AutoMode);
    for (const Case& c : cases) {
        ConnectionSettings().AsciiFileTypes = QStringList{".txt|.htm", ".pl"};
        ChooseTransferType(engine, c.path);
        EXPECT_EQ(engine.TransferMode(), c.withList) << c.path;
        // Same engine, same path: Read.TXT must switch from ASCII to binary, so a mode left from
        // the previous call cannot pass.
        ConnectionSettings().AsciiFileTypes.clear();
        ChooseTransferType(engine, c.path);
        EXPECT_EQ(engine.TransferMode(), c.withEmpty) << c.path;
    }
}

TEST_F(TransferTypeTest, DefaultTransferModeOverridesTheExtension)
{
    ConnectionSettings().AsciiFileTypes = QStringList{".txt"};
    TMFtp engine;
    engine.SetDefaultTransferMode(BinaryTransfer);
    ChooseTransferType(engine, "a.txt");
    EXPECT_EQ(engine.TransferMode(), BinaryTransfer);
    engine.SetDefaultTransferMode(AsciiTransfer);
    // Not on the list, so by extension this would be binary; ASCII can only come from the default.
    ChooseTransferType(engine, "a.bin");
    EXPECT_EQ(engine.TransferMode(), AsciiTransfer);
}

}  // namespace
