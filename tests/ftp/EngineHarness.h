// An engine under test with everything it tells recorded in order, plus the standard
// login exchange for the scripted server.
#pragma once

#include "ftp/Ftp.h"

#include "tests/support/ScriptedFtpServer.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTest>

#include <functional>
#include <ostream>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

// Reaches the protected steps that some tests drive directly.
class TestableFtp : public TMFtp {
public:
    using TMFtp::CheckSocketError;
    using TMFtp::NotifyInfo;
    using TMFtp::SendCommand;
    void SetCurrentDirectoryForTest(const QString& path) { FCurrentDirectory = path; }
    void ForceConnectedForTest() { FConnected = true; }
    // Claims the engine and prepares a data connection as a transfer would after TYPE;
    // the transfer then waits only for its data connection to end (the PORT reply, or
    // the passive connection under way, counts as its final reply).
    void StartDataConnection()
    {
        if (!BeginOperation())
            return;
        BeginTransfer(TTransferKind::Listing);
        PrepareDataConnection(static_cast<TTransferStep>(&TestableFtp::OnDataStep));
        FListenSocket->OnAcceptReady = [this](TMSocket* socket) {
            DataConnectedForListing(socket);
            if (FDataSocket->SocketConnected())
                acceptedPeers << FDataSocket->GetPeerAddressText();
        };
        FDataSocket->OnConnected = [this](TMSocket* socket) { DataConnectedForListing(socket); };
        // Reads as the transfer readers do: a failed read closes the session.
        FDataSocket->OnReadReady = [this](TMSocket* socket) {
            char buffer[4096];
            while (socket->ReceiveData(buffer, sizeof buffer) > 0) {
            }
            const int error = socket->LastSocketError;
            if (error != 0 && error != 10038 && !TransferAborting())
                CloseWithError(feDataConnectionFailed);
        };
        FDataSocket->OnClosed = [this](TMSocket* socket) { ListingDataClosed(socket); };
    }
    QStringList acceptedPeers;  // data connections the engine took in active mode

    // A plain LIST over the engine's data connection: TYPE A, PASV or PORT, LIST, and the
    // end when both the data connection has closed and the server has confirmed.
    void StartTestListing()
    {
        if (!BeginOperation())
            return;
        receivedData.clear();
        BeginTransfer(TTransferKind::Listing);
        // Every test listing sends its TYPE, whatever is in force.
        TypeInForce.clear();
        UseType(QStringLiteral("A"), static_cast<TTransferStep>(&TestableFtp::OnTestTypeAccepted), true);
    }
    QByteArray receivedData;

private:
    void OnTestTypeAccepted()
    {
        PrepareDataConnection(static_cast<TTransferStep>(&TestableFtp::OnTestDataReady));
    }
    void OnTestDataReady()
    {
        if (FPassive)
            FDataSocket->OnConnected = [this](TMSocket* socket) { DataConnectedForListing(socket); };
        else
            FListenSocket->OnAcceptReady = [this](TMSocket* socket) { DataConnectedForListing(socket); };
        FDataSocket->OnReadReady = [this](TMSocket* socket) {
            char buffer[4096];
            int count;
            while ((count = socket->ReceiveData(buffer, sizeof buffer)) > 0)
                receivedData.append(buffer, count);
        };
        FDataSocket->OnClosed = [this](TMSocket* socket) { ListingDataClosed(socket); };
        SendTransferCommand(QStringLiteral("LIST"), static_cast<TReplyHandler>(&TestableFtp::OnTestListReply));
    }
    void OnTestListReply(const QString& line)
    {
        if (line.startsWith(u'1'))
            return;
        if (!line.startsWith(u'2')) {
            ResetDataSockets();
            FailTransfer(feAccessDenied);
            return;
        }
        FinalReplyArrived();
    }

public:
    void OnDataStep()
    {
        SetTransferState(TTransferState::Commanded);
        FinalReplyArrived();
    }
};

inline const char* InfoName(FtpInfo info)
{
    switch (info) {
    case fiConnected: return "fiConnected";
    case fiDisconnected: return "fiDisconnected";
    case fiResolving: return "fiResolving";
    case fiReceived: return "fiReceived";
    case fiSent: return "fiSent";
    case fiBusy: return "fiBusy";
    case fiResumeSupported: return "fiResumeSupported";
    case fiProgress: return "fiProgress";
    case fiTransferDone: return "fiTransferDone";
    case fiListingReceived: return "fiListingReceived";
    case fiLoggedIn: return "fiLoggedIn";
    case fiTransferStarted: return "fiTransferStarted";
    case fiListingStarted: return "fiListingStarted";
    case fiItemFound: return "fiItemFound";
    case fiResumeNotSupported: return "fiResumeNotSupported";
    case fiResolved: return "fiResolved";
    case fiListingDataDropped: return "fiListingDataDropped";
    case fiSessionNote: return "fiSessionNote";
    case fiSecured: return "fiSecured";
    }
    return "fi?";
}

inline bool WaitUntil(const std::function<bool()>& condition, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Records "info <code> <text>", "error <number> <text>" and "event <name>" lines. Sent
// and received traffic and progress are left out unless asked for.
class EngineHarness {
public:
    explicit EngineHarness(bool withTraffic = false)
    {
        ftp.SetAutoRetry(false);
        ftp.TimeOut = 5;
        ftp.SetUsername(QStringLiteral("user"));
        ftp.SetPassword(QStringLiteral("secret"));
        ftp.OnFtpInfo = [this, withTraffic](TMFtp*, FtpInfo info, const QString& text) {
            if (!withTraffic && (info == fiSent || info == fiReceived || info == fiProgress))
                return;
            log << QStringLiteral("info %1 %2").arg(QLatin1String(InfoName(info)), text).trimmed();
        };
        ftp.OnFtpError = [this](TMFtp*, FtpError error, const QString& text) {
            log << QStringLiteral("error %1 %2").arg(int(error)).arg(text).trimmed();
        };
        const std::pair<TMFtpNotifyEvent*, const char*> events[] = {
            {&ftp.OnFtpBusy, "FtpBusy"},         {&ftp.OnFtpReady, "FtpReady"},
            {&ftp.OnLoggedIn, "LoggedIn"},       {&ftp.OnDirectoryChanged, "DirectoryChanged"},
            {&ftp.OnListingDone, "ListingDone"}, {&ftp.OnFileStored, "FileStored"},
            {&ftp.OnFtpQuit, "FtpQuit"},         {&ftp.OnAborted, "Aborted"},
        };
        for (const auto& [slot, name] : events) {
            const QString entry = QStringLiteral("event ") + QLatin1String(name);
            *slot = [this, entry](TMFtp*) { log << entry; };
        }
        ftp.SetReconnectPrompt([this](TMFtp*, TEngineAnswer<TReconnectAnswer> answer) {
            log << QStringLiteral("prompt");
            if (onPrompt)
                onPrompt();
            if (promptLaterMs < 0)
                answer(promptAnswer);
            else
                QTimer::singleShot(promptLaterMs, &ftp, [answer, given = promptAnswer] { answer(given); });
        });
    }

    void Target(const ScriptedFtpServer& server)
    {
        ftp.SetServer(server.address());
        ftp.Port = server.port();
    }

    bool Contains(const QString& entry) const { return log.contains(entry); }
    bool WaitFor(const QString& entry, int ms = 5000)
    {
        return WaitUntil([&] { return log.contains(entry); }, ms);
    }
    bool LoginAndWait(ScriptedFtpServer& server)
    {
        Target(server);
        ftp.Connect();
        return WaitUntil([&] { return ftp.LoggedIn(); });
    }
    // The entries from the first one equal to `from` on (all when absent).
    QStringList From(const QString& from) const
    {
        const qsizetype at = log.indexOf(from);
        return at < 0 ? QStringList() : log.mid(at);
    }

    TestableFtp ftp;
    QStringList log;
    TReconnectAnswer promptAnswer;  // Cancel unless a test says otherwise
    int promptLaterMs = -1;         // the answer comes this long after the question (-1: at once)
    std::function<void()> onPrompt;
};

// greeting, USER user, PASS secret, SYST, REST 100, REST 0, PWD
inline ScriptedFtpServer& StandardLogin(ScriptedFtpServer& server, const QByteArray& syst = "215 UNIX Type: L8",
                                        const QByteArray& pwd = "257 \"/home/user\" is the current directory")
{
    return server.reply("220 Scripted server ready")
        .on("USER user", "331 Password required")
        .on("PASS secret", "230 Logged in")
        .on("SYST", syst)
        .on("REST 100", "350 Restarting at 100")
        .on("REST 0", "350 Restarting at 0")
        .on("FEAT", "502 Command not implemented")
        .on("PWD", pwd);
}

// A listing of one file in passive mode: TYPE A, PASV, LIST, the line, the end of the data
// connection, then the final reply.
inline ScriptedFtpServer& OneFileListing(ScriptedFtpServer& server)
{
    return server.on("TYPE A", "200 ok")
        .pasv()
        .on("LIST", "150 ok")
        .openData()
        .sendData("-rw-r--r-- 1 o g 5 Jan 1 2001 a.txt\r\n")
        .closeData()
        .reply("226 ok");
}

// The login when the host has set the server type (no SYST); the caller adds PWD.
inline ScriptedFtpServer& LoginWithoutSyst(ScriptedFtpServer& server)
{
    return server.reply("220 hi").on("USER user", "230 in").on("REST 100", "350 ok").on("REST 0", "350 ok")
        .on("FEAT", "502 Command not implemented");
}
