// The NetworkManager back end of the dial-up layer, through the real D-Bus code path,
// against python3-dbusmock's NetworkManager on a private bus.
#include "dialup/ConnectionCheck.h"
#include "dialup/DialUp.h"
#include "platform/NmDBus.h"
#include "platform/RasNetworkManager.h"
#include "support/ConnectionSettings.h"
#include "tests/support/NetworkManagerMock.h"

#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Replaces the loader, so a test can call it again after SetUp to get other limits. The options
// are captured by value because the loader runs after this function has returned. The first limit
// bounds a single answer from the service, the second a whole dial, both in milliseconds.
void UseNetworkManager(TNetworkManagerRasOptions options = {})
{
    SetRasLoader([options] { return LoadNetworkManagerRas(options); });
}

// ActivateConnection that leaves the new active connection in `nmState` instead of up.
QString ActivationEndingIn(nm::TActiveState nmState)
{
    // This is Python that the mock runs as the method body: args[0] is the profile path handed to
    // ActivateConnection, and ret becomes the reply. Only %1 is filled in here.
    return QStringLiteral("ret = dbus.ObjectPath(self.AddActiveConnection([], args[0], '/', 'Dial', %1))").arg(nmState);
}

// Runs each test against its own mock on a private bus. Events collects what the dialer reports as
// plain lines, so a test can compare both the content and the order of callbacks.
class NetworkManagerRasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(nm.start()) << nm.error().toStdString();
        UseNetworkManager();
    }
    // The order matters: the connection check and the loaded back end are let go while the bus
    // still runs, and only then is the bus stopped and its address removed from the environment.
    void TearDown() override
    {
        FinalizeConnectionCheck();
        InstallNoRasBeforeTheBusGoes();
        nm.stop();
        qunsetenv("SKIFFER_NM_BUS");
    }
    static void InstallNoRasBeforeTheBusGoes()
    {
        SetRasLoader([] { return std::unique_ptr<TRasLibrary>(); });
    }

    // Writes each callback as one line, for example "error 623 GetEntryDialParams failed". The
    // handlers capture the fixture, which outlives the dialers because those are locals of the
    // test body.
    void Record(TDialUp& dialUp)
    {
        dialUp.OnConnect = [this](TDialUp*) { events << "connect"; };
        dialUp.OnNotConnected = [this](TDialUp*, int code, const QString& text) {
            events << QStringLiteral("notconnected %1 %2").arg(code).arg(text);
        };
        dialUp.OnError = [this](TDialUp*, int code, const QString& text) {
            events << QStringLiteral("error %1 %2").arg(code).arg(text);
        };
        dialUp.OnAsyncEvent = [this](TDialUp*, int state, int error, const QString& text) {
            events << QStringLiteral("async %1 %2 %3").arg(state).arg(error).arg(text);
        };
    }
    // qWait runs the event loop, without which signals from the bus would not be delivered.
    // Returns false after ten seconds, so callers assert the result before they index into events.
    bool WaitForEvents(int count)
    {
        const QDeadlineTimer deadline(10000);
        while (events.size() < count && !deadline.hasExpired())
            QTest::qWait(10);
        return events.size() >= count;
    }
    // Replaces the mock's own ActivateConnection. The signature must stay that of the real method:
    // three object paths in (connection, device, specific object) and one out, the active
    // connection.
    void OverrideActivation(nm::TActiveState state)
    {
        nm.addMethod(nm::ManagerPath, nm::ManagerInterface, QStringLiteral("ActivateConnection"),
                     QStringLiteral("ooo"), QStringLiteral("o"), ActivationEndingIn(state));
    }

    NetworkManagerMock nm;
    QStringList events;
};

TEST(NetworkManagerRasLoad, WithoutNetworkManagerNoEntryPointIsFound)
{
    NetworkManagerMock busOnly;
    ASSERT_TRUE(busOnly.startBus()) << busOnly.error().toStdString();
    // Two ways of having no service: a bus on which NetworkManager is absent, and an address where
    // no bus listens. Both must end in the same exception.
    for (const QByteArray& address : {busOnly.address().toUtf8(), QByteArray("unix:path=/nonexistent/skiffer-bus")}) {
        SCOPED_TRACE(address.toStdString());
        qputenv("SKIFFER_NM_BUS", address);
        UseNetworkManager({1000, 1000});
        try {
            // The constructor already lists the phone book, which is why the missing function is
            // RasEnumEntriesA.
            TDialUp dialUp;
            ADD_FAILURE() << "a dial-up service was found";
        } catch (const ERasProcNotFound& e) {
            EXPECT_EQ(e.Message(), "Function RasEnumEntriesA not found!");
        }
    }
    SetRasLoader({});
    busOnly.stop();
    qunsetenv("SKIFFER_NM_BUS");
}

TEST_F(NetworkManagerRasTest, PhoneBookHoldsTheDialUpProfilesOnly)
{
    const std::pair<const char*, const char*> profiles[] = {
        {"Mobile", "gsm"},        {"Wired", "802-3-ethernet"}, {"DSL", "pppoe"},
        {"CDMA", "cdma"},         {"Cafe", "802-11-wireless"}, {"Serial", "ppp"},
    };
    for (const auto& [id, type] : profiles)
        nm.addProfile(id, type);
    TDialUp dialUp;
    // The wired and wireless profiles drop out; the rest keep the order in which they were added.
    EXPECT_EQ(dialUp.Entries(), QStringList({"Mobile", "DSL", "CDMA", "Serial"}));
    EXPECT_TRUE(dialUp.Installed());
}

TEST_F(NetworkManagerRasTest, EmptyPhoneBookLeavesTheDialerUninstalled)
{
    nm.addProfile("Wired", "802-3-ethernet");
    TDialUp dialUp;
    EXPECT_FALSE(dialUp.Installed());
    EXPECT_FALSE(dialUp.IsConnected());
}

TEST_F(NetworkManagerRasTest, MoreThanAHundredProfilesDoNotFitTheList)
{
    // 101 profiles are one more than the list holds. The result is all or nothing: an error code
    // and no entries, not the first hundred.
    for (int i = 0; i < 101; ++i)
        nm.addProfile(QStringLiteral("Mobile %1").arg(i), "gsm");
    TDialUp dialUp;
    EXPECT_EQ(dialUp.GetEntries(), RasErrorBufferTooSmall);
    EXPECT_TRUE(dialUp.Entries().isEmpty());
    EXPECT_FALSE(dialUp.Installed());
}

TEST_F(NetworkManagerRasTest, DialActivatesDetectsAndHangsUp)
{
    const QString profile = nm.addProfile("Mobile", "gsm", "stored-user");
    const QString wired = nm.addProfile("Wired", "802-3-ethernet");
    TDialUp dialUp;
    Record(dialUp);
    // An active wired connection is not a dial-up connection.
    nm.call(nm::ManagerPath, nm::ManagerInterface, "ActivateConnection",
            {QVariant::fromValue(QDBusObjectPath(wired)), QVariant::fromValue(QDBusObjectPath("/")),
             QVariant::fromValue(QDBusObjectPath("/"))});
    ASSERT_EQ(nm.activeConnections().size(), 1);
    // One connection is active at this point, so the answer depends on the profile's type and not
    // on whether anything is active.
    EXPECT_FALSE(dialUp.IsConnected());

    // In dmSync mode Dial returns once the outcome is known, so the events can be compared right
    // away without running the event loop.
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry("Mobile");
    dialUp.SetUsername("alice");
    dialUp.SetPassword("secret");
    EXPECT_EQ(dialUp.Dial(), 0u);
    EXPECT_EQ(events, QStringList{"connect"});
    EXPECT_EQ(nm.activeConnections().size(), 2);
    EXPECT_TRUE(dialUp.IsConnected());
    // The credentials of this dial reach the profile in NetworkManager's memory only.
    const QVariantMap gsm = nm.profileSection(profile, "gsm");
    EXPECT_EQ(gsm.value("username").toString(), "alice");
    EXPECT_EQ(gsm.value("password").toString(), "secret");
    // The test sets no number, so this shows that storing the credentials leaves the rest of the
    // section in place.
    EXPECT_EQ(gsm.value("number").toString(), "*99#");
    EXPECT_EQ(nm.lastUpdateFlags(profile), 0x2u);

    EXPECT_EQ(dialUp.HangUp(), 0u);
    // Going from two to one shows that only the dialled connection is closed and the wired one
    // stays up.
    EXPECT_EQ(nm.activeConnections().size(), 1);
    EXPECT_FALSE(dialUp.IsConnected());
}

TEST_F(NetworkManagerRasTest, FailedActivationIsHungUpAndExplained)
{
    nm.addProfile("Mobile", "gsm", "stored-user");
    // The activation call itself succeeds, but the connection it returns is already down. No
    // signal gives a reason, so the code is the bare base with nothing added.
    OverrideActivation(nm::Deactivated);
    TDialUp dialUp;
    Record(dialUp);
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry("Mobile");
    dialUp.SetUsername("stored-user");
    EXPECT_EQ(dialUp.Dial(), RasNetworkManagerReasonBase);
    EXPECT_EQ(events, QStringList{QStringLiteral("notconnected %1 NetworkManager gave no reason for the failure.")
                                      .arg(RasNetworkManagerReasonBase)});
    // A failed dial must leave no active connection behind, although HangUp is not called here.
    EXPECT_TRUE(nm.activeConnections().isEmpty());
}

TEST_F(NetworkManagerRasTest, BlockingDialIsBoundedByTheDialTimeLimit)
{
    // The connection will stay in Activating for good, so only the 700 ms dial limit can end the
    // wait. Finishing below 5000 ms shows that the longer limit for single answers was not the one
    // that applied.
    UseNetworkManager({5000, 700});
    nm.addProfile("Mobile", "gsm", "stored-user");
    OverrideActivation(nm::Activating);
    TDialUp dialUp;
    Record(dialUp);
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry("Mobile");
    dialUp.SetUsername("stored-user");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(dialUp.Dial(), RasErrorRequestTimeout);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(events, QStringList{"notconnected 638 The dial-up service did not answer in time."});
    EXPECT_TRUE(nm.activeConnections().isEmpty());
}

TEST_F(NetworkManagerRasTest, BackgroundDialReportsTheSignalledStates)
{
    // The state and reason that the mock signals, and the line the dialer must report for them. A
    // reason is added to RasNetworkManagerReasonBase, so reason 10 arrives as base + 10.
    struct Case {
        uint FinalState;
        uint Reason;
        QString LastEvent;
    };
    const Case cases[] = {
        {nm::Activated, 0, "async 8192 0 Connected"},
        {nm::Deactivated, 10, QStringLiteral("async 8193 %1 The login was refused.").arg(RasNetworkManagerReasonBase + 10)},
    };
    nm.addProfile("Mobile", "gsm", "stored-user");
    OverrideActivation(nm::Activating);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FinalState);
        events.clear();
        TDialUp dialUp;
        Record(dialUp);
        // No dial mode is set, so this uses the default: Dial returns 0 as soon as the attempt has
        // started, and the outcome arrives later through OnAsyncEvent.
        dialUp.SetEntry("Mobile");
        dialUp.SetUsername("stored-user");
        ASSERT_EQ(dialUp.Dial(), 0u);
        // The first state has to be reported before the signal is sent, or the order of the two
        // events would not be certain.
        ASSERT_TRUE(WaitForEvents(1));
        EXPECT_EQ(events[0], "async 2 0 Connecting device");
        const QString active = nm.activeConnections().value(0);
        // The signature uu stands for two unsigned integers, the new state and the reason.
        nm.emitSignal(active, nm::ActiveInterface, "StateChanged", "uu", {c.FinalState, c.Reason});
        ASSERT_TRUE(WaitForEvents(2));
        EXPECT_EQ(events, QStringList({"async 2 0 Connecting device", c.LastEvent}));
        // Hanging up also clears the way for the next case, which takes the first active
        // connection as its own.
        EXPECT_EQ(dialUp.HangUp(), 0u);
    }
}

TEST_F(NetworkManagerRasTest, ProfileDeletedAfterTheListingIsNotDialled)
{
    const QString profile = nm.addProfile("Mobile", "gsm", "stored-user");
    TDialUp dialUp;
    ASSERT_EQ(dialUp.Entries(), QStringList{"Mobile"});
    // The dialer listed its entries when it was built and still knows Mobile. The deletion is
    // noticed when the dial parameters are read, so the failure comes through OnError, not
    // OnNotConnected, and nothing is activated.
    nm.call(profile, nm::ConnectionInterface, "Delete");
    Record(dialUp);
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry("Mobile");
    EXPECT_EQ(dialUp.Dial(), RasErrorCannotFindPhonebookEntry);
    EXPECT_EQ(events, QStringList{"error 623 GetEntryDialParams failed"});
    EXPECT_TRUE(nm.activeConnections().isEmpty());
}

TEST_F(NetworkManagerRasTest, ServiceThatDoesNotAnswerIsAClearErrorNotAHang)
{
    nm.addProfile("Mobile", "gsm");
    // The mock sleeps for 3 s, ten times the 300 ms allowed for an answer. Finishing within 2500
    // ms therefore proves that the dialer gave up instead of waiting for the reply.
    nm.addMethod(nm::SettingsPath, nm::SettingsInterface, "ListConnections", "", "ao", "time.sleep(3)\nret = []");
    UseNetworkManager({300, 5000});
    QElapsedTimer clock;
    clock.start();
    TDialUp dialUp;
    // Unlike an absent service, a silent one does not make the constructor throw; the dialer just
    // counts as not installed.
    EXPECT_FALSE(dialUp.Installed());
    EXPECT_LT(clock.elapsed(), 2500);
    EXPECT_EQ(dialUp.StatusText(0, RasErrorRequestTimeout), "The dial-up service did not answer in time.");
}

TEST_F(NetworkManagerRasTest, ConnectionCheckDialsAndClosesThroughNetworkManager)
{
    nm.addProfile("Mobile", "gsm", "stored-user");
    // A reference to settings shared by the whole process, hence the reset at the end of the test.
    TConnectionSettings& settings = ConnectionSettings();
    settings.AutoDial = true;
    settings.DialEntry = "Mobile";
    settings.DialUser = "stored-user";
    QStringList questions;
    // Answers yes to every question. Two are expected in all: one before dialling and one before
    // closing.
    SetDialQuestion([&questions](const QString& question) {
        questions << question;
        return true;
    });
    FinalizeConnectionCheck();
    AutoDialConnect(nullptr, false);
    // The check remembers that it opened the connection itself, and the disconnect below then
    // closes it.
    EXPECT_TRUE(DialedByProgram());
    EXPECT_EQ(nm.activeConnections().size(), 1);
    AutoDialDisconnect(false);
    EXPECT_TRUE(nm.activeConnections().isEmpty());
    EXPECT_EQ(questions.size(), 2);
    // The handler refers to the local list of questions, so it must be removed before that list
    // goes out of scope.
    SetDialQuestion({});
    settings.ResetToDefaults();
}

}  // namespace
