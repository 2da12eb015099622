// OpenSSH's own SFTP server for the tests, reached as ssh would be: SKIFFER_SSH names a
// small program that ignores ssh's arguments, enters the server's folder and runs
// /usr/lib/openssh/sftp-server on its standard input and output (its id written down, so
// a test can end it mid-file or see that it is gone).
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

inline const QString SftpServerProgram = QStringLiteral("/usr/lib/openssh/sftp-server");

class SftpServerFixture {
public:
    SftpServerFixture()
    {
        root_ = dir_.path() + QStringLiteral("/server");
        QDir().mkpath(root_);
        program_ = dir_.path() + QStringLiteral("/fake-ssh");
        QFile script(program_);
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\n"
                         "echo $$ > \"$SKIFFER_TEST_SFTP_PIDS/$$\"\n"
                         "cd \"$SKIFFER_TEST_SFTP_ROOT\" || exit 1\n"
                         "exec " + SftpServerProgram.toLocal8Bit() + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        pids_ = dir_.path() + QStringLiteral("/pids");
        QDir().mkpath(pids_);
    }
    // Fails the test when the server is not installed: it is never skipped silently.
    static bool Present()
    {
        const bool there = QFile::exists(SftpServerProgram);
        EXPECT_TRUE(there) << "install openssh-server (" << SftpServerProgram.toStdString() << ")";
        return there;
    }
    const QString& Root() const { return root_; }
    const QString& Program() const { return program_; }
    QString Local(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }
    QString Remote(const QString& name) const { return root_ + QLatin1Char('/') + name; }
    // What the program needs in its environment.
    void AddTo(QProcessEnvironment& environment) const
    {
        environment.insert(QStringLiteral("SKIFFER_TEST_SFTP_ROOT"), root_);
        environment.insert(QStringLiteral("SKIFFER_TEST_SFTP_PIDS"), pids_);
    }
    // The servers started so far.
    QList<qint64> Servers() const
    {
        QList<qint64> ids;
        for (const QString& name : QDir(pids_).entryList(QDir::Files))
            ids.append(name.toLongLong());
        return ids;
    }
    static bool Running(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 && !IsZombie(pid); }
    static bool IsZombie(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        return close > 0 && text.mid(close + 2, 1) == "Z";
    }

private:
    QTemporaryDir dir_;
    QString root_;
    QString program_;
    QString pids_;
};
