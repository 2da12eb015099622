#include "window/OpenQuestions.h"

#include <QDialog>

#include <algorithm>

TOpenQuestions::~TOpenQuestions()
{
    DismissAll();
}

void TOpenQuestions::Open(QDialog* dialog, std::function<void(std::optional<int> result)> finish)
{
    open_.append({dialog, dialog, std::move(finish)});
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) { Finish(dialog, result); });
    // A dialog deleted by someone else (its parent going) still answers, with none.
    connect(dialog, &QObject::destroyed, this, [this, dialog] { Finish(dialog, std::nullopt, true); });
    dialog->open();
}

void TOpenQuestions::Finish(QDialog* key, std::optional<int> result, bool destroyed)
{
    const auto found = std::find_if(open_.begin(), open_.end(), [key](const TQuestion& q) { return q.key == key; });
    if (found == open_.end())
        return;  // answered already
    // Off the list before the answer: the answer may ask the next question at once.
    const std::function<void(std::optional<int>)> finish = std::move(found->finish);
    // A dialog under destruction is no dialog any more: it is not touched.
    QDialog* dialog = destroyed ? nullptr : found->dialog.data();
    open_.erase(found);
    if (dialog) {
        disconnect(dialog, nullptr, this, nullptr);
        dialog->hide();
        dialog->deleteLater();
    }
    finish(result);
}

void TOpenQuestions::DismissAll()
{
    while (!open_.isEmpty())
        Finish(open_.first().key, std::nullopt);
}
