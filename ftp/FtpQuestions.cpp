// Questions to the host: the engine stops in a named state (TEngineQuestion), asks from
// the event loop, never from inside the socket handler that found the need, and the
// step that waited goes on with the answer, whenever it comes. Nothing the engine times
// runs while it waits (no command is out); the server may still end the connection, and
// that closes the question like an abort or a new connection does.
#include "ftp/Ftp.h"

#include "dialup/ConnectionCheck.h"

#include <QPointer>
#include <QTimer>

// What the engine has for a question of the login or the upload, and where the answer goes.
struct TMFtp::TInfoQuestion {
    TEngineQuestion question;
    TMFtpInfoNeeded need;
    QString (TMFtp::*current)() const;  // nullptr: nothing yet
    void (TMFtp::*store)(const QString&);
};

const TMFtp::TInfoQuestion* TMFtp::InfoQuestionFor(TEngineQuestion question)
{
    static constexpr TInfoQuestion kInfoQuestions[] = {
        {TEngineQuestion::Server, niServer, nullptr, &TMFtp::SetServer},
        {TEngineQuestion::User, niUsername, &TMFtp::Username, &TMFtp::SetUsername},
        {TEngineQuestion::Password, niPassword, &TMFtp::Password, &TMFtp::SetPassword},
        {TEngineQuestion::Account, niAccount, &TMFtp::Account, &TMFtp::SetAccount},
        {TEngineQuestion::ProxyUser, niUsername, &TMFtp::ProxyUsername, &TMFtp::SetProxyUsername},
        {TEngineQuestion::ProxyPassword, niPassword, &TMFtp::ProxyPassword, &TMFtp::SetProxyPassword},
        {TEngineQuestion::Existing, niOverwrite, nullptr, &TMFtp::SetExistingAnswer},
    };
    for (const TInfoQuestion& info : kInfoQuestions)
        if (info.question == question)
            return &info;
    return nullptr;
}

void TMFtp::AskHost(TEngineQuestion question, TLoginStep next)
{
    Q_ASSERT(Question == TEngineQuestion::None);
    SetQuestion(question);
    AfterAnswer = next;
    // No command is out while the host is asked: a reply now answers nothing.
    ReplyHandler = nullptr;
    ReplyTimer->stop();
    const quint64 ticket = ++QuestionTicket;
    QMetaObject::invokeMethod(this, [this, ticket] { PoseQuestion(ticket); }, Qt::QueuedConnection);
}

template <typename T>
TEngineAnswer<T> TMFtp::AnswerTo(quint64 ticket, bool (TMFtp::*answered)(quint64, const T&))
{
    return [engine = QPointer<TMFtp>(this), ticket, answered](const T& answer) {
        return engine && (engine.data()->*answered)(ticket, answer);
    };
}

void TMFtp::PoseQuestion(quint64 ticket)
{
    if (!QuestionOpen(ticket, Question))
        return;  // closed before it could be asked
    switch (Question) {
    case TEngineQuestion::Certificate:
        if (const TCertificatePrompt prompt = FCertificatePrompt)
            prompt(this, TCertificateQuestion{TlsPeerName, Port, FCertificate}, AnswerTo(ticket, &TMFtp::CertificateAnswered));
        else
            CertificateAnswered(ticket, TCertificateAnswer::Cancel);
        return;
    case TEngineQuestion::Reconnect:
        if (const TReconnectPrompt prompt = FReconnectPrompt) {
            prompt(this, AnswerTo(ticket, &TMFtp::ReconnectAnswered));
        } else {
            ErrorText = tr("The connection broke and nobody can be asked whether to connect again");
            ReconnectAnswered(ticket, TReconnectAnswer{});
        }
        return;
    case TEngineQuestion::Dial:
        if (const TDialPrompt prompt = FDialPrompt)
            prompt(this, DialQuestion, AnswerTo(ticket, &TMFtp::DialAnswered));
        else
            DialAnswered(ticket, false);
        return;
    default:
        break;
    }
    const TInfoQuestion* info = InfoQuestionFor(Question);
    Q_ASSERT(info);
    const QString current = info->current ? (this->*info->current)() : QString();
    if (const TMFtpInfoNeededEvent ask = OnFtpNeedInfo)
        ask(this, info->need, current, AnswerTo(ticket, &TMFtp::InfoAnswered));
    else
        InfoAnswered(ticket, current);
}

bool TMFtp::QuestionOpen(quint64 ticket, TEngineQuestion question) const
{
    return Question != TEngineQuestion::None && Question == question && ticket == QuestionTicket && AfterAnswer;
}

bool TMFtp::InfoAnswered(quint64 ticket, const QString& value)
{
    const TInfoQuestion* info = InfoQuestionFor(Question);
    if (!info || !QuestionOpen(ticket, Question))
        return false;
    (this->*info->store)(Question == TEngineQuestion::Server ? value.trimmed() : value);
    AnswerArrived();
    return true;
}

bool TMFtp::CertificateAnswered(quint64 ticket, const TCertificateAnswer& answer)
{
    if (!QuestionOpen(ticket, TEngineQuestion::Certificate))
        return false;
    CertificateAnswer = answer;
    AnswerArrived();
    return true;
}

bool TMFtp::ReconnectAnswered(quint64 ticket, const TReconnectAnswer& answer)
{
    if (!QuestionOpen(ticket, TEngineQuestion::Reconnect))
        return false;
    ReconnectAnswer = answer;
    AnswerArrived();
    return true;
}

bool TMFtp::DialAnswered(quint64 ticket, const bool& answer)
{
    if (!QuestionOpen(ticket, TEngineQuestion::Dial))
        return false;
    DialAnswer = answer;
    AnswerArrived();
    return true;
}

bool TMFtp::AskToDial(TLoginStep next)
{
    const std::optional<QString> question = DialOffer();
    if (!question)
        return false;
    DialQuestion = *question;
    DialAnswer = false;
    AskHost(TEngineQuestion::Dial, next);
    return true;
}

std::optional<QString> TMFtp::DialIfAnswered()
{
    if (!std::exchange(DialAnswer, false))
        return std::nullopt;
    try {
        DialConfiguredEntry(parent());
    } catch (const std::exception& failure) {
        return QString::fromLocal8Bit(failure.what());
    }
    return std::nullopt;
}

void TMFtp::AnswerArrived()
{
    const TLoginStep next = std::exchange(AfterAnswer, nullptr);
    SaidWhileAsked.clear();
    SetQuestion(TEngineQuestion::None);
    (this->*next)();
}

void TMFtp::CloseQuestion()
{
    AfterAnswer = nullptr;
    HeldWhileAsked.clear();
    SaidWhileAsked.clear();
    SetQuestion(TEngineQuestion::None);
}

void TMFtp::SetQuestion(TEngineQuestion next)
{
    if (Question == next)
        return;
    TraceStateChange("question", StateName(Question), StateName(next));
    Question = next;
}
