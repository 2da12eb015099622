// Shared pieces of the upload tests: a logged-in engine against the scripted server, a
// recorder of the engine's notifications and local files with known content.
#pragma once

#include "ftp/Ftp.h"
#include "ScriptedFtpServer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <vector>

// Processes events until done() holds, at most ms; the final value of done().
bool WaitForEngine(const std::function<bool()>& done, int ms);

// Bytes that differ at every offset mod 251, so a shifted or repeated block shows.
QByteArray PatternBytes(qint64 size, int seed = 0);

struct EngineRecorder {
    std::vector<std::pair<FtpInfo, QString>> infos;
    std::vector<std::pair<FtpError, QString>> errors;
    int ready = 0;
    int stored = 0;
    int asked = 0;
    QString overwriteAnswer; // what the host answers for an existing remote file
    std::vector<qint64> resumePositions; // ResumePosition at each fiTransferStarted

    void attach(TMFtp& ftp);
    int count(FtpInfo info) const;
    bool hasError(FtpError error) const;
    QString errorText(FtpError error) const;
};

// A scripted server with the login that the engine sends already in its script, and an
// engine connected to it once the test has added its own steps.
class ScriptedUploadSession {
public:
    // The server answers FEAT with featReply (refused unless a test says otherwise); a
    // reply that lists UTF8 is followed by OPTS UTF8 ON.
    explicit ScriptedUploadSession(bool resumeSupported = true,
                                   const QByteArray& featReply = "502 Command not implemented");
    ScriptedFtpServer server;
    TMFtp ftp;
    EngineRecorder events;
    QTemporaryDir folder;

    // Starts the server and logs in; false (with a test failure) when that fails.
    bool login(bool passive = true);
    // Runs one upload to its completion (OnFtpReady); false when none came in time.
    bool upload(const QString& local, const QString& remote, int ms = 15000);
    QString writeFile(const QString& name, const QByteArray& content);
};

class RealFtpServer;

// An engine logged in to a real server and standing in its upload folder.
class RealUploadSession {
public:
    RealUploadSession(RealFtpServer& server, bool passive);
    RealFtpServer& server;
    TMFtp ftp;
    EngineRecorder events;
    QTemporaryDir folder;

    bool ready() const { return loggedIn_; }
    bool upload(const QString& local, const QString& remote, int ms = 120000);
    QString writeFile(const QString& name, const QByteArray& content);

private:
    bool loggedIn_ = false;
};

// Processes events until done holds or ms have passed; false when it did not hold.
bool WaitForEngine(const std::function<bool()>& done, int ms);

// Compares two files block by block; the reason for a difference goes to *why.
bool SameFileContent(const QString& a, const QString& b, QString* why);
