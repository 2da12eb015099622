// The window's dialling questions: the real message box, its buttons pressed as a user
// would, steering the automatic dialling check over the fake dial-up service.
#include "window/DialQuestionBox.h"
#include "dialup/ConnectionCheck.h"
#include "support/ConnectionSettings.h"
#include "tests/support/FakeRas.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Looks for the active modal message box from a zero timer and queues itself again until one is
// up. It has to be called before the code that opens the box, because that call blocks in the
// box's own event loop, where the timer then fires. The shownText string must outlive the click.
void PressWhenShown(QMessageBox::StandardButton button, QString* shownText)
{
    QTimer::singleShot(0, [button, shownText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            PressWhenShown(button, shownText);  // not up yet
            return;
        }
        *shownText = box->text();
        box->button(button)->click();
    });
}

TEST(DialQuestionBox, ButtonsAnswerTheQuestions)
{
    // Ends whatever check an earlier test left behind before the fake service and the settings go
    // in.
    FinalizeConnectionCheck();
    TFakeRas* fake = &InstallFakeRas();
    fake->AddEntries({"Office"});
    TConnectionSettings& settings = ConnectionSettings();
    settings.ResetToDefaults();
    settings.AutoDial = true;
    settings.DialEntry = "Office";
    SetDialQuestion(AskDialWithMessageBox);

    // Answering No leaves the fake's Dials empty.
    QString shown;
    PressWhenShown(QMessageBox::No, &shown);
    AutoDialConnect(nullptr, false);
    EXPECT_EQ(shown, "You are not connected to the Internet.\n\nDo you want to connect to \"Office\" ?");
    EXPECT_TRUE(fake->Dials.empty());

    // Yes dials once and marks the connection as the program's own, which the closing question
    // below builds on.
    PressWhenShown(QMessageBox::Yes, &shown);
    AutoDialConnect(nullptr, false);
    EXPECT_EQ(fake->Dials.size(), 1u);
    ASSERT_TRUE(DialedByProgram());

    // No keeps the connection, so the same question can be put again and answered Yes.
    PressWhenShown(QMessageBox::No, &shown);
    AutoDialDisconnect(false);
    EXPECT_EQ(shown, "Do you want to close the connection to \"Office\" ?");
    EXPECT_EQ(fake->Connections.size(), 1u);

    PressWhenShown(QMessageBox::Yes, &shown);
    AutoDialDisconnect(false);
    EXPECT_TRUE(fake->Connections.empty());

    // The check, the question, the service and the settings are process-wide, so they are put back
    // for the tests that follow.
    FinalizeConnectionCheck();
    SetDialQuestion({});
    InstallNoRas();
    settings.ResetToDefaults();
}

}  // namespace
