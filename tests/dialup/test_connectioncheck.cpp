// The automatic dialling check against the fake dial-up service: when it asks, what the
// answers do, the events around the dial, and what it offers to hang up at the end.
#include "dialup/ConnectionCheck.h"
#include "dialup/DialUp.h"
#include "support/ConnectionSettings.h"
#include "tests/support/FakeRas.h"
#include "tests/support/OfficeDialling.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// Records the registered events it receives, and whether a dial had happened by then.
class TNotifyWindow : public QObject {
public:
    // Refers to the fixture's pointer, not to the object behind it, so the count comes from the
    // fake installed when an event arrives.
    explicit TNotifyWindow(TFakeRas*& fake) : fake_(fake) {}
    QStringList Seen;

protected:
    // The number of dials is taken at the moment of delivery. "starts after 0 dials" followed by
    // "ends after 1 dials" therefore proves that the dial happened between the two events.
    void customEvent(QEvent* event) override
    {
        const QString when = QStringLiteral(" after %1 dials").arg(fake_->Dials.size());
        if (event->type() == HLV4_DialingStarts())
            Seen << "starts" + when;
        else if (event->type() == HLV4_DialingEnds())
            Seen << "ends" + when;
        else
            Seen << QStringLiteral("other %1").arg(event->type());
    }

private:
    TFakeRas*& fake_;
};

// The entry name here has to match the DialEntry set in SetUp, as the tests compare the whole
// text.
const QString kConnectQuestion =
    QStringLiteral("You are not connected to the Internet.\r\rDo you want to connect to \"Office\" ?");
const QString kCloseQuestion = QStringLiteral("Do you want to close the connection to \"Office\" ?");

class ConnectionCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = &StartOfficeDialling();
        Answer(true);
    }
    void TearDown() override { EndOfficeDialling(); }

    // Replaces the previous answer but keeps the questions recorded so far; a test that wants to
    // count anew clears the list itself.
    void Answer(bool yes)
    {
        SetDialQuestion([this, yes](const QString& question) {
            questions << question;
            return yes;
        });
    }

    TFakeRas* fake = nullptr;
    QStringList questions;
};

TEST_F(ConnectionCheckTest, EventTypesAreRegisteredOnceInOrder)
{
    // A braced list is evaluated from left to right, so the four functions are called in exactly
    // this order.
    const std::vector<QEvent::Type> types{HLV4_DialingStarts(), HLV4_DialingEnds(), HLV4_ShowProgress(),
                                          HLV4_HideProgress()};
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_GE(types[i], QEvent::User);
        if (i > 0) {
            EXPECT_EQ(types[i], types[i - 1] - 1);  // Qt hands them out downwards
        }
    }
    // A second call must return the number already registered, or senders and receivers would
    // compare different types.
    EXPECT_EQ(HLV4_DialingStarts(), types[0]);
}

TEST_F(ConnectionCheckTest, NothingIsAskedOrDialledWhenTheCheckDoesNotApply)
{
    struct Case {
        const char* Name;
        std::function<void()> Arrange;
    };
    const Case cases[] = {
        {"automatic dialling off", [] { ConnectionSettings().AutoDial = false; }},
        {"a connection to another entry is up", [this] { fake->AddConnection("Home"); }},
        {"empty phone book", [this] { fake->Entries.clear(); }},
        {"no dial-up service", [this] {
             InstallNoRas();
             // InstallNoRas has replaced the fake, so the pointer is cleared and the check of the
             // dial list below is skipped.
             fake = nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FinalizeConnectionCheck();
        // Each round needs a new fake, because the cases empty its phone book, add connections or
        // remove the service altogether.
        fake = &InstallFakeRas();
        fake->AddEntries({"Office"});
        questions.clear();
        c.Arrange();
        TNotifyWindow window(fake);
        EXPECT_NO_THROW(AutoDialConnect(&window, false));
        EXPECT_TRUE(questions.isEmpty());
        EXPECT_TRUE(window.Seen.isEmpty());
        if (fake) {
            EXPECT_TRUE(fake->Dials.empty());
        }
        EXPECT_FALSE(DialedByProgram());
    }
}

TEST_F(ConnectionCheckTest, NoDialUpServiceLeavesTheDialerOutUnseen)
{
    FinalizeConnectionCheck();
    InstallNoRas();
    // A missing service shows as a null dialer and not as an exception, and hanging up at the end
    // has to cope with that.
    EXPECT_EQ(AutoDialer(), nullptr);
    EXPECT_NO_THROW(AutoDialDisconnect(false));
}

TEST_F(ConnectionCheckTest, YesDialsTheEntryBetweenTheTwoEvents)
{
    TNotifyWindow window(fake);
    AutoDialConnect(&window, false);
    EXPECT_EQ(questions, QStringList{kConnectQuestion});
    EXPECT_EQ(window.Seen, QStringList({"starts after 0 dials", "ends after 1 dials"}));
    ASSERT_EQ(fake->Dials.size(), 1u);
    EXPECT_EQ(fake->Dials[0].EntryName, "Office");
    EXPECT_EQ(fake->Dials[0].UserName, "alice");
    EXPECT_EQ(fake->Dials[0].Password, "secret");
    // In synchronous mode the dial call returns with its outcome, which is why the "ends" event
    // can follow within the same AutoDialConnect call.
    EXPECT_EQ(AutoDialer()->DialMode(), dmSync);
    EXPECT_TRUE(DialedByProgram());
}

TEST_F(ConnectionCheckTest, SilentDialsWithoutAskingAndWithoutAWindow)
{
    // Without a window there is nobody to send the two events to, and the dial must still go
    // through.
    AutoDialConnect(nullptr, true);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(fake->Dials.size(), 1u);
    EXPECT_TRUE(DialedByProgram());
}

TEST_F(ConnectionCheckTest, NoEndsQuietlyWithoutEventsOrDial)
{
    Answer(false);
    TNotifyWindow window(fake);
    EXPECT_NO_THROW(AutoDialConnect(&window, false));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(window.Seen.isEmpty());
    EXPECT_TRUE(fake->Dials.empty());
    EXPECT_FALSE(DialedByProgram());
}

TEST_F(ConnectionCheckTest, DialWithoutConnectionIsAnErrorNamingTheEntry)
{
    fake->Outcomes["Office"] = {RasNetworkManagerReasonBase + 10, true, {}};
    TNotifyWindow window(fake);
    try {
        AutoDialConnect(&window, false);
        FAIL() << "no error";
    } catch (const EDialUpError& e) {
        EXPECT_EQ(e.Message(), "Unable to connect to \"Office\".");
    }
    // The "ends" event arrives although the call throws, so a window that reacted to "starts" can
    // return to its normal state after a failure too.
    EXPECT_EQ(window.Seen, QStringList({"starts after 0 dials", "ends after 1 dials"}));
    EXPECT_FALSE(DialedByProgram());
    EXPECT_TRUE(fake->Connections.empty());  // the half-open line was hung up
}

TEST_F(ConnectionCheckTest, EntryMissingFromThePhoneBookIsTheSameClearError)
{
    // A name of 300 characters must appear in the message uncut. As it is not in the phone book,
    // the error comes before any dial is tried.
    ConnectionSettings().DialEntry = QString(300, QLatin1Char('x'));
    try {
        AutoDialConnect(nullptr, true);
        FAIL() << "no error";
    } catch (const EDialUpError& e) {
        EXPECT_EQ(e.Message(), "Unable to connect to \"" + QString(300, QLatin1Char('x')) + "\".");
    }
    EXPECT_TRUE(fake->Dials.empty());
}

TEST_F(ConnectionCheckTest, DisconnectOffersOnlyWhatTheProgramDialled)
{
    fake->AddConnection("Home");  // up before the program started
    AutoDialDisconnect(false);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(fake->HangUps.empty());
}

TEST_F(ConnectionCheckTest, DisconnectAnswers)
{
    struct Case {
        const char* Name;
        bool Silent;
        bool Yes;
        int Questions;
        std::size_t HungUp;
    };
    // Two lines are up in each round: "Office", dialled by the program, and "Other". Saying yes
    // closes one and leaves one, saying no leaves both, and silent mode closes both without a
    // question.
    const Case cases[] = {
        {"yes hangs up our own line only", false, true, 1, 1},
        {"no keeps everything", false, false, 1, 0},
        {"silent hangs up every line", true, true, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FinalizeConnectionCheck();
        fake = &InstallFakeRas();
        fake->AddEntries({"Office"});
        // The dial itself has to be confirmed first, whatever the round's own answer to the
        // closing question will be.
        Answer(true);
        AutoDialConnect(nullptr, false);
        ASSERT_TRUE(DialedByProgram());
        fake->AddConnection("Other");
        // Forgets the question asked before dialling, so the count below covers only the one about
        // closing.
        questions.clear();
        Answer(c.Yes);
        AutoDialDisconnect(c.Silent);
        EXPECT_EQ(questions.size(), c.Questions);
        if (c.Questions) {
            EXPECT_EQ(questions[0], kCloseQuestion);
        }
        EXPECT_EQ(fake->HangUps.size(), c.HungUp);
        EXPECT_EQ(fake->Connections.size(), 2 - c.HungUp);
    }
}

TEST_F(ConnectionCheckTest, DialedByProgramLastsTheRunButOnlyALiveLineIsOffered)
{
    AutoDialConnect(nullptr, false);
    ASSERT_TRUE(DialedByProgram());
    // Hung up by other means: the mark stays, yet there is nothing to offer.
    AutoDialer()->HangUpAll();
    EXPECT_TRUE(DialedByProgram());
    questions.clear();
    AutoDialDisconnect(false);
    EXPECT_TRUE(questions.isEmpty());
    // A connection to another entry is up now: the question still names the dialled entry.
    fake->AddConnection("Home");
    AutoDialDisconnect(false);
    EXPECT_EQ(questions, QStringList{kCloseQuestion});
}

// A host that gave no way of asking gets no dial: the check never opens a window itself.
TEST_F(ConnectionCheckTest, WithoutAQuestionNothingIsDialledOrHungUp)
{
    // With an empty function a call that is not silent counts as not confirmed, both for dialling
    // and for hanging up.
    SetDialQuestion({});
    AutoDialConnect(nullptr, false);
    EXPECT_TRUE(fake->Dials.empty());
    EXPECT_FALSE(DialedByProgram());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    Answer(true);
    AutoDialConnect(nullptr, false);
    ASSERT_TRUE(DialedByProgram());
    SetDialQuestion({});
    AutoDialDisconnect(false);
    // The line dialled above stays up, since nobody could be asked about closing it.
    EXPECT_EQ(fake->Connections.size(), 1u);
}

}  // namespace
