// The server's checksum for Verify=Hash: what a VERSION offers, the reply read as hostile
// (every cut of a good one refused, never read past), and one check against a scripted
// server with a local file of several pieces: the hash compared once the server's comes,
// the local one taken again in the algorithm the server chose, Cancel answered at once.
#include "sftp/SftpChecksum.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

const QString ServerScript = QStringLiteral(SKIFFER_SOURCE_DIR "/tests/support/scripted_sftp_server.py");

// Encodes one SFTP string: a four-byte big-endian length, then the bytes. String("md5") gives 00
// 00 00 03 and then md5. The length is taken from the value, so replies whose length lies are put
// together by hand below.
QByteArray String(const QByteArray& value)
{
    QByteArray out(4, '\0');
    qToBigEndian(quint32(value.size()), out.data());
    return out + value;
}

// The offer lists hashes in the client's order of preference, not the server's: "md5,sha256" comes
// back as Sha256, Md5. Case and blanks around a name do not count, and crc32 beside a known name
// is dropped.
TEST(SftpChecksum, WhatAVersionOffers)
{
    using H = TSftpHash;
    const struct {
        const char* name;
        QByteArray data;
        std::optional<QList<TSftpHash>> hashes;
    } cases[] = {
        {"check-file", "md5,sha256", QList<H>{H::Sha256, H::Md5}},
        {"check-file", " SHA1 , crc32", QList<H>{H::Sha1}},
        // None named that is known here: all are asked, the server refuses or answers one.
        {"check-file", "sha512,crc32", QList<H>{H::Sha256, H::Sha1, H::Md5}},
        {"check-file", "", QList<H>{H::Sha256, H::Sha1, H::Md5}},
        {"check-file-name", "1", QList<H>{H::Sha256, H::Sha1, H::Md5}},
        // A handle's form only: the file is closed when it is checked.
        {"check-file-handle", "sha256", std::nullopt},
        {"md5-hash", "1", std::nullopt},
        {"fsync@openssh.com", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + c.data.toStdString());
        TSftpVersion version;
        version.version = 3;
        version.extensions = {{"limits@openssh.com", "1"}, {c.name, c.data}};
        const std::optional<TSftpChecksumOffer> offer = SftpChecksumOffered(version);
        ASSERT_EQ(offer.has_value(), c.hashes.has_value());
        if (offer) {
            EXPECT_EQ(offer->hashes, *c.hashes);
        }
    }
    const QByteArray request = SftpChecksumRequest({{TSftpHash::Sha1, TSftpHash::Md5}}, QStringLiteral("/d/é.bin"));
    // The path travels as UTF-8, so é becomes the two bytes c3 a9. Behind the algorithm names come
    // two 64-bit numbers and a 32-bit one, 20 bytes that have to be zero.
    EXPECT_EQ(request, String("check-file-name") + String("/d/\xc3\xa9.bin") + String("sha1,md5")
                           + QByteArray(8 + 8 + 4, '\0'));
}

TEST(SftpChecksum, RepliesAreReadAsHostile)
{
    // SHA-1 is absent here, which makes it a known algorithm that was not asked for in the hostile
    // replies below.
    const TSftpChecksumOffer offer {{TSftpHash::Sha256, TSftpHash::Md5}};
    const QByteArray digest = QCryptographicHash::hash("x", QCryptographicHash::Md5);
    // The digest stands last without a length of its own, so its size is whatever the reply has
    // left. This reply is 14 + 7 + 16 = 37 bytes long.
    const QByteArray good = String("check-file") + String("md5") + digest;
    const TSftpChecksumReply read = ReadSftpChecksumReply(offer, good);
    ASSERT_EQ(read.hash, TSftpHash::Md5) << read.problem.toStdString();
    EXPECT_EQ(read.value, digest);
    EXPECT_TRUE(read.problem.isEmpty());
    // Every shorter form, and one byte more, is refused with words.
    for (qsizetype cut = 0; cut <= good.size() + 1; ++cut) {
        // cut runs from 0 to 38. At 37 the bytes are the good reply itself, and 38 stands for that
        // reply with a null byte added, which makes the digest 17 bytes instead of 16.
        if (cut == good.size())
            continue;
        const QByteArray bytes = cut <= good.size() ? good.left(cut) : good + '\0';
        const TSftpChecksumReply bad = ReadSftpChecksumReply(offer, bytes);
        EXPECT_FALSE(bad.hash) << cut;
        EXPECT_FALSE(bad.problem.isEmpty()) << cut;
    }
    // The first two lengths are extremes: ffffffff is -1 when taken as signed, and 7fffffff
    // overflows a signed 32-bit sum once an offset is added. The name of 300 z's must come back
    // shortened. In the last case String puts its four length bytes before the digest, hence 4 +
    // 32 = 36.
    const struct {
        QByteArray bytes;
        const char* words;
    } hostile[] = {
        {QByteArray::fromHex("ffffffff") + "check-file", "ends before its fields do"},
        {String("check-file") + QByteArray::fromHex("7fffffff"), "ends before its fields do"},
        {String("md5-hash") + String("md5") + digest, "answered check-file-name with \"md5-hash\""},
        {String("check-file") + String("sha1") + QByteArray(20, 'a'), "in SHA-1, which was not asked for"},
        {String("check-file") + String(QByteArray(300, 'z') + '\n'), "in \"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\", an algorithm"},
        {String("check-file") + String("sha256") + String(QByteArray(32, 'a')), "has 36 bytes instead of 32"},
    };
    for (const auto& h : hostile) {
        const TSftpChecksumReply bad = ReadSftpChecksumReply(offer, h.bytes);
        EXPECT_FALSE(bad.hash);
        EXPECT_TRUE(bad.problem.contains(QLatin1String(h.words))) << bad.problem.toStdString();
    }
}

// A connection to the scripted server that answers the check as told.
class ChecksumExchange : public ::testing::Test {
protected:
    // Plays the login up to the check's request, then the given replies. The closing hang keeps
    // the server from ending after them, so that a verdict does not come from a lost connection.
    void Open(const QByteArray& replies)
    {
        QFile script(dir.filePath("script"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("expect INIT\nsend VERSION 3 check-file=sha256,md5\nexpect EXTENDED check-file-name\n" + replies
                     + "hang\n");
        script.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SKIFFER_TEST_SFTP_SCRIPT", script.fileName());
        environment.insert("SKIFFER_TEST_SFTP_LOG", dir.filePath("log"));
        // The spy has to exist before Start, or an early signal would be missed.
        QSignalSpy opened(&connection, &TSftpConnection::Opened);
        connection.Start({ServerScript, {}, {}}, environment);
        ASSERT_TRUE(opened.wait(10000));
        offer = SftpChecksumOffered(connection.Version());
        ASSERT_TRUE(offer);
    }
    // Runs one check to its verdict, or returns empty after ten seconds. meanwhile is called right
    // after Start, before this function turns the event loop, so it meets a check that is still
    // under way.
    std::optional<TSftpChecksumVerdict> Check(const std::function<void(TSftpChecksum&)>& meanwhile = {})
    {
        TSftpChecksum checksum(connection, *offer, "/r/big.bin", "big.bin", local);
        std::optional<TSftpChecksumVerdict> verdict;
        checksum.Start([&](const TSftpChecksumVerdict& v) { verdict = v; });
        if (meanwhile)
            meanwhile(checksum);
        EXPECT_TRUE(QTest::qWaitFor([&] { return verdict.has_value(); }, 10000));
        return verdict;
    }

    // Declared first because local is built from it, and removed after the connection is gone,
    // since members are destroyed in reverse order.
    QTemporaryDir dir;
    TSftpConnection connection {10000};
    std::optional<TSftpChecksumOffer> offer;
    QString local = dir.filePath("big.bin");
    // Several pieces of the local hash and a part of one.
    QByteArray data = [] {
        QByteArray bytes(3 * 1024 * 1024 + 777, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    void SetUp() override
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
};

TEST_F(ChecksumExchange, ALargeFileIsHashedInPiecesInTheAlgorithmTheServerChose)
{
    // SHA-256 stands first in the server's offer, yet the reply is in MD5. The check passes only
    // if the local file is hashed in the reply's algorithm and not in the first one asked for.
    const QByteArray md5 = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
    Open("send EXTENDED_REPLY s:check-file s:md5 x:" + md5 + "\n");
    const auto verdict = Check();
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->state, TSftpChecksumVerdict::TState::Passed) << verdict->text.toStdString();
    EXPECT_EQ(verdict->text, "big.bin: checked, the server's copy has the local MD5 checksum");
}

TEST_F(ChecksumExchange, OneByteOffAtTheEndDiffers)
{
    QByteArray other = data;
    // Flipping the lowest bit changes the last byte whatever it was. The text below must carry the
    // right hash of both contents, so a local hash that left out the short last piece would fail
    // too.
    other.back() = char(other.back() ^ 1);
    const QByteArray theirs = QCryptographicHash::hash(other, QCryptographicHash::Sha256).toHex();
    Open("send EXTENDED_REPLY s:check-file s:sha256 x:" + theirs + "\n");
    const auto verdict = Check();
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->state, TSftpChecksumVerdict::TState::Differs);
    EXPECT_TRUE(verdict->text.contains("its SHA-256 is " + theirs + ", the local file's "
                                       + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()))
        << verdict->text.toStdString();
}

TEST_F(ChecksumExchange, CancelEndsTheCheckAtOnceAndTheLateAnswerChangesNothing)
{
    Open("hang\n");
    const auto verdict = Check([](TSftpChecksum& checksum) { checksum.Abort(); });
    ASSERT_TRUE(verdict);
    // Lost, not Differs: a check that was given up says nothing about the server's copy.
    EXPECT_EQ(verdict->state, TSftpChecksumVerdict::TState::Lost);
    EXPECT_EQ(verdict->text, "the run was cancelled");
    EXPECT_EQ(connection.Owed(), 1);  // its answer, when it comes, has nobody to go to
}

}  // namespace
