// What follows a stored file: its copy checked by SIZE or by a checksum (HASH, XMD5, ...)
// and its modification time kept by MFMT, against the scripted server. A copy that
// differs is reported and not counted stored; a refused MFMT is a warning only.
#include "ftp/StreamHash.h"
#include "tests/support/UploadTestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QByteArray kContent = PatternBytes(70000, 5);

QByteArray Hex(QCryptographicHash::Algorithm algorithm)
{
    return QCryptographicHash::hash(kContent, algorithm).toHex();
}

// TYPE I (unless in force), SIZE (no such file), PASV, STOR with the data, 226.
void ScriptStore(ScriptedFtpServer& server, const QByteArray& remote = "f.bin", bool typeInForce = false)
{
    if (!typeInForce)
        server.on("TYPE I", "200 ok");
    server.on("SIZE " + remote, "550 No such file").pasv().on("STOR " + remote, "150 ok")
        .openData().receiveData(kContent).reply("226 Transfer complete");
}

void SetModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

bool HasNote(const EngineRecorder& events, const QString& part)
{
    return std::any_of(events.infos.begin(), events.infos.end(),
                       [&](const auto& info) { return info.first == fiSessionNote && info.second.contains(part); });
}

struct CheckCase {
    const char* name;
    TVerifyMode verify;
    QByteArray feat;
    std::vector<std::pair<QByteArray, QByteArray>> afterStore;  // command, reply
    bool stored;
    const char* note;  // part of a note the log must show ("" for none)
};

TEST(UploadChecks, TheCopyIsCheckedAsTheServerAllows)
{
    const QByteArray size = QByteArray::number(kContent.size());
    const QByteArray sha256 = Hex(QCryptographicHash::Sha256);
    const QByteArray md5 = Hex(QCryptographicHash::Md5);
    const QByteArray hashFeat = "211-Features:\n SIZE\n HASH SHA-1;SHA-256*;MD5\n211 End";
    const CheckCase cases[] = {
        {"size right", TVerifyMode::Size, "211-Features:\n SIZE\n211 End", {{"SIZE f.bin", "213 " + size}}, true,
         "the server's copy has the local size (70000 bytes)"},
        {"size wrong", TVerifyMode::Size, "211-Features:\n SIZE\n211 End", {{"SIZE f.bin", "213 69999"}}, false, ""},
        {"size not a number", TVerifyMode::Size, "211-Features:\n SIZE\n211 End", {{"SIZE f.bin", "213 lots"}}, false, ""},
        {"size refused", TVerifyMode::Size, "211-Features:\n SIZE\n211 End", {{"SIZE f.bin", "550 Could not get size"}}, true,
         "not checked, the server refused SIZE"},
        {"size not announced", TVerifyMode::Size, "502 no FEAT", {}, true, "does not announce SIZE"},
        {"none", TVerifyMode::None, "211-Features:\n SIZE\n211 End", {}, true, ""},
        {"hash right", TVerifyMode::Hash, hashFeat, {{"HASH f.bin", "213 SHA-256 0-69999 " + sha256 + " f.bin"}}, true,
         "has the local SHA-256 checksum"},
        {"hash wrong", TVerifyMode::Hash, hashFeat, {{"HASH f.bin", "213 SHA-256 0-69999 " + Hex(QCryptographicHash::Sha1).left(40) + QByteArray(24, 'a') + " f.bin"}}, false, ""},
        {"hash in another algorithm", TVerifyMode::Hash, hashFeat,
         {{"HASH f.bin", "213 SHA-512 0-69999 " + QByteArray(128, 'a') + " f.bin"}, {"SIZE f.bin", "213 " + size}}, true,
         "reply cannot be read"},
        {"hash malformed", TVerifyMode::Hash, hashFeat,
         {{"HASH f.bin", "213 SHA-256 0-69999 xyz f.bin"}, {"SIZE f.bin", "213 " + size}}, true, "reply cannot be read"},
        {"hash refused", TVerifyMode::Hash, hashFeat, {{"HASH f.bin", "550 no"}, {"SIZE f.bin", "213 " + size}}, true,
         "the server refused HASH"},
        {"hash algorithm chosen first", TVerifyMode::Hash, "211-Features:\n SIZE\n HASH SHA-1*;SHA-256;MD5\n211 End",
         {{"OPTS HASH SHA-256", "200 SHA-256"}, {"HASH f.bin", "213 SHA-256 0-69999 " + sha256 + " f.bin"}}, true, "SHA-256 checksum"},
        {"xmd5 right", TVerifyMode::Hash, "211-Features:\n SIZE\n XMD5\n211 End", {{"XMD5 f.bin", "250 " + md5.toUpper()}}, true,
         "local MD5 checksum"},
        {"xmd5 wrong", TVerifyMode::Hash, "211-Features:\n SIZE\n XMD5\n211 End", {{"XMD5 f.bin", "250 " + QByteArray(32, '0')}}, false, ""},
        {"no checksum command", TVerifyMode::Hash, "211-Features:\n SIZE\n211 End", {{"SIZE f.bin", "213 " + size}}, true,
         "offers no checksum command"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUploadSession s(true, c.feat);
        s.ftp.SetVerify(c.verify);
        ScriptStore(s.server);
        for (const auto& [command, reply] : c.afterStore)
            s.server.on(command, reply);
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("f.bin", kContent), "f.bin")) << s.server.report().toStdString();
        EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, c.stored ? 1 : 0);
        EXPECT_EQ(s.events.hasError(feStoredCopyDiffers), !c.stored);
        if (!c.stored) {
            EXPECT_TRUE(s.events.errorText(feStoredCopyDiffers).contains("f.bin: stored, but the server's copy differs"))
                << s.events.errorText(feStoredCopyDiffers).toStdString();
        }
        if (*c.note) {
            EXPECT_TRUE(HasNote(s.events, c.note));
        }
    }
}

// A resumed file is checked by the checksum of the whole file, which the server gives
// for its whole copy: the part that was there is read from the local file, so a prefix
// on the server that is not ours shows. A target of the local size sends nothing and is
// checked the same way.
TEST(UploadChecks, AResumedFileIsCheckedWhole)
{
    const QByteArray sha256 = Hex(QCryptographicHash::Sha256);
    const QByteArray hashFeat = "211-Features:\n SIZE\n HASH SHA-256*\n211 End";
    struct TCase {
        const char* name;
        QByteArray remoteSize;
        QByteArray hashReply;
        bool stored;
    };
    const TCase cases[] = {
        {"resumed, ours", "30000", "213 SHA-256 0-69999 " + sha256 + " f.bin", true},
        {"resumed onto another prefix", "30000", "213 SHA-256 0-69999 " + QByteArray(64, 'a') + " f.bin", false},
        {"whole already", "70000", "213 SHA-256 0-69999 " + sha256 + " f.bin", true},
        {"whole already, another file", "70000", "213 SHA-256 0-69999 " + QByteArray(64, 'b') + " f.bin", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUploadSession s(true, hashFeat);
        s.ftp.SetVerify(TVerifyMode::Hash);
        s.events.overwriteAnswer = "Resume";
        s.server.on("TYPE I", "200 ok").on("SIZE f.bin", "213 " + c.remoteSize);
        if (c.remoteSize != "70000") {
            s.server.pasv().on("REST 30000", "350 Restarting at 30000").on("STOR f.bin", "150 ok")
                .openData().receiveData(kContent.mid(30000)).reply("226 Transfer complete");
        }
        s.server.on("HASH f.bin", c.hashReply);
        ASSERT_TRUE(s.login());
        ASSERT_TRUE(s.upload(s.writeFile("f.bin", kContent), "f.bin")) << s.server.report().toStdString();
        EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, c.stored ? 1 : 0);
        EXPECT_EQ(s.events.hasError(feStoredCopyDiffers), !c.stored);
        EXPECT_EQ(HasNote(s.events, "has the local SHA-256 checksum"), c.stored);
    }
}

TEST(UploadChecks, ModificationTimesAreKeptWhereTheServerCan)
{
    const struct {
        const char* name;
        QByteArray feat;
        QByteArray mfmtReply;  // empty: no MFMT is sent
        const char* note;
    } cases[] = {
        {"kept", "211-Features:\n MFMT\n211 End", "213 Modify=20200102030405; f.bin", ""},
        {"refused", "211-Features:\n MFMT\n211 End", "550 Not allowed", "Warning: f.bin keeps the server's modification time"},
        {"not announced", "211-Features:\n MDTM\n211 End", "", "cannot keep modification times"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUploadSession s(true, c.feat);
        s.ftp.SetKeepTimes(true);
        ScriptStore(s.server);
        if (!c.mfmtReply.isEmpty())
            s.server.on("MFMT 20200102030405 f.bin", c.mfmtReply);
        ASSERT_TRUE(s.login());
        const QString local = s.writeFile("f.bin", kContent);
        SetModified(local, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
        ASSERT_TRUE(s.upload(local, "f.bin")) << s.server.report().toStdString();
        EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, 1);
        EXPECT_TRUE(s.events.errors.empty());
        if (*c.note) {
            EXPECT_TRUE(HasNote(s.events, c.note));
        }
    }
}

// The checks after each file leave the type alone: the size check runs under the TYPE I
// the binary file went out with, the next binary file needs no TYPE, and a text file
// (TYPE A for its data, no size check) makes the binary file after it ask for TYPE I again.
TEST(UploadChecks, TheChecksKeepTheTypeInForceForTheNextFile)
{
    const QByteArray size = "213 " + QByteArray::number(kContent.size());
    ScriptedUploadSession s(true, "211-Features:\n SIZE\n MFMT\n211 End");
    s.ftp.SetVerify(TVerifyMode::Size);
    s.ftp.SetKeepTimes(true);
    ScriptStore(s.server, "a.bin");
    s.server.on("SIZE a.bin", size).on("MFMT 20200102030405 a.bin", "213 Modify=20200102030405; a.bin");
    ScriptStore(s.server, "b.bin", true);
    s.server.on("SIZE b.bin", size).on("MFMT 20200102030405 b.bin", "213 Modify=20200102030405; b.bin");
    s.server.on("SIZE t.txt", "550 No such file").on("TYPE A", "200 ok").pasv().on("STOR t.txt", "150 ok").openData()
        .receiveData("text\r\n").reply("226 Transfer complete")
        .on("MFMT 20200102030405 t.txt", "213 Modify=20200102030405; t.txt");
    ScriptStore(s.server, "c.bin");
    s.server.on("SIZE c.bin", size).on("MFMT 20200102030405 c.bin", "213 Modify=20200102030405; c.bin");
    ASSERT_TRUE(s.login());
    const QDateTime when(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    for (const char* name : {"a.bin", "b.bin", "t.txt", "c.bin"}) {
        const bool text = QByteArray(name).endsWith(".txt");
        const QString local = s.writeFile(name, text ? QByteArray("text\r\n") : kContent);
        SetModified(local, when);
        s.ftp.SetTransferMode(text ? AsciiTransfer : BinaryTransfer);
        ASSERT_TRUE(s.upload(local, name)) << name << "\n" << s.server.report().toStdString();
    }
    EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
    EXPECT_EQ(s.events.stored, 4);
    EXPECT_TRUE(s.events.errors.empty());
}

// A file whose check may wait (another file follows): it is reported stored at its 226,
// and its SIZE goes out in the same write as the next file's first command (here the
// next file's own SIZE probe), read by the server before it answers either. The first
// reply answers the check, the second the probe; the check's outcome concerns the first
// file only: the second is stored and checked as always.
TEST(UploadChecks, TheCheckOfAFileGoesOutWithTheNextFilesFirstCommand)
{
    using TState = TLateCheckOutcome::TState;
    const struct {
        const char* name;
        QByteArray reply;
        TState state;
        const char* text;
    } cases[] = {
        {"same size", "213 70000", TState::Passed, "a.bin: checked, the server's copy has the local size (70000 bytes)"},
        {"other size", "213 69999", TState::Differs,
         "a.bin: stored, but the server's copy differs (it has 69999 bytes, the local file 70000)"},
        {"no size", "213 lots", TState::Differs, "a.bin: stored, but the server's copy differs (the server's SIZE reply"},
        {"refused", "550 Could not get size", TState::Unchecked, "a.bin: not checked, the server refused SIZE: 550"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUploadSession s(true, "211-Features:\n SIZE\n211 End");
        ScriptStore(s.server, "a.bin");
        s.server.expect("SIZE a.bin").expect("SIZE b.bin").reply(c.reply).reply("550 No such file");
        s.server.pasvWithCommandAhead("STOR b.bin").openData().reply("150 ok").receiveData(kContent)
            .reply("226 Transfer complete").on("SIZE b.bin", "213 70000");
        ASSERT_TRUE(s.login());
        s.ftp.SetCheckLater(true);
        ASSERT_TRUE(s.upload(s.writeFile("a.bin", kContent), "a.bin")) << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, 1);
        EXPECT_EQ(s.ftp.LateCheck().State, TState::Waiting);
        ASSERT_TRUE(s.upload(s.writeFile("b.bin", kContent), "b.bin")) << s.server.report().toStdString();
        EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
        EXPECT_EQ(s.events.stored, 2);
        EXPECT_TRUE(s.events.errors.empty());
        EXPECT_TRUE(HasNote(s.events, "b.bin: checked, the server's copy has the local size"));
        const TLateCheckOutcome outcome = s.ftp.TakeLateCheck();
        EXPECT_EQ(outcome.State, c.state);
        EXPECT_TRUE(outcome.Text.startsWith(c.text)) << outcome.Text.toStdString();
        EXPECT_TRUE(HasNote(s.events, c.text));
        EXPECT_EQ(s.ftp.LateCheck().State, TState::None);
    }
}

// A waiting check with nothing to go out with: the host sends it alone; a connection that
// ends first leaves the file stored but unchecked, and the check never reaches the next
// connection's login.
TEST(UploadChecks, AWaitingCheckGoesAloneOrIsLostWithItsConnection)
{
    using TState = TLateCheckOutcome::TState;
    {
        SCOPED_TRACE("alone");
        ScriptedUploadSession s(true, "211-Features:\n SIZE\n211 End");
        ScriptStore(s.server, "a.bin");
        s.server.on("SIZE a.bin", "213 70000");
        ASSERT_TRUE(s.login());
        s.ftp.SetCheckLater(true);
        ASSERT_TRUE(s.upload(s.writeFile("a.bin", kContent), "a.bin")) << s.server.report().toStdString();
        s.ftp.CheckNow();
        EXPECT_TRUE(WaitForEngine([&] { return s.ftp.LateCheck().State != TState::Waiting && !s.ftp.Busy(); }, 5000));
        EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
        EXPECT_EQ(s.ftp.LateCheck().State, TState::Passed);
    }
    {
        SCOPED_TRACE("connection lost");
        ScriptedUploadSession s(true, "211-Features:\n SIZE\n211 End");
        ScriptStore(s.server, "a.bin");
        s.server.closeControl();
        ASSERT_TRUE(s.login());
        s.ftp.SetAutoRetry(false);
        s.ftp.SetCheckLater(true);
        ASSERT_TRUE(s.upload(s.writeFile("a.bin", kContent), "a.bin")) << s.server.report().toStdString();
        EXPECT_TRUE(WaitForEngine([&] { return !s.ftp.Connected(); }, 5000));
        EXPECT_TRUE(s.server.finished(5000)) << s.server.report().toStdString();
        EXPECT_EQ(s.ftp.LateCheck().State, TState::Lost);
        EXPECT_TRUE(HasNote(s.events, "a.bin: stored, but not checked: the connection was lost before the check"));
        EXPECT_EQ(s.events.stored, 1);
    }
}

TEST(StreamHash, KnownValues)
{
    const QByteArray text = "The quick brown fox jumps over the lazy dog";
    const struct {
        THashAlgorithm algorithm;
        const char* hex;
    } cases[] = {
        {THashAlgorithm::Sha256, "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        {THashAlgorithm::Sha1, "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {THashAlgorithm::Md5, "9e107d9d372bb6826bd81d3542a419d6"},
        {THashAlgorithm::Crc32, "414fa339"},
    };
    for (const auto& c : cases) {
        TStreamHash hash(c.algorithm);
        // In pieces, as an upload feeds it.
        hash.Add(text.constData(), 10);
        hash.Add(text.constData() + 10, text.size() - 10);
        EXPECT_EQ(hash.Hex(), c.hex) << HashAlgorithmName(c.algorithm).toStdString();
    }
}

}  // namespace
