// A server that ends the connection while the user is asked for the password: it greets,
// answers USER tester with 331, and closes once the test says that the question is up.
#pragma once

#include "tests/support/ScriptedFtpServer.h"

#include <QFile>
#include <QString>
#include <atomic>
#include <gtest/gtest.h>

inline void ScriptClosedWhilePasswordAsked(ScriptedFtpServer& server, const std::atomic<bool>& asked)
{
    server.stepTimeout(20000)
        .reply("220 Scripted")
        .on("USER tester", "331 Password?")
        .waitUntil([&asked] { return asked.load(); }, "the password is asked")
        .closeControl();
    server.start();
}

// The profile of that server: the user tester, no password. Its path, in folder.
inline QString ProfileWithoutPassword(const QString& folder, quint16 port)
{
    const QString path = folder + "/Gone.S2M";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(("[HostInfo]\r\nHost=127.0.0.1\r\nPort=" + QString::number(port) + "\r\nUsername=tester\r\n").toUtf8());
    return path;
}
