// Whole uploads against pyftpdlib and vsftpd: what the server stores must equal the
// local file byte for byte, in both data modes, for new, overwritten, appended and
// resumed files, and for a file larger than any 32-bit size.
#include "tests/support/RealFtpServers.h"
#include "tests/support/UploadTestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

class UploadOnRealServer : public RealServerTest {};

TEST_P(UploadOnRealServer, StoresFilesOfEverySizeInBothModes)
{
    const qint64 sizes[] = {0, 1, 32768, (1 << 20) + 1};
    for (const bool passive : {true, false}) {
        RealUploadSession s(server(), passive);
        ASSERT_TRUE(s.ready());
        for (const qint64 size : sizes) {
            const QString name = QString("%1-%2.bin").arg(passive ? "pasv" : "port").arg(size);
            const QString local = s.writeFile(name, PatternBytes(size, static_cast<int>(size)));
            s.events.errors.clear();
            ASSERT_TRUE(s.upload(local, name)) << name.toStdString();
            EXPECT_TRUE(s.events.errors.empty()) << name.toStdString() << ": " << s.events.errors.front().second.toStdString();
            QString why;
            EXPECT_TRUE(SameFileContent(local, server().localPath(name), &why)) << name.toStdString() << ": " << why.toStdString();
        }
        EXPECT_EQ(s.events.stored, static_cast<int>(std::size(sizes)));
    }
}

TEST_P(UploadOnRealServer, OverwritesAppendsAndResumes)
{
    for (const bool passive : {true, false}) {
        RealUploadSession s(server(), passive);
        ASSERT_TRUE(s.ready());
        // pyftpdlib refuses the login's "REST 100" probe while the type is still ASCII, but
        // announces REST STREAM: both can resume.
        EXPECT_TRUE(s.ftp.ResumeSupported());
        const QByteArray whole = PatternBytes(300000, 3);
        const QByteArray other = PatternBytes(1000, 9);
        const QString name = passive ? "target-pasv.bin" : "target-port.bin";
        struct Step {
            const char* answer;         // the host's answer when the remote file exists
            QByteArray local;           // what is uploaded
            QByteArray expectedRemote;  // what the server must hold afterwards
        };
        // The first half stands for a transfer cut in the middle; resume completes it.
        const Step steps[] = {
            {"", whole.left(120000), whole.left(120000)},
            {"Resume", whole, whole},
            {"Append", other, whole + other},
            {"Overwrite", other, other},
        };
        for (const Step& step : steps) {
            s.events.overwriteAnswer = step.answer;
            s.events.errors.clear();
            const QString local = s.writeFile("local.bin", step.local);
            ASSERT_TRUE(s.upload(local, name)) << step.answer;
            EXPECT_TRUE(s.events.errors.empty()) << step.answer << ": " << s.events.errors.front().second.toStdString();
            QFile stored(server().localPath(name));
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << step.answer;
            // Without resume support nothing is asked: every upload overwrites.
            const QByteArray expected = s.ftp.ResumeSupported() ? step.expectedRemote : step.local;
            EXPECT_TRUE(stored.readAll() == expected) << "after \"" << step.answer << "\" in "
                                                       << (passive ? "passive" : "active") << " mode";
        }
        EXPECT_EQ(s.events.asked, s.ftp.ResumeSupported() ? 3 : 0);
    }
}

TEST_P(UploadOnRealServer, AsciiModeSendsTheTextFile)
{
    RealUploadSession s(server(), true);
    ASSERT_TRUE(s.ready());
    s.ftp.SetTransferMode(AsciiTransfer);
    const QString local = s.writeFile("text.txt", "line one\r\nline two\r\n");
    ASSERT_TRUE(s.upload(local, "text.txt"));
    EXPECT_TRUE(s.events.errors.empty());
    QFile stored(server().localPath("text.txt"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray text = stored.readAll();
    // pyftpdlib stores text with this system's line ends; vsftpd stores the bytes as sent.
    EXPECT_EQ(text, server().kind() == RealServerKind::Pyftpdlib ? "line one\nline two\n" : "line one\r\nline two\r\n");
}

TEST_P(UploadOnRealServer, FileLargerThanFourGigabitsOfOffset)
{
    // 3 GiB, sparse on this side: sizes and offsets past 2^31 must survive the whole way.
    RealUploadSession s(server(), true);
    ASSERT_TRUE(s.ready());
    const QString local = s.folder.path() + "/huge.bin";
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const qint64 size = 3LL << 30;
        for (const qint64 at : {qint64(0), (2LL << 30) + 12345, size - 7}) {
            file.seek(at);
            file.write(PatternBytes(7, static_cast<int>(at % 251)));
        }
        ASSERT_EQ(file.size(), size);
    }
    // The server may take a while to answer once 3 GiB have reached its disk on a busy
    // machine; that is no silent server.
    s.ftp.TimeOut = 300;
    ASSERT_TRUE(s.upload(local, "huge.bin", 600000));
    EXPECT_TRUE(s.events.errors.empty());
    EXPECT_EQ(s.ftp.BytesTransferred(), 3LL << 30);
    QString why;
    EXPECT_TRUE(SameFileContent(local, server().localPath("huge.bin"), &why)) << why.toStdString();
    QFile::remove(server().localPath("huge.bin"));
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadOnRealServer, AllRealServers(), RealServerParamName);
