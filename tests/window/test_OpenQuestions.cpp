// The window's questions are dialogs that the event loop runs under: the answer comes
// once, when the user gives it (here a while after the question, from a timer), or as
// none when the question is dismissed, its dialog deleted, or the questions go; a click
// after that reaches nobody.
#include "window/OpenQuestions.h"
#include "window/uDisconnectMessage.h"
#include "window/uInputString.h"
#include "tests/support/DialogHelpers.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Every answer a question got, in order.
struct TAnswers {
    QStringList got;
    TAnswerTo<QString> Record()
    {
        return [this](const QString& answer) { got.append(answer); };
    }
};

void AskName(TOpenQuestions& questions, QWidget* parent, TAnswerTo<QString> answer)
{
    AskInputString(questions, parent, "Login to \"host\"...", "Username needed for login:", false, std::move(answer));
}

QWidget* UpPrompt()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->inherits("TfrmInputString") ? modal : nullptr;
}

TEST(OpenQuestions, AnsweredLaterWhileTheLoopRuns)
{
    TOpenQuestions questions;
    TAnswers answers;
    // Something else keeps happening while the question is up.
    int ticks = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&ticks] { ++ticks; });
    other.start(10);
    AskName(questions, nullptr, answers.Record());  // returns at once
    EXPECT_TRUE(answers.got.isEmpty());
    EXPECT_EQ(questions.Count(), 1);
    int ticksWhenAnswered = -1;
    QTimer::singleShot(400, [&] {
        QWidget* prompt = UpPrompt();
        ASSERT_NE(prompt, nullptr);
        ticksWhenAnswered = ticks;
        QTest::keyClicks(Child<QLineEdit>(prompt, "edtAnswer"), "alice");
        Child<QPushButton>(prompt, "BitBtn1")->click();
    });
    ASSERT_TRUE(WaitFor([&] { return !answers.got.isEmpty(); }));
    EXPECT_GT(ticksWhenAnswered, 5);
    QTest::qWait(50);
    EXPECT_EQ(answers.got, QStringList{"alice"});
    EXPECT_EQ(questions.Count(), 0);
    EXPECT_EQ(UpPrompt(), nullptr);
}

// Each way a question can end without the user's answer: none, once, and nothing after.
TEST(OpenQuestions, EndedQuestionsAnswerNoneOnceAndLateClicksReachNobody)
{
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<TOpenQuestions>& questions, std::unique_ptr<QWidget>& parent)> end;
    };
    const Case cases[] = {
        {"dismissed", [](auto& questions, auto&) { questions->DismissAll(); }},
        {"its parent deleted", [](auto&, auto& parent) { parent.reset(); }},
        {"the questions gone", [](auto& questions, auto&) { questions.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto questions = std::make_unique<TOpenQuestions>();
        auto parent = std::make_unique<QWidget>();
        parent->show();
        TAnswers answers;
        AskName(*questions, parent.get(), answers.Record());
        ASSERT_TRUE(WaitFor([] { return UpPrompt() != nullptr; }));
        QPointer<QWidget> prompt = UpPrompt();
        QTest::keyClicks(Child<QLineEdit>(prompt, "edtAnswer"), "typed, but not sent");
        c.end(questions, parent);
        EXPECT_EQ(answers.got, QStringList{QString()});
        // The user clicks OK on what was still on the screen: nothing more comes.
        if (prompt)
            Child<QPushButton>(prompt, "BitBtn1")->click();
        ASSERT_TRUE(WaitFor([&] { return prompt.isNull(); }));
        EXPECT_EQ(answers.got, QStringList{QString()});
        if (questions)
            EXPECT_EQ(questions->Count(), 0);
    }
}

// An answer may ask the next question at once (a refused password asks again), and
// several questions may be up together; dismissing ends all of them in order.
TEST(OpenQuestions, AnAnswerMayAskTheNextAndDismissEndsAll)
{
    TOpenQuestions questions;
    QStringList got;
    AskName(questions, nullptr, [&](const QString& first) {
        got.append("first: " + first);
        AskReconnectWithDialog(questions, nullptr, [&](const std::optional<int>& attempts) {
            got.append(attempts ? QString("retry %1").arg(*attempts) : QString("no retry"));
        });
    });
    const TModalAnswer name = AnswerNextModal("TfrmInputString", [](QWidget* prompt) {
        QTest::keyClicks(Child<QLineEdit>(prompt, "edtAnswer"), "bob");
        QTest::keyClick(Child<QLineEdit>(prompt, "edtAnswer"), Qt::Key_Return);
    });
    ASSERT_TRUE(WaitFor([&] { return questions.Count() == 1 && got.size() == 1; }));
    ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
    EXPECT_TRUE(QApplication::activeModalWidget()->inherits("TfrmDisconnectMessage"));
    AskName(questions, nullptr, [&](const QString& third) { got.append("third: " + third); });
    EXPECT_EQ(questions.Count(), 2);
    questions.DismissAll();
    EXPECT_EQ(got, (QStringList{"first: bob", "no retry", "third: "}));
    EXPECT_EQ(questions.Count(), 0);
}

}  // namespace
