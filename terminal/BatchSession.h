// The batch mode's face of the Send-To session: the same session as the window
// (TSendSession) without a window. The session log goes to standard error; questions
// (user name, password, an existing target, a broken connection, dialling) go to the
// terminal, and without one they get the answer that changes nothing.
#pragma once

#include "session/SendSession.h"
#include "terminal/IdentityRule.h"
#include "terminal/TerminalPrompt.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TConsoleSessionLog;
class TConnectionLog;

enum class TOnExists { Ask, Overwrite, Resume, Skip };

// The word of --on-exists, or nullopt for an unknown word.
std::optional<TOnExists> OnExistsFromWord(const QString& word);
// The decision the run starts with: Ask still asks, the others hold for every file.
TOverwriteDecision DecisionForOnExists(TOnExists onExists);

struct TBatchFileResult {
    QString argument;  // as given on the command line
    bool stored = false;
    QString problem;   // why not, when not stored
};

struct TBatchResult {
    QString sessionProblem;  // the login or the default folder failed: nothing was sent
    QList<TBatchFileResult> files;
    bool AllStored() const;
};

// Where the batch mode's questions go: the controlling terminal, or what a test puts in
// its place. A question returns at once; its answer (the line typed, or nullopt when
// none came) comes through the function given with it, once.
struct TQuestionTerminal {
    using TAsk = std::function<void(const QString& question, bool echo, TAnswerTo<std::optional<QString>> answer)>;
    using TAskAtOnce = std::function<std::optional<QString>(const QString& question, bool echo)>;

    TQuestionTerminal(std::function<bool()> available, TAsk ask, std::function<void()> dismissAll, TAskAtOnce askAtOnce);
    // A terminal whose answers are there at once (what a test types in advance).
    TQuestionTerminal(std::function<bool()> available, TAskAtOnce answerAtOnce);
    // The process's controlling terminal, or another one by its device (a pseudo-terminal).
    static TQuestionTerminal Controlling(const QString& device = ControllingTerminal);

    std::function<bool()> Available;
    TAsk Ask;
    // The questions still open end, each answered nullopt.
    std::function<void()> DismissAll;
    // For the dialling question, which the dial-up check takes inside its own call.
    TAskAtOnce AskAtOnce;
};

class TBatchSession : public QObject {
    Q_OBJECT
public:
    TBatchSession(const QString& profilePath, const QStringList& files, TOnExists onExists);
    ~TBatchSession() override;

    TBatchResult Run();
    TSendSession& Session() { return session_; }
    void SetTerminal(TQuestionTerminal terminal) { terminal_ = std::move(terminal); }
    // Fingerprints of --trust-certificate (in the form NormalizeFingerprint gives).
    void SetTrustedCertificates(QStringList fingerprints) { trusted_.certificates = std::move(fingerprints); }
    // Fingerprints of --trust-host-key (in the form NormalizeHostKeyFingerprint gives).
    void SetTrustedHostKeys(QStringList fingerprints) { trusted_.hostKeys = std::move(fingerprints); }

private:
    TTask<> Send(TBatchResult& result);
    TTask<bool> Begin(TBatchResult& result);
    void AskLogin(const TLoginQuestion& question, TAnswerTo<QString> answer);
    void AskOverwrite(const TExistingTarget& target, TAnswerTo<TOverwriteDecision> answer);
    void AskOverwriteLetter(const QString& name, TAnswerTo<TOverwriteDecision> answer);
    void AskIdentity(const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer);
    std::optional<int> ReconnectDuringRun(int failedAttempts);
    void AskYesNo(const QString& question, TAnswerTo<bool> answer);
    // Ends the questions open on the terminal, each answered with what changes nothing;
    // meanwhile a question without an answer says nothing of a terminal that closed.
    void DismissQuestions();

    QString profilePath_;
    QStringList files_;
    TSendSession session_;
    std::unique_ptr<TConsoleSessionLog> log_;
    std::vector<std::unique_ptr<TConnectionLog>> connectionLogs_;  // the further connections'
    // Several connections: the progress line shows the whole run, not one file.
    bool runLine_ = false;
    TQuestionTerminal terminal_ = TQuestionTerminal::Controlling();
    TSessionPhase questionsPhase_ = TSessionPhase::Idle;  // when the questions were last looked at
    bool dismissing_ = false;
    TGivenFingerprints trusted_;
};
