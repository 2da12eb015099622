// The questions the window has up. Each is a dialog shown window-modal over its parent
// with open(), never exec(): the event loop goes on (the other connections, the
// keep-alive, the progress) while the user thinks. Its answer goes to the asker once,
// from the dialog's finished signal; a question that is dismissed (the run cancelled, the
// window closed, the session ended) closes and gets the answer that changes nothing,
// and a click that comes after reaches nobody.
#pragma once

#include "remote/RemoteTypes.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QDialog;

class TOpenQuestions : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TOpenQuestions() override;

    // Shows dialog and hands answerOf(its result) to answer once it is finished, or none
    // when it is dismissed. The dialog is deleted after.
    template <typename T>
    void Ask(QDialog* dialog, std::function<T(int result)> answerOf, T none, TAnswerTo<T> answer)
    {
        Open(dialog, [answerOf = std::move(answerOf), none = std::move(none), answer = std::move(answer)](
                         std::optional<int> result) { answer(result ? answerOf(*result) : none); });
    }

    // Closes every question that is up, each answered with its none, in the order asked.
    void DismissAll();
    int Count() const { return static_cast<int>(open_.size()); }

private:
    // result: the dialog's, or nullopt when dismissed.
    void Open(QDialog* dialog, std::function<void(std::optional<int> result)> finish);
    void Finish(QDialog* key, std::optional<int> result, bool destroyed = false);

    struct TQuestion {
        QDialog* key;  // to find it, also while it is destroyed
        QPointer<QDialog> dialog;
        std::function<void(std::optional<int>)> finish;
    };
    QList<TQuestion> open_;
};
