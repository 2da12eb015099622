// The "Opening FTP location..." splash: its text shown whole, and never over a question.
#include "window/CertificatePrompt.h"
#include "window/OpenQuestions.h"
#include "window/uDisconnectMessage.h"
#include "window/uInputString.h"
#include "window/uOverwritePrompt.h"
#include "window/uSendToSplash.h"
#include "tests/support/DialogHelpers.h"

#include <QLabel>
#include <QMessageBox>
#include <functional>
#include <gtest/gtest.h>

TEST(SendToSplash, TextIsShownWhole)
{
    ShowSplash();
    ASSERT_NE(SplashWindow(), nullptr);
    const auto* label = SplashWindow()->findChild<QLabel*>("lblOpening");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Opening FTP location...");
    EXPECT_LE(label->sizeHint().width(), label->width());
    EXPECT_LE(label->sizeHint().height(), label->height());
    EXPECT_TRUE(SplashWindow()->rect().contains(label->geometry())) << label->geometry().width();
    HideSplash();
}

// Each question that can come while the splash is up (the login's, the certificate's, a
// broken connection's, an existing target's, a message box) has the screen to itself;
// the splash is back once it is answered, until the first listing takes it down.
TEST(SendToSplash, StepsAsideWhileAQuestionIsUp)
{
    struct Case {
        const char* dialogClass;
        std::function<void(TOpenQuestions&, std::function<void()> answered)> ask;
    };
    const Case cases[] = {
        {"TfrmInputString", [](TOpenQuestions& questions, auto answered) {
             AskInputString(questions, nullptr, "Login to \"host\"...", "Password needed for login:", true,
                            [answered](const QString&) { answered(); });
         }},
        {"TCertificateDialog", [](TOpenQuestions& questions, auto answered) {
             AskIdentityWithDialog(questions, nullptr, TServerIdentity{}, [answered](TIdentityAnswer) { answered(); });
         }},
        {"TfrmDisconnectMessage", [](TOpenQuestions& questions, auto answered) {
             AskReconnectWithDialog(questions, nullptr, [answered](const std::optional<int>&) { answered(); });
         }},
        {"TfrmOverwritePrompt", [](TOpenQuestions& questions, auto answered) {
             TExistingTarget target;
             target.local.name = "report.pdf";
             AskOverwrite(questions, target, nullptr, [answered](TOverwriteDecision) { answered(); });
         }},
        {"QMessageBox", [](TOpenQuestions&, auto answered) {
             QMessageBox::warning(nullptr, "Send-To", "Do you want to abort the current process ?");
             answered();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialogClass);
        ShowSplash();
        ASSERT_TRUE(SplashWindow()->isVisible());
        bool splashVisibleDuringQuestion = true;
        const TModalAnswer answer = AnswerNextModal(c.dialogClass, [&](QWidget* question) {
            splashVisibleDuringQuestion = SplashWindow() && SplashWindow()->isVisible();
            question->close();
        });
        TOpenQuestions questions;
        bool answered = false;
        c.ask(questions, [&answered] { answered = true; });
        ASSERT_TRUE(WaitFor([&] { return answered; }));
        EXPECT_FALSE(splashVisibleDuringQuestion);
        EXPECT_TRUE(SplashShowing);
        ASSERT_NE(SplashWindow(), nullptr);
        EXPECT_TRUE(SplashWindow()->isVisible());  // back after the answer
        HideSplash();
    }
    // Once taken down it stays down, whatever is asked after.
    const TModalAnswer late = AnswerNextModal("QMessageBox", [](QWidget* question) { question->close(); });
    QMessageBox::information(nullptr, "Send-To", "done");
    EXPECT_EQ(SplashWindow(), nullptr);
    EXPECT_FALSE(SplashShowing);
}
