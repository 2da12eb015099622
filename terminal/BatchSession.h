// The batch mode's face of the Send-To session: the same session as the window
// (TSendSession) without a window. The session log goes to standard error; questions
// (user name, password, an existing target, a broken connection, dialling) go to the
// terminal, and without one they get the answer that changes nothing.
#pragma once

#include "session/SendSession.h"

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
// its place.
struct TQuestionTerminal {
    std::function<bool()> Available;
    std::function<std::optional<QString>(const QString& question, bool echo)> Ask;
    static TQuestionTerminal Controlling();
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
    void SetTrustedCertificates(QStringList fingerprints) { trustedCertificates_ = std::move(fingerprints); }

private:
    bool Begin(TBatchResult& result);
    QString AskLogin(const TLoginQuestion& question);
    TOverwriteDecision AskOverwrite(const TExistingTarget& target);
    TIdentityAnswer AskIdentity(const TServerIdentity& identity);
    std::optional<int> ReconnectDuringRun(int failedAttempts);
    bool AskYesNo(const QString& question);

    QString profilePath_;
    QStringList files_;
    TSendSession session_;
    std::unique_ptr<TConsoleSessionLog> log_;
    std::vector<std::unique_ptr<TConnectionLog>> connectionLogs_;  // the further connections'
    // Several connections: the progress line shows the whole run, not one file.
    bool runLine_ = false;
    TQuestionTerminal terminal_ = TQuestionTerminal::Controlling();
    QStringList trustedCertificates_;
};
