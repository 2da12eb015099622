// The engine's public face without a server: listener tables, property rules, texts.
#include "ftp/FailureText.h"
#include "ftp/Ftp.h"
#include "ftp/FtpLogLines.h"

#include <gtest/gtest.h>

namespace {

// Reaches the notification and claiming steps that a session would run.
class Engine : public TMFtp {
public:
    using TMFtp::BeginOperation;
    using TMFtp::NotifyError;
    using TMFtp::NotifyInfo;
    // Writes the inherited flag directly, so the rules for a busy engine can be tried with no
    // operation under way.
    void SetBusyForTest(bool busy) { FBusy = busy; }
    // NotifyError takes only an error code and hands out whatever ErrorText holds at that moment,
    // so a test has to fill it first.
    void SetErrorText(const QString& text) { ErrorText = text; }
    QString PendingErrorText() const { return ErrorText; }
};

// One recorded call: slot 0 stands for the published OnFtpInfo handler, any other value is the
// number a listener was given as its data.
struct Received {
    int slot;
    FtpInfo info;
    QString text;
};

// Slots are numbered 1 to 16 and a refused add answers -1. Once slot 3 is freed, the next add gets
// 3 again and the table is full once more.
TEST(EngineListeners, SeventeenthListenerIsRefusedAndFreedSlotIsReused)
{
    Engine ftp;
    // The same handler and data go in every time: equal registrations are not merged, each takes a
    // slot of its own.
    const TMFtpInfoListener handler = [](void*, TMFtp*, FtpInfo, const QString&) {};
    for (int expected = 1; expected <= 16; ++expected)
        EXPECT_EQ(ftp.AddInfoListener(handler, nullptr), expected);
    EXPECT_EQ(ftp.AddInfoListener(handler, nullptr), -1);
    ftp.RemoveInfoListener(3);
    EXPECT_EQ(ftp.AddInfoListener(handler, nullptr), 3);
    EXPECT_EQ(ftp.AddInfoListener(handler, nullptr), -1);
}

TEST(EngineListeners, EmptyHandlerOrBadIndexIsRefused)
{
    Engine ftp;
    EXPECT_EQ(ftp.AddInfoListener(TMFtpInfoListener(), nullptr), -1);
    EXPECT_EQ(ftp.AddErrorListener(TMFtpErrorListener(), nullptr), -1);
    const TMFtpEventListener handler = [](void*, TMFtp*) {};
    // 0 and 17 both lie outside the accepted event numbers, so the handler is refused although it
    // is valid.
    EXPECT_EQ(ftp.AddEventListener(0, handler, nullptr), -1);
    EXPECT_EQ(ftp.AddEventListener(17, handler, nullptr), -1);
    EXPECT_EQ(ftp.AddEventListener(evFtpBusy, TMFtpEventListener(), nullptr), -1);
    // The refused adds above used up no slot: the first valid one still gets number 1.
    EXPECT_EQ(ftp.AddEventListener(evFtpBusy, handler, nullptr), 1);
    EXPECT_EQ(ftp.AddEventListener(evFtpReady, handler, nullptr), 1);  // tables are separate
    ftp.RemoveEventListener(99, 1);  // ignored, no crash
    // 0 and 17 lie just outside the slots 1 to 16. There is nothing to expect here: the test
    // passes if the calls return.
    ftp.RemoveInfoListener(0);
    ftp.RemoveInfoListener(17);
}

TEST(EngineListeners, PublishedHandlerFirstThenSlotsInOrderWithTheirData)
{
    Engine ftp;
    std::vector<Received> calls;
    // The values equal the slot numbers that the three adds will get, so the data handed back
    // tells which slot was called.
    int data[3] = {1, 2, 3};
    ftp.OnFtpInfo = [&](TMFtp* sender, FtpInfo info, const QString& text) {
        EXPECT_EQ(sender, &ftp);
        calls.push_back({0, info, text});
    };
    const TMFtpInfoListener listener = [&](void* d, TMFtp*, FtpInfo info, const QString& text) {
        calls.push_back({*static_cast<int*>(d), info, text});
    };
    for (int& d : data)
        ftp.AddInfoListener(listener, &d);
    // Slot 2 is left empty between two filled ones: the call must pass over it and still reach
    // slot 3, which gives the order 0, 1, 3.
    ftp.RemoveInfoListener(2);
    ftp.NotifyInfo(fiConnected, QStringLiteral("127.0.0.1"));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, 0);
    EXPECT_EQ(calls[1].slot, 1);
    EXPECT_EQ(calls[2].slot, 3);
    for (const Received& call : calls)
        EXPECT_EQ(call.text, QStringLiteral("127.0.0.1"));
}

// Both receivers must see the same text, so ErrorText may be emptied only after the last of them
// has run. The error code stays readable in LastError.
TEST(EngineListeners, ErrorNotificationCarriesAndThenEmptiesErrorText)
{
    Engine ftp;
    QStringList texts;
    ftp.OnFtpError = [&](TMFtp*, FtpError error, const QString& text) {
        EXPECT_EQ(error, feAccessDenied);
        texts << text;
    };
    ftp.AddErrorListener([&](void*, TMFtp*, FtpError, const QString& text) { texts << text; }, nullptr);
    ftp.SetErrorText(QStringLiteral("Access denied or file not found"));
    ftp.NotifyError(feAccessDenied);
    EXPECT_EQ(texts, QStringList({"Access denied or file not found", "Access denied or file not found"}));
    EXPECT_TRUE(ftp.PendingErrorText().isEmpty());
    EXPECT_EQ(ftp.LastError(), feAccessDenied);
}

// An empty text is replaced by the default of its info code, and a given one wins over the
// default: fiDisconnected with "Disconnected" stays as it is. A code without a default, such as
// fiConnected, hands on the empty text.
TEST(EngineTexts, NotificationsUseTheDefaultTextsAndMaskPasswords)
{
    struct Case {
        FtpInfo info;
        QString given;
        QString expected;
    };
    // "secret" and an empty password give the same row of stars, so its length tells nothing about
    // the password. The CR LF of a masked command is dropped, while that of USER is kept.
    const Case cases[] = {
        {fiDisconnected, QString(), "Not connected to server"},
        {fiBusy, QString(), "Already busy"},
        {fiLoggedIn, QString(), "Logged in"},
        {fiResumeNotSupported, QString(), "This site cannot resume broken downloads/uploads"},
        {fiConnected, QString(), ""},
        {fiDisconnected, "Disconnected", "Disconnected"},
        {fiSent, "PASS secret\r\n", "PASS ***************"},
        {fiSent, "PASS \r\n", "PASS ***************"},
        {fiSent, "USER anonymous\r\n", "USER anonymous\r\n"},
        {fiSent, "pass lower\r\n", "pass lower\r\n"},
    };
    Engine ftp;
    QString seen;
    ftp.OnFtpInfo = [&](TMFtp*, FtpInfo, const QString& text) { seen = text; };
    for (const Case& c : cases) {
        ftp.NotifyInfo(c.info, c.given);
        EXPECT_EQ(seen, c.expected) << c.info << " " << c.given.toStdString();
    }
}

TEST(EngineTexts, ErrorDefaultTexts)
{
    EXPECT_EQ(FtpErrorDefaultText(feConnectionRefused), "Connection Refused");
    EXPECT_EQ(FtpErrorDefaultText(feResolveFailed), "Address resolution error");
    EXPECT_EQ(FtpErrorDefaultText(feResumeFailed), "Failed to resume upload of file");
    EXPECT_EQ(FtpErrorDefaultText(feAccessDenied), "Access denied or file not found");
    // These two codes have no wording of their own and answer with an empty text.
    EXPECT_TRUE(FtpErrorDefaultText(feInternalError).isEmpty());
    EXPECT_TRUE(FtpErrorDefaultText(feCommandFailed).isEmpty());
}

// A failure of the network names where the engine connects (the proxy when one is used);
// a refusal of the server's is its own words.
TEST(EngineTexts, NetworkFailuresNameTheServer)
{
    // The error code decides on the prefix, not the wording or the proxy alone: feTimedOut with a
    // proxy gets "proxy.example.org:8021: ", while feAccessDenied with the same proxy keeps its
    // text bare.
    const struct {
        FtpError error;
        bool proxy;
        const char* text;
        const char* line;
    } cases[] = {
        {feConnectionRefused, false, "Connection Refused", "ftp.example.org:2121: Connection Refused"},
        {feResolveFailed, false, "Address resolution error", "ftp.example.org:2121: Address resolution error"},
        {feTimedOut, true, "Connection timed out", "proxy.example.org:8021: Connection timed out"},
        {feCommandFailed, false, "550 No such folder", "550 No such folder"},
        {feAccessDenied, true, "550 No such folder", "550 No such folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new engine for each row, so that the proxy set for one does not carry over into the
        // next.
        TMFtp engine;
        engine.SetServer("ftp.example.org");
        engine.Port = 2121;
        if (c.proxy) {
            engine.SetProxyType(proxyOpen);
            engine.SetProxyServer("proxy.example.org");
            engine.SetProxyPort(8021);
        }
        const std::optional<TRemoteLogLine> line = FtpErrorLine(engine, c.error, QString::fromUtf8(c.text));
        // Stops here when there is no line, because the checks below dereference the optional.
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, QString::fromUtf8(c.line));
        EXPECT_EQ(line->kind, TLogLineKind::Error);
    }
    TMFtp engine;
    EXPECT_FALSE(FtpErrorLine(engine, feConnectionRefused, QString()));  // told without a text
}

// What a new engine holds before any setter has run. Code that leaves a property alone depends on
// these values, so a changed default has to show up here.
TEST(EngineProperties, InitialValues)
{
    Engine ftp;
    EXPECT_TRUE(ftp.Asynchronous());
    EXPECT_EQ(ftp.NoopInterval(), 120);
    EXPECT_TRUE(ftp.KeepOpen());
    EXPECT_TRUE(ftp.NoopStyle());
    EXPECT_FALSE(ftp.SetInitialDirOnLogin());
    EXPECT_TRUE(ftp.AutoRetry());
    EXPECT_FALSE(ftp.ErrorTrapped());
    EXPECT_EQ(ftp.Username(), "anonymous");
    // Only the @ is fixed: anonymous logins customarily send something shaped like an e-mail
    // address as the password.
    EXPECT_TRUE(ftp.Password().contains(u'@'));
    EXPECT_EQ(ftp.Retries(), 5);
    EXPECT_EQ(ftp.RetryInterval(), 5);
    EXPECT_EQ(ftp.ServerType(), ftpstAutoDetect);
    EXPECT_EQ(ftp.CacheExpire(), 7);
    EXPECT_EQ(ftp.TransferMode(), BinaryTransfer);
    EXPECT_EQ(ftp.DefaultTransferMode(), AutoMode);
    EXPECT_EQ(ftp.ProxyType(), proxyNone);
    EXPECT_EQ(ftp.ProxyPort(), 21);
    EXPECT_FALSE(ftp.Passive());
    EXPECT_EQ(ftp.Port, 21);
    EXPECT_EQ(ftp.TimeOut, 20);
    EXPECT_EQ(ftp.CurrentOperation(), opNone);
    EXPECT_EQ(ftp.LastError(), feNone);
    EXPECT_FALSE(ftp.Busy());
    EXPECT_FALSE(ftp.Connected());
    EXPECT_FALSE(ftp.LoggedIn());
    // Both lists exist from the start, so their pointers can be followed before anything was
    // listed.
    EXPECT_EQ(ftp.FileList()->Count(), 0);
    EXPECT_EQ(ftp.DirectoryList()->Count(), 0);
    EXPECT_EQ(ftp.ResumePosition(), 0);
}

TEST(EngineProperties, WriteRules)
{
    Engine ftp;
    ftp.SetNoopInterval(60);
    EXPECT_EQ(ftp.NoopInterval(), 60);
    // The setter can be called, but the version text stays the engine's own.
    ftp.SetVersion(QStringLiteral("something else"));
    EXPECT_EQ(ftp.Version(), "Corvane's FTP Engine - 4.1.0.1");

    ftp.SetBusyForTest(true);
    // The same call is made twice: while the engine is busy the value stays true, and once the
    // flag is cleared it takes effect.
    ftp.SetAsynchronous(false);
    EXPECT_TRUE(ftp.Asynchronous());
    ftp.SetBusyForTest(false);
    ftp.SetAsynchronous(false);
    EXPECT_FALSE(ftp.Asynchronous());
}

// SetServer strips the blanks around the text and then fills one of two fields: a name goes to
// HostName, a numeric address to HostAddress.
TEST(EngineProperties, ServerIsTrimmedIntoNameOrAddress)
{
    Engine ftp;
    ftp.SetServer(QStringLiteral("  ftp.example.org  "));
    EXPECT_EQ(ftp.Server(), "ftp.example.org");
    EXPECT_EQ(ftp.HostName, "ftp.example.org");
    EXPECT_TRUE(ftp.HostAddress.isEmpty());
    // Set on the same engine on purpose: the name from the first call must be gone, not left
    // standing beside the address.
    ftp.SetServer(QStringLiteral(" 127.0.0.1"));
    EXPECT_EQ(ftp.HostAddress, "127.0.0.1");
    EXPECT_TRUE(ftp.HostName.isEmpty());
}

// A refused operation gives one notice and claims nothing: the engine is not left busy and no
// current operation is recorded.
TEST(EngineOperations, RefusedWithoutConnection)
{
    Engine ftp;
    std::vector<std::pair<FtpInfo, QString>> infos;
    ftp.OnFtpInfo = [&](TMFtp*, FtpInfo info, const QString& text) { infos.emplace_back(info, text); };
    ftp.ChangeDirectory(QStringLiteral("/pub"));
    ftp.Quit();
    ftp.Upload(QStringLiteral("a"), QStringLiteral("b"));
    // No event loop runs in this test, so the three notices must have come inside the three calls.
    ASSERT_EQ(infos.size(), 3u);
    for (const auto& [info, text] : infos) {
        EXPECT_EQ(info, fiDisconnected);
        EXPECT_EQ(text, "Not connected to server");
    }
    EXPECT_FALSE(ftp.Busy());
    EXPECT_EQ(ftp.CurrentOperation(), opNone);
}

TEST(EngineOperations, NotConnectedIsToldBeforeBusy)
{
    Engine ftp;
    // Now both reasons for a refusal hold at once, and just one of them may be reported.
    ftp.SetBusyForTest(true);
    // Not connected is checked first.
    QList<FtpInfo> infos;
    ftp.OnFtpInfo = [&](TMFtp*, FtpInfo info, const QString&) { infos << info; };
    EXPECT_FALSE(ftp.BeginOperation());
    EXPECT_EQ(infos, QList<FtpInfo>({fiDisconnected}));
}

}  // namespace

// Failures joined for a message are told once: one that another says in full is left out.
TEST(FailureText, EachFailureIsToldOnce)
{
    // Being contained is enough to be left out, equality is not needed: the second text is the end
    // of the first, so the longer one stands alone.
    EXPECT_EQ(JoinOnce({"The connection was closed by this program after: Connection timed out", "Connection timed out"}),
              "The connection was closed by this program after: Connection timed out");
    // Equal texts contain each other, yet one copy has to remain.
    EXPECT_EQ(JoinOnce({"Connection timed out", "Connection timed out"}), "Connection timed out");
    // Neither text contains the other, so both stay in the order given, joined by "; ".
    EXPECT_EQ(JoinOnce({"The connection was closed by the server", "421 Too many users"}),
              "The connection was closed by the server; 421 Too many users");
    EXPECT_EQ(JoinOnce({}), "");
}
