// The engine prompts answered by pressing their buttons.
#include "window/uInputString.h"
#include "window/uOverwritePrompt.h"
#include "window/OpenQuestions.h"
#include "tests/support/DialogHelpers.h"

#include <QGroupBox>
#include <QKeySequence>
#include <QSet>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Only the local side is filled in. The name contains a blank and differs from the path, so the
// texts checked in the overwrite test show that the prompt uses the name alone.
TExistingTarget ReportTarget()
{
    TExistingTarget target;
    target.local.argument = target.local.path = "/home/user/upload/report 2024.pdf";
    target.local.name = "report 2024.pdf";
    return target;
}

}  // namespace

TEST(InputPrompt, AnswersByButtonAndKey)
{
    struct Case {
        const char* name;
        bool password;
        QString typed;
        const char* closeWith;  // button name, "Return", "Escape" or "close box"
        QString expected;
    };
    // Only an answer made up entirely of blanks is emptied: "   " gives "", while " bob " keeps
    // its outer blanks. Every way of cancelling also gives "", even with "carol" typed, so a
    // caller comparing texts cannot tell a blank answer from a cancelled one.
    const Case cases[] = {
        {"name with OK", false, "alice", "BitBtn1", "alice"},
        {"name with Return", false, " bob ", "Return", " bob "},  // kept as typed
        {"blanks only", false, "   ", "BitBtn1", ""},
        {"cancel button", false, "carol", "BitBtn2", ""},
        {"escape", false, "carol", "Escape", ""},
        {"close box", false, "carol", "close box", ""},
        {"password", true, "s3cret", "BitBtn1", "s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString caption, question;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        bool startedEmpty = false;
        // The handler is set up before the question is asked. It copies what the dialog shows into
        // locals, which are compared after the answer, when the dialog may no longer exist.
        const TModalAnswer modal = AnswerNextModal("TfrmInputString", [&](QWidget* prompt) {
            caption = prompt->windowTitle();
            question = Child<QLabel>(prompt, "lblQuestion")->text();
            auto* answer = Child<QLineEdit>(prompt, "edtAnswer");
            startedEmpty = answer->text().isEmpty();
            echo = answer->echoMode();
            QTest::keyClicks(answer, c.typed);
            const QString closeWith = QString::fromLatin1(c.closeWith);
            if (closeWith == "Return")
                QTest::keyClick(answer, Qt::Key_Return);
            else if (closeWith == "Escape")
                QTest::keyClick(answer, Qt::Key_Escape);
            else if (closeWith == "close box")
                prompt->close();
            else
                Child<QPushButton>(prompt, c.closeWith)->click();
        });
        TOpenQuestions questions;
        const std::optional<QString> value = AwaitAnswer<QString>([&](TAnswerTo<QString> answer) {
            AskInputString(questions, nullptr, "Login to \"host\"...",
                           c.password ? "Password needed for login:" : "Username needed for login:", c.password, answer);
        });
        // An optional without a value is unequal to every text, so a question that never got its
        // answer fails here even in the cases that expect "".
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(caption, "Login to \"host\"...");
        EXPECT_TRUE(startedEmpty);
        EXPECT_EQ(echo, c.password ? QLineEdit::Password : QLineEdit::Normal);
    }
}

TEST(InputPrompt, PasswordShowsAsterisks)
{
    const TModalAnswer modal = AnswerNextModal("TfrmInputString", [&](QWidget* shown) {
        auto* edit = Child<QLineEdit>(shown, "edtAnswer");
        // The masking character is not a property of the edit but a hint of its style, given as a
        // character code. The edit is passed along because a style may answer differently for each
        // widget.
        EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*'));
        Child<QPushButton>(shown, "BitBtn2")->click();
    });
    TOpenQuestions questions;
    EXPECT_EQ(AwaitAnswer<QString>([&](TAnswerTo<QString> answer) { AskInputString(questions, nullptr, "c", "q", true, answer); }),
              QString());
}

// A question asked again carries the server's refusal above the prompt: both lines are
// shown whole, the dialog grows to hold them.
TEST(InputPrompt, ALongQuestionIsShownWhole)
{
    // The line feed makes two lines, and the first is long enough to put word wrapping to the test
    // as well.
    const QString question = "The server refused the password: 530 Authentication failed for this user on this server.\n"
                             "Password needed for login:";
    const TModalAnswer modal = AnswerNextModal("TfrmInputString", [&](QWidget* shown) {
        auto* label = Child<QLabel>(shown, "lblQuestion");
        EXPECT_EQ(label->text(), question);
        // Measures the height the text needs when wrapped at the label's actual width; 10000
        // merely leaves the height unlimited. A label lower than this would cut the question off.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, question);
        EXPECT_GE(label->height(), needed.height());
        EXPECT_TRUE(shown->rect().contains(label->geometry()));
        // A label that grew without moving the edit down would run underneath it, so the edit has
        // to start below the label's last row.
        EXPECT_GT(Child<QLineEdit>(shown, "edtAnswer")->geometry().top(), label->geometry().bottom());
        Child<QPushButton>(shown, "BitBtn2")->click();
    });
    TOpenQuestions questions;
    EXPECT_EQ(AwaitAnswer<QString>([&](TAnswerTo<QString> answer) { AskInputString(questions, nullptr, "c", question, true, answer); }),
              QString());
}

TEST(OverwritePrompt, DecisionByClosingButtonAndSelection)
{
    struct Case {
        const char* choice;     // radio button to click
        const char* closeWith;  // button name or "close box"
        TOverwriteDecision expected;
    };
    // BitBtn2 and Return take the selection as it is. BitBtn1 turns it into the "all" form, except
    // that cbxCancel stays a plain odCancel. BitBtn4 gives odCancelAll whatever is selected, and
    // BitBtn3, Escape and the close box give odCancel: cbxResume with Escape is odCancel, not
    // odResume.
    const Case cases[] = {
        {"cbxOverwrite", "BitBtn2", odOverwrite},   {"cbxResume", "BitBtn2", odResume},
        {"cbxCancel", "BitBtn2", odCancel},         {"cbxOverwrite", "BitBtn1", odOverwriteAll},
        {"cbxResume", "BitBtn1", odResumeAll},      {"cbxCancel", "BitBtn1", odCancel},
        {"cbxOverwrite", "BitBtn4", odCancelAll},   {"cbxResume", "BitBtn4", odCancelAll},
        {"cbxCancel", "BitBtn4", odCancelAll},      {"cbxOverwrite", "BitBtn3", odCancel},
        {"cbxResume", "BitBtn3", odCancel},         {"cbxResume", "close box", odCancel},
        {"cbxResume", "Escape", odCancel},          {"cbxResume", "Return", odResume},
        {nullptr, "BitBtn2", odOverwrite},          // the selection it opens with
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.choice ? c.choice : "none") + " + " + c.closeWith);
        QString title, overwriteText, resumeText, cancelText;
        const TModalAnswer modal = AnswerNextModal("TfrmOverwritePrompt", [&](QWidget* prompt) {
            title = Child<QGroupBox>(prompt, "gbxSelection")->title();
            overwriteText = Child<QRadioButton>(prompt, "cbxOverwrite")->text();
            resumeText = Child<QRadioButton>(prompt, "cbxResume")->text();
            cancelText = Child<QRadioButton>(prompt, "cbxCancel")->text();
            // Without a choice nothing is clicked, so the prompt answers with the selection it
            // opened with, which the last row expects to be odOverwrite.
            if (c.choice)
                QTest::mouseClick(Child<QRadioButton>(prompt, c.choice), Qt::LeftButton, {}, QPoint(8, 8));  // the indicator
            const QString closeWith = QString::fromLatin1(c.closeWith);
            // The keys go to the dialog itself, not to one of its buttons, so these rows test what
            // the prompt as a whole does with Escape and Return.
            if (closeWith == "close box")
                prompt->close();
            else if (closeWith == "Escape" || closeWith == "Return")
                QTest::keyClick(prompt, closeWith == "Escape" ? Qt::Key_Escape : Qt::Key_Return);
            else
                Child<QPushButton>(prompt, c.closeWith)->click();
        });
        TOpenQuestions questions;
        EXPECT_EQ(AwaitAnswer<TOverwriteDecision>([&](TAnswerTo<TOverwriteDecision> answer) {
                      AskOverwrite(questions, ReportTarget(), nullptr, answer);
                  }),
                  c.expected);
        EXPECT_EQ(title, "report 2024.pdf exists on target");
        EXPECT_EQ(overwriteText, "Overwrite report 2024.pdf");
        EXPECT_EQ(resumeText, "Resume broken transfer of report 2024.pdf");
        EXPECT_EQ(cancelText, "Cancel the transfer.");
    }
}

// Alt with a letter must reach one button only: All and Abort once shared Alt+A.
TEST(OverwritePrompt, MnemonicsAreUnique)
{
    // The prompt is built but never shown or asked through TOpenQuestions, as only the texts of
    // its buttons matter here.
    TfrmOverwritePrompt prompt;
    QSet<QKeySequence> seen;
    for (const QAbstractButton* button : prompt.findChildren<QAbstractButton*>()) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        // A text without a marked letter gives an empty sequence. Two such buttons would otherwise
        // count as sharing one.
        if (mnemonic.isEmpty())
            continue;
        EXPECT_FALSE(seen.contains(mnemonic)) << button->objectName().toStdString() << " "
                                              << mnemonic.toString().toStdString();
        seen.insert(mnemonic);
    }
    // The exact count also catches a mnemonic that got lost, which the check for duplicates alone
    // would let pass.
    EXPECT_EQ(seen.size(), 2);  // All and Abort
}

TEST(OverwritePrompt, AnswersAndWhetherToAskAgain)
{
    struct Case {
        TOverwriteDecision decision;
        const char* answer;
        bool asks;
    };
    // The plain and the "all" form of a decision give the same answer word and differ only in
    // whether the next existing target asks again: odResume and odResumeAll both say "Resume", but
    // only odResume asks.
    const Case cases[] = {
        {odCancel, "Cancel", true},         {odCancelAll, "Cancel", false},
        {odOverwrite, "Overwrite", true},   {odResume, "Resume", true},
        {odOverwriteAll, "Overwrite", false}, {odResumeAll, "Resume", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OverwriteAnswer(c.decision), c.answer);
        EXPECT_EQ(OverwriteDecisionAsks(c.decision), c.asks);
    }
    // This variable is shared, and the test reads it as earlier tests in the same process left it.
    // A test that changes it has to put it back.
    EXPECT_EQ(OverwriteDecision, odOverwrite);  // the first existing target always asks
}
