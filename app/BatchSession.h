// The batch mode's run: the flow of the Send-To window with the same engine and no
// window. Log in with the profile, change into its default folder, upload the files
// one after the other, QUIT. Questions (user name, password, an existing target, a
// broken connection, dialling) go to the terminal; without one they get the answer
// that changes nothing.
#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>

class TCVNMFTP;
class TConsoleSessionLog;

enum class TOnExists { Ask, Overwrite, Resume, Skip };

// The word of --on-exists, or nullopt for an unknown word.
std::optional<TOnExists> OnExistsFromWord(const QString& word);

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

class TBatchSession : public QObject {
    Q_OBJECT
public:
    TBatchSession(const QString& profilePath, const QStringList& files, TOnExists onExists);
    ~TBatchSession() override;

    TBatchResult Run();

private:
    bool Login(TBatchResult& result);
    bool EnterDefaultFolder(TBatchResult& result);
    void UploadAll(TBatchResult& result);
    QSet<QString> ListExistingNames();
    void QuitSession();
    QString AnswerNeed(int need);
    QString AnswerOverwrite(const QString& name);
    // Runs the event loop until done() or the deadline; false at the deadline.
    bool WaitUntil(const std::function<bool()>& done, int deadlineMs);

    QString profilePath_;
    QStringList files_;
    TOnExists onExists_;
    std::optional<TOnExists> decisionForAll_;
    std::unique_ptr<TCVNMFTP> engine_;
    std::unique_ptr<TConsoleSessionLog> log_;
    QString defaultDirectory_;
    bool loggedIn_ = false;
    bool quitDone_ = false;
    QStringList errorsSeen_;  // error texts since the last step began
    bool skipped_ = false;    // the running upload was skipped at the existing-target question
    bool stored_ = false;     // the running upload completed (OnFileStored)
    QString skipReason_;
};
