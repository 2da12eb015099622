// Running the remote client's verbs in a test: one verb to its one result, which is
// handed over from the event loop, never inside the call.
#pragma once

#include "ftp/Ftp.h"
#include "remote/RemoteClient.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/UploadTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// An engine for the scripted server: user "tester" with this password (empty: asked),
// passive, five seconds for a reply.
inline std::unique_ptr<TMFtp> ScriptedEngine(const ScriptedFtpServer& server, const QString& password)
{
    auto engine = std::make_unique<TMFtp>();
    engine->SetServer(ScriptedFtpServer::host());
    engine->Port = server.port();
    engine->SetServerType(ftpstUNIX);
    engine->SetUsername(QStringLiteral("tester"));
    engine->SetPassword(password);
    engine->SetPassive(true);
    engine->TimeOut = 5;
    return engine;
}

template <typename T, typename Call>
std::optional<T> RunToResult(const TRemoteClient& client, Call call, int ms)
{
    std::optional<T> result;
    int results = 0;
    call([&](const T& value) {
        result = value;
        ++results;
    });
    EXPECT_EQ(results, 0) << "a result came inside the call";
    EXPECT_TRUE(WaitForEngine([&] { return results > 0 && client.Idle(); }, ms));
    EXPECT_LE(results, 1);
    return result;
}

inline QString WriteFile(QTemporaryDir& folder, const QString& name, const QByteArray& content)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}
