// The Send-To window over SFTP as the program runs it (its protocols, ssh stood in for by
// OpenSSH's sftp-server through SKIFFER_SSH), the same run as over FTP: the folder bar
// names the folder behind " [SFTP] ", the folder view lists it and then the files as they
// are stored, the log shows ssh's start and the SFTP requests, and once every file is
// stored the window says goodbye to the server and closes.
#include "app/Protocols.h"
#include "sftp/AskPassRelay.h"
#include "tests/support/DialogHelpers.h"
#include "tests/support/FileHelpers.h"
#include "tests/support/SftpServers.h"
#include "window/FtpListView.h"
#include "window/FtpMsg.h"
#include "window/uSendToSplash.h"
#include "window/uSentToMain.h"

#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

QStringList LogLines(TfrmSentToMain& window)
{
    QStringList lines;
    auto* log = Child<TMFtpMessenger>(&window, "MFtpMessenger1");
    for (QTextBlock block = log->document()->firstBlock(); block.isValid(); block = block.next())
        lines.append(block.text());
    return lines;
}

// Name and size column of each row of the folder view.
QHash<QString, QString> Rows(TfrmSentToMain& window)
{
    QHash<QString, QString> rows;
    const TMFtpListModel* model = Child<TMFtpListView>(&window, "FTPListView")->Model();
    for (int row = 0; row < model->RowCount(); ++row)
        rows.insert(model->Row(row).Cells[0], model->Row(row).Cells[1]);
    return rows;
}

TEST(WindowOverSftp, TwoFilesGoUpTheViewShowsThemAndTheWindowCloses)
{
    ASSERT_TRUE(SftpServerFixture::Present());
    SftpServerFixture server;
    QDir().mkpath(server.Remote("up"));
    WriteAll(server.Remote("up/there before.txt"), "old\n");
    QProcessEnvironment environment;
    server.AddTo(environment);
    for (const QString& name : environment.keys())
        qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
    qputenv("SKIFFER_SSH", server.Program().toLocal8Bit());
    AskPassProgram() = QStringLiteral(SKIFFER_PROGRAM);
    UseProgramProtocols();

    const QString profile = server.Local("Sftp Site.S2M");
    WriteAll(profile, "[HostInfo]\r\nProtocol=SFTP\r\nHost=files.example.org\r\nDefaultDirectory=up\r\n");
    const QString a = server.Local("files/a.txt");
    const QString b = server.Local("files/b b.bin");
    WriteAll(a, "alpha\n");
    WriteAll(b, QByteArray(300000, '\x5a'));
    const QString folder = server.Remote("up");

    ShowSplash();
    TfrmSentToMain window({"CVSendFiles", profile, a, b});
    QSignalSpy closed(&window, &TfrmSentToMain::Closed);
    window.show();
    const auto bar = [&] { return Child<QLabel>(&window, "pnlDirectory")->text(); };
    ASSERT_TRUE(WaitFor([&] { return Rows(window).contains("there before.txt"); }, 20000))
        << LogLines(window).join("\n").toStdString();
    EXPECT_EQ(bar(), " [SFTP] " + folder);
    EXPECT_FALSE(SplashShowing);  // gone with the first listing
    EXPECT_EQ(window.windowTitle(), "Send-To \"Sftp Site\"");
    EXPECT_EQ(Rows(window), (QHash<QString, QString>{{"..", ""}, {"there before.txt", "4"}}));

    Child<QPushButton>(&window, "btnStart")->click();
    ASSERT_TRUE(closed.count() == 1 || closed.wait(20000)) << LogLines(window).join("\n").toStdString();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(ReadAll(server.Remote("up/a.txt")), "alpha\n");
    EXPECT_EQ(ReadAll(server.Remote("up/b b.bin")), QByteArray(300000, '\x5a'));
    EXPECT_EQ(Child<QLabel>(&window, "lblRunProgress")->text(), "2 of 2 files  293.0 KB of 293.0 KB (100%)");
    // The last file's bytes, all of them.
    EXPECT_EQ(Child<QLabel>(&window, "lblProgress")->text(), "300,000 of 300,000 bytes");
    // The view shows what the run left on the server, without listing it again.
    EXPECT_EQ(Rows(window), (QHash<QString, QString>{{"..", ""}, {"there before.txt", "4"}, {"a.txt", "6"},
                                                     {"b b.bin", "300,000"}}));
    EXPECT_EQ(bar(), " [SFTP] " + folder);

    const QStringList lines = LogLines(window);
    const QString all = lines.join("\n");
    EXPECT_TRUE(lines.first().startsWith("STATUS:     Starting " + server.Program() + " ")) << all.toStdString();
    EXPECT_FALSE(lines.filter(QRegularExpression("^            VERSION 3 ")).isEmpty()) << all.toStdString();
    for (const QString& sent : QStringList{"REALPATH .", "OPENDIR " + folder, "OPEN " + folder + "/a.txt (create, truncate)",
                                "OPEN " + folder + "/b b.bin (create, truncate)", "CLOSE " + folder + "/b b.bin"})
        EXPECT_TRUE(lines.contains("SENT:       " + sent)) << sent.toStdString() << "\n" << all.toStdString();
    EXPECT_TRUE(lines.filter("ERROR:").isEmpty()) << all.toStdString();
    // The session's end, as over FTP.
    EXPECT_TRUE(WaitFor([&] { return LogLines(window).last() == "STATUS:     Disconnected"; }, 10000)) << all.toStdString();
    // Nothing listed after the first store.
    const qsizetype firstStore = lines.indexOf(QRegularExpression("^SENT:       OPEN .*"));
    ASSERT_GE(firstStore, 0);
    EXPECT_TRUE(lines.mid(firstStore).filter(QRegularExpression("^SENT:       OPENDIR")).isEmpty()) << all.toStdString();
    // ssh is gone with the window's session.
    EXPECT_TRUE(WaitFor([&] {
        for (qint64 pid : server.Servers())
            if (SftpServerFixture::Running(pid))
                return false;
        return true;
    }, 10000));
    EXPECT_EQ(server.Servers().size(), 1);
    qunsetenv("SKIFFER_SSH");
    for (const QString& name : environment.keys())
        qunsetenv(name.toLocal8Bit().constData());
    HideSplash();
}

}  // namespace
