// A stand-in for ssh (SKIFFER_SSH) that logs in the way OpenSSH's ssh does against an sshd
// with PAM and a one-time code: each keyboard-interactive prompt goes to $SSH_ASKPASS in
// ssh's words ("(user@host) Password: ", then "(user@host) Verification code: "), a wrong
// or missing answer brings the same prompt again, three times at most, and the login fails
// with ssh's "Permission denied"; once both are right it hands over to OpenSSH's
// sftp-server in the fixture's folder. A real sshd would need PAM and a system account's
// password, which a test must not set, so the login is played here; every prompt, the
// answer it got and the askpass program's exit status go to a log, one line each.
#pragma once

#include <QProcessEnvironment>

#include "tests/support/SftpServers.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

class KbdInteractiveSsh {
public:
    static constexpr const char* Code = "123456";

    KbdInteractiveSsh(const QString& folder, const QString& password) : folder_(folder), password_(password)
    {
        QFile script(Program());
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\n"
                         "ask() {\n"
                         "    for try in 1 2 3; do\n"
                         "        answer=$(\"$SSH_ASKPASS\" \"$1\")\n"
                         "        printf '%s|%s|%s\\n' \"$1\" \"$answer\" \"$?\" >> \"$SKIFFER_TEST_KBD_LOG\"\n"
                         "        [ \"$answer\" = \"$2\" ] && return 0\n"
                         "    done\n"
                         "    echo 'alice@h: Permission denied (keyboard-interactive).' >&2\n"
                         "    exit 255\n"
                         "}\n"
                         "ask '(alice@h) Password: ' \"$SKIFFER_TEST_KBD_PASSWORD\"\n"
                         "ask '(alice@h) Verification code: ' " + QByteArray(Code) + "\n"
                         "cd \"$SKIFFER_TEST_SFTP_ROOT\" || exit 1\n"
                         "exec " + SftpServerProgram.toLocal8Bit() + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QDir().mkpath(Root());
    }
    QString Program() const { return folder_ + QStringLiteral("/kbd-ssh"); }
    QString Root() const { return folder_ + QStringLiteral("/server"); }
    QString Log() const { return folder_ + QStringLiteral("/kbd.log"); }
    // What the program needs in its environment to run this instead of ssh.
    QMap<QString, QString> Environment() const
    {
        return {{QStringLiteral("SKIFFER_SSH"), Program()},
                {QStringLiteral("SKIFFER_TEST_SFTP_ROOT"), Root()},
                {QStringLiteral("SKIFFER_TEST_KBD_LOG"), Log()},
                {QStringLiteral("SKIFFER_TEST_KBD_PASSWORD"), password_}};
    }
    // "prompt|answer|exit status" per prompt asked.
    QStringList Asked() const
    {
        QFile log(Log());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QString folder_;
    QString password_;
};
