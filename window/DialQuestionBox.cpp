/*
 * Puts a Yes/No question in a message box, either blocking until it is answered or handing the box
 * to the open questions. Both ways build the box and read the answer through the same helpers.
 */
#include "window/DialQuestionBox.h"

#include "window/OpenQuestions.h"

#include <QApplication>
#include <QMessageBox>

namespace {

QMessageBox* NewDialQuestionBox(const QString& question, QWidget* parent)
{
    // The question's line breaks are bare carriage returns, which a label does not break at.
    QString shown = question;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm"), shown,
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    return box;
}

bool SaidYes(const QMessageBox& box)
{
    // Without a clicked button standardButton gives NoButton, so a box closed unanswered counts as
    // No.
    return box.standardButton(box.clickedButton()) == QMessageBox::Yes;
}

}  // namespace

bool AskDialWithMessageBox(const QString& question)
{
    QMessageBox* box = NewDialQuestionBox(question, QApplication::activeWindow());
    box->exec();
    // The answer is read before the delete, because the clicked button belongs to the box.
    const bool yes = SaidYes(*box);
    delete box;
    return yes;
}

void AskDialWithDialog(TOpenQuestions& questions, QWidget* parent, const QString& question, TAnswerTo<bool> answer)
{
    QMessageBox* box = NewDialQuestionBox(question, parent);
    questions.Ask<bool>(box, [box](int) { return SaidYes(*box); }, false, std::move(answer));
}
