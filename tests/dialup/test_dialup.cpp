// The dial-up component against the fake dial-up service.
#include "dialup/DialUp.h"
#include "tests/support/FakeRas.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Every test gets a fresh fake service holding the entries Office and Home, installed before the
// test body builds a TDialUp, because creation itself already needs the service.
class DialUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = &InstallFakeRas();
        fake->AddEntries({"Office", "Home"});
    }
    void TearDown() override { InstallNoRas(); }

    // Every event the component raised, in order, as text.
    void Record(TDialUp& dialUp)
    {
        // The handlers append to the fixture's own list, so a test that builds several components
        // in a loop has to clear it between rounds. OnEntryGet and OnAsyncEvent are not recorded
        // here; tests that need them assign their own.
        dialUp.OnDialing = [this](TDialUp*) { events << "dialing"; };
        dialUp.OnConnect = [this](TDialUp*) { events << "connect"; };
        // The number is filled in before the text, so a percent sign followed by a digit inside
        // the service's text is not taken for a place to fill. A typical line is "notconnected 623
        // The phone-book entry does not exist."
        dialUp.OnNotConnected = [this](TDialUp*, int code, const QString& text) {
            events << QStringLiteral("notconnected %1 %2").arg(code).arg(text);
        };
        dialUp.OnError = [this](TDialUp*, int code, const QString& text) {
            events << QStringLiteral("error %1 %2").arg(code).arg(text);
        };
    }

    // Points at the fake now in force. A test that calls InstallFakeRas again must reassign it, or
    // its later expectations would look at the earlier fake.
    TFakeRas* fake = nullptr;
    QStringList events;
};

TEST_F(DialUpTest, WithoutServiceCreationFailsNamingTheEntryPoint)
{
    // Undoes what SetUp installed; the component has to be created after this for the failure to
    // show.
    InstallNoRas();
    try {
        TDialUp dialUp;
        FAIL() << "created without a dial-up service";
    } catch (const ERasProcNotFound& e) {
        EXPECT_EQ(e.Message(), "Function RasEnumEntriesA not found!");
    }
}

TEST_F(DialUpTest, MissingEntryPointFailsTheOperationThatNeedsIt)
{
    // With just the dialling function missing, creation and the setters still work, and the
    // failure is put off until Dial reaches for it.
    fake->Missing.insert("RasDialA");
    TDialUp dialUp;
    dialUp.SetEntry("Office");
    dialUp.SetDialMode(dmSync);
    // The inner catch checks the message and then rethrows, so that EXPECT_THROW still sees the
    // exception and its type.
    EXPECT_THROW(
        {
            try {
                dialUp.Dial();
            } catch (const ERasProcNotFound& e) {
                EXPECT_STREQ(e.what(), "Function RasDialA not found!");
                throw;
            }
        },
        ERasProcNotFound);
}

TEST_F(DialUpTest, PhoneBookIsListedInOrderWithOneEventPerEntry)
{
    QStringList seen;
    TDialUp dialUp;
    // Assigned after creation, so it sees just the listing made by the GetEntries call below. That
    // seen equals Entries() also shows that a new listing replaces the old one instead of adding
    // to it.
    dialUp.OnEntryGet = [&seen](TDialUp*, const QString& name) { seen << name; };
    EXPECT_EQ(dialUp.GetEntries(), 0u);
    EXPECT_EQ(dialUp.Entries(), QStringList({"Office", "Home"}));
    EXPECT_EQ(seen, dialUp.Entries());
    EXPECT_TRUE(dialUp.Installed());
    EXPECT_TRUE(dialUp.DUNA().isEmpty());
    // Background dialling is the default, which is why the tests of blocking dials first set
    // dmSync.
    EXPECT_EQ(dialUp.DialMode(), dmAsync);
    EXPECT_EQ(dialUp.Language(), English);
}

TEST_F(DialUpTest, PhoneBookSizesAtAndAroundTheRoomOfTheList)
{
    struct Case {
        int Entries;
        std::uint32_t Result;
        bool Installed;
    };
    // The list has room for 100 entries. An empty phone book is a success that still counts as not
    // installed, 100 entries just fit, and 101 fail as a whole: the list is then empty, not cut to
    // the first 100.
    for (const Case& c : {Case{0, 0, false}, Case{100, 0, true}, Case{101, RasErrorBufferTooSmall, false}}) {
        SCOPED_TRACE(c.Entries);
        fake = &InstallFakeRas();
        for (int i = 0; i < c.Entries; ++i)
            fake->AddEntries({QStringLiteral("Entry %1").arg(i)});
        TDialUp dialUp;
        // Asked before GetEntries, so the answer comes from the listing made during creation. The
        // phone book must therefore be filled before the component is built.
        EXPECT_EQ(dialUp.Installed(), c.Installed);
        EXPECT_EQ(dialUp.GetEntries(), c.Result);
        EXPECT_EQ(dialUp.Entries().size(), c.Result == 0 ? c.Entries : 0);
    }
}

TEST_F(DialUpTest, StatusTexts)
{
    struct Case {
        int State;
        TLanguage Language;
        const char* Text;
    };
    // The rows cover texts that are easily mixed up: 5 and 19 differ in one word, and 6, 10 and 12
    // share one Portuguese text. States without a name, such as 22 and -1, give an empty text.
    const Case cases[] = {
        {8192, Czech, "Spojeno"},
        {5, English, "Start authenticating"},
        {19, English, "Start authentication"},
        {0, Czech, "Otevírá se port"},
        {5, Czech, "Začínají se ověřovat uživatelské informace"},
        {4098, Czech, "Zpeětné volání zvoleno uživatelem"},
        {6, Portuguese, "Autenticaçao: enviando"},
        {10, Portuguese, "Autenticaçao: enviando"},
        {12, Portuguese, "Autenticaçao: enviando"},
        {4099, Portuguese, "Senha inválida"},
        {8193, English, "Disconnected"},
        {22, English, ""},
        {22, Czech, ""},
        {-1, Portuguese, ""},
    };
    TDialUp dialUp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.State);
        dialUp.SetLanguage(c.Language);
        EXPECT_EQ(dialUp.StatusText(c.State, 0), QString::fromUtf8(c.Text));
    }
}

TEST_F(DialUpTest, EveryNamedStateHasATextInEachLanguage)
{
    // Together with 0 to 21 added below, these make 28 states, each asked for in three languages.
    std::vector<int> states{4096, 4097, 4098, 4099, 8192, 8193};
    for (int state = 0; state <= 21; ++state)
        states.push_back(state);
    TDialUp dialUp;
    for (TLanguage language : {English, Czech, Portuguese}) {
        dialUp.SetLanguage(language);
        for (int state : states)
            EXPECT_FALSE(dialUp.StatusText(state, 0).isEmpty()) << state << " in language " << language;
    }
}

TEST_F(DialUpTest, AnErrorGivesTheServiceTextInEveryLanguageCutToAHundred)
{
    TDialUp dialUp;
    for (TLanguage language : {English, Czech, Portuguese}) {
        dialUp.SetLanguage(language);
        // A nonzero error outranks the state: 8192 alone would read as connected, but with an
        // error the service's text is given, untranslated whatever the language.
        EXPECT_EQ(dialUp.StatusText(8192, RasErrorCannotFindPhonebookEntry), "The phone-book entry does not exist.");
        EXPECT_EQ(dialUp.StatusText(3, 777), FakeErrorText(777).left(100));
    }
    // Guards the check above: if the fake's text were 100 characters or shorter, cutting it would
    // change nothing and the limit would go untested.
    EXPECT_GT(FakeErrorText(777).size(), 100);
}

TEST_F(DialUpTest, BlockingDialReplacesTheCredentialsAndKeepsTheRest)
{
    struct Case {
        QString User;
        QString Password;
        QString SentUser;
        QString SentPassword;
    };
    const QString longPassword(300, QLatin1Char('p'));
    // User name and password are each cut to 256 characters, so 300 go in and 256 are sent.
    const Case cases[] = {
        {"alice", "secret", "alice", "secret"},
        {"", "", "", ""},  // empty clears the stored values for this dial
        {QString(300, 'u'), longPassword, QString(256, 'u'), longPassword.left(256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.User.size());
        // A new fake for each round keeps the count of dials at one and leaves no connection open
        // from the round before.
        fake = &InstallFakeRas();
        fake->AddEntries({"Office"});
        TDialUp dialUp;
        Record(dialUp);
        dialUp.SetDialMode(dmSync);
        dialUp.SetEntry("Office");
        dialUp.SetUsername(c.User);
        dialUp.SetPassword(c.Password);
        EXPECT_EQ(dialUp.Dial(), 0u);
        EXPECT_EQ(events, QStringList({"dialing", "connect"}));
        ASSERT_EQ(fake->Dials.size(), 1u);
        EXPECT_EQ(fake->Dials[0].EntryName, "Office");
        EXPECT_EQ(fake->Dials[0].UserName, c.SentUser);
        EXPECT_EQ(fake->Dials[0].Password, c.SentPassword);
        // The test never sets a number, so it must have come from the entry's stored parameters,
        // with just the credentials replaced.
        EXPECT_EQ(fake->Dials[0].PhoneNumber, "555-0100");
        EXPECT_TRUE(dialUp.IsConnected());
        events.clear();
    }
}

TEST_F(DialUpTest, FailedBlockingDialHangsUpItsHalfOpenConnectionFirst)
{
    // The dial fails yet leaves a connection behind, which the component has to hang up itself.
    fake->Outcomes["Office"] = {RasNetworkManagerReasonBase + 10, true, {}};
    TDialUp dialUp;
    Record(dialUp);
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry("Office");
    // Replaces the handler set by Record, so it must be assigned after that call.
    dialUp.OnNotConnected = [&](TDialUp*, int code, const QString& text) {
        // By now the half-open connection is gone, not merely asked to go.
        EXPECT_FALSE(dialUp.IsConnected());
        events << QStringLiteral("notconnected %1 %2").arg(code).arg(text);
    };
    const std::uint32_t error = dialUp.Dial();
    EXPECT_EQ(error, RasNetworkManagerReasonBase + 10);
    EXPECT_EQ(fake->HangUps.size(), 1u);
    // A hung-up line stays known for PollsAfterHangUp status queries; one more is needed to see it
    // gone.
    EXPECT_GE(fake->StatusCalls, fake->PollsAfterHangUp + 1);
    EXPECT_EQ(events, QStringList({"dialing", QStringLiteral("notconnected %1 %2")
                                                  .arg(error)
                                                  .arg(FakeErrorText(error).left(100))}));
}

TEST_F(DialUpTest, EntryThatCannotBeReadIsNotDialled)
{
    const QString longName(300, QLatin1Char('n'));
    for (const QString& entry : {QString("Nowhere"), longName}) {
        TDialUp dialUp;
        Record(dialUp);
        dialUp.SetDialMode(dmSync);
        dialUp.SetEntry(entry);
        EXPECT_EQ(dialUp.Dial(), RasErrorCannotFindPhonebookEntry);
        // The failure comes while the entry's parameters are being read, before OnDialing, so no
        // "dialing" is recorded and OnError is raised instead of OnNotConnected.
        EXPECT_EQ(events, QStringList({"error 623 GetEntryDialParams failed"}));
        EXPECT_TRUE(fake->Dials.empty());
        events.clear();
    }
}

TEST_F(DialUpTest, LongEntryNamesAreCarriedWhole)
{
    // Longer than the 256 characters at which user names and passwords are cut; an entry name must
    // not be shortened, or another entry or none would be dialled.
    const QString longName(300, QLatin1Char('n'));
    fake->AddEntries({longName});
    TDialUp dialUp;
    EXPECT_EQ(dialUp.Entries().last(), longName);
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry(longName);
    EXPECT_EQ(dialUp.Dial(), 0u);
    ASSERT_EQ(fake->Dials.size(), 1u);
    EXPECT_EQ(fake->Dials[0].EntryName, longName);
}

TEST_F(DialUpTest, EntryVanishingBeforeTheDialIsAClearFailure)
{
    // Runs after the parameters were read but before the service dials. The same error 623
    // therefore arrives after "dialing" and through OnNotConnected, unlike for an entry that was
    // never there.
    fake->BeforeDial = [this] { fake->Entries.clear(); };
    TDialUp dialUp;
    Record(dialUp);
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry("Office");
    EXPECT_EQ(dialUp.Dial(), RasErrorCannotFindPhonebookEntry);
    EXPECT_EQ(events, QStringList({"dialing", "notconnected 623 The phone-book entry does not exist."}));
    EXPECT_FALSE(dialUp.IsConnected());
}

TEST_F(DialUpTest, EachDialHangsUpTheComponentsPreviousConnection)
{
    TDialUp dialUp;
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry("Office");
    EXPECT_EQ(dialUp.HangUp(), 0u);  // nothing of its own yet: nothing asked of the service
    EXPECT_TRUE(fake->HangUps.empty());
    ASSERT_EQ(dialUp.Dial(), 0u);
    const HRASCONN first = fake->Connections.at(0).Handle;
    ASSERT_EQ(dialUp.Dial(), 0u);
    // The second dial hangs up the first handle on its own, with no call to HangUp in between.
    EXPECT_EQ(fake->HangUps, std::vector<HRASCONN>{first});
    EXPECT_FALSE(fake->IsActive(first));
    EXPECT_EQ(fake->Connections.size(), 1u);
}

TEST_F(DialUpTest, HangUpLetsTheWindowWorkWhileItWaitsForTheLineToGo)
{
    fake->PollsAfterHangUp = 20;
    TDialUp dialUp;
    dialUp.SetDialMode(dmSync);
    dialUp.SetEntry("Office");
    ASSERT_EQ(dialUp.Dial(), 0u);
    const HRASCONN line = fake->Connections.at(0).Handle;
    bool windowWorked = false;
    // A zero timer fires when events are processed, and nothing but HangUp can do that here. If
    // HangUp merely slept between its 20 polls, the flag would stay false.
    QTimer::singleShot(0, [&] { windowWorked = fake->IsActive(line); });
    EXPECT_EQ(dialUp.HangUp(), 0u);
    EXPECT_TRUE(windowWorked);  // ran while the hung-up line was still known
    EXPECT_TRUE(fake->Connections.empty());
}

TEST_F(DialUpTest, ActiveConnectionsAndHangUpAll)
{
    TDialUp dialUp;
    EXPECT_FALSE(dialUp.IsConnected());
    dialUp.HangUpAll();
    EXPECT_TRUE(fake->HangUps.empty());

    // Neither connection was dialled by this component. IsConnected and HangUpAll look at all the
    // service's connections, whereas HangUp deals with the component's own.
    const HRASCONN a = fake->AddConnection("Office");
    const HRASCONN b = fake->AddConnection("Elsewhere");
    EXPECT_TRUE(dialUp.IsConnected());
    dialUp.HangUpAll();
    EXPECT_EQ(fake->HangUps, (std::vector<HRASCONN>{a, b}));
    EXPECT_FALSE(dialUp.IsConnected());
}

TEST_F(DialUpTest, MoreThanAHundredConnectionsCountAsNotConnected)
{
    // One more than the hundred that can be listed: the query then yields nothing, so HangUpAll
    // finds no line to hang up.
    for (int i = 0; i < 101; ++i)
        fake->AddConnection(QStringLiteral("Line %1").arg(i));
    TDialUp dialUp;
    EXPECT_FALSE(dialUp.IsConnected());
    dialUp.HangUpAll();
    EXPECT_TRUE(fake->HangUps.empty());
}

TEST_F(DialUpTest, BackgroundNotificationsFromAnotherThreadArriveInOrderAndNoneIsLost)
{
    TFakeDialOutcome outcome;
    // The states cycle through 0 to 21, and the two added afterwards bring the total to 202, with
    // "connected" at index 200. Repeated states make a lost or swapped notification show up in the
    // comparison below.
    for (int i = 0; i < 200; ++i)
        outcome.Notifications.push_back({i % 22, 0});
    outcome.Notifications.push_back({RASCS_Connected, 0});
    outcome.Notifications.push_back({RASCS_Disconnected, RasErrorCannotFindPhonebookEntry});
    fake->Outcomes["Office"] = outcome;

    TDialUp dialUp;
    Record(dialUp);
    dialUp.SetLanguage(Czech);
    std::vector<std::tuple<int, int, QString>> received;
    dialUp.OnAsyncEvent = [&](TDialUp* sender, int state, int error, const QString& text) {
        EXPECT_EQ(sender, &dialUp);
        received.emplace_back(state, error, text);
    };
    dialUp.SetEntry("Office");
    EXPECT_EQ(dialUp.Dial(), 0u);

    const QDeadlineTimer deadline(20000);
    // The waiting must process events, since the notifications are delivered through this thread's
    // event loop. The deadline turns a lost notification into a failure instead of an endless
    // wait.
    while (received.size() < outcome.Notifications.size() && !deadline.hasExpired())
        QTest::qWait(5);
    fake->WaitForNotifier();
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(received.size(), outcome.Notifications.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        const auto& [state, error] = outcome.Notifications[i];
        EXPECT_EQ(std::get<0>(received[i]), state);
        EXPECT_EQ(std::get<1>(received[i]), int(error));
        EXPECT_EQ(std::get<2>(received[i]), dialUp.StatusText(state, error));
    }
    EXPECT_EQ(std::get<2>(received[200]), "Spojeno");
    // Reaching "connected" in the background raises no OnConnect.
    EXPECT_EQ(events, QStringList({"dialing"}));
}

TEST_F(DialUpTest, BackgroundDialThatCannotStartRaisesOnError)
{
    fake->Outcomes["Office"] = {RasErrorRequestTimeout, false, {}};
    TDialUp dialUp;
    Record(dialUp);
    dialUp.SetEntry("Office");
    EXPECT_EQ(dialUp.Dial(), RasErrorRequestTimeout);
    // In background mode a dial that fails to start is reported through OnError, where a blocking
    // dial would raise OnNotConnected.
    EXPECT_EQ(events, QStringList({"dialing", "error 638 The dial-up service did not answer in time."}));
}

TEST_F(DialUpTest, DestroyingTheComponentReleasesAWaitingNotifier)
{
    TFakeDialOutcome outcome;
    outcome.Notifications = {{0, 0}, {2, 0}, {5, 0}, {RASCS_Connected, 0}};
    fake->Outcomes["Office"] = outcome;
    {
        TDialUp dialUp;
        dialUp.SetEntry("Office");
        dialUp.OnAsyncEvent = [](TDialUp*, int, int, const QString&) {};
        ASSERT_EQ(dialUp.Dial(), 0u);
        // A plain sleep, not qWait: events must stay unprocessed so that the notifier is still
        // blocked when the component is destroyed at the end of this block.
        QThread::msleep(100);  // the notifier now waits on an untaken notification
    }
    fake->WaitForNotifier();  // returns: the notifier dropped the rest
    QTest::qWait(10);         // and no timer of the dead component fires
}

}  // namespace
