// The values that cross the seam between the send session and a protocol client: what a
// call asks for and what it came to. Nothing here knows a protocol.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

enum class TConnectionState {
    Disconnected,  // never connected, or the connection is gone
    Connecting,    // looking up the host, connecting
    LoggingIn,     // the connection stands: securing it, logging in, entering the folder
    Ready,         // logged in: verbs may be called
    Closing,       // QUIT (or its like) went out
};

// How a call ended. Failed and Refused both carry the problem in words, the server's own
// where it gave some ("553 Could not create file."), plain words where it gave none.
enum class TRemoteOutcome {
    Done,
    Refused,    // the server answered no; the connection stands
    Failed,     // the connection or the local side failed
    Cancelled,  // Abort came first
};

struct TRemoteResult {
    TRemoteOutcome outcome = TRemoteOutcome::Done;
    QString problem;  // empty when Done
    bool ok() const { return outcome == TRemoteOutcome::Done; }
};

// How much of an entry's time the server gave: a UNIX listing line with a time of day
// gives the minute, one with a year only the day, MLSD the second.
enum class TTimePrecision { None, Day, Minute, Second };

struct TRemoteEntry {
    QString name;
    bool folder = false;
    std::optional<qint64> size;
    QString modified;  // as the listing showed it; empty when it showed none
    // The same time as a value (invalid when there is none), and how much of it is known:
    // a face shows no more of it than the server gave.
    QDateTime modifiedAt;
    TTimePrecision precision = TTimePrecision::None;
    QString attributes;  // the permissions as listed ("drwxr-xr-x"), empty when none
    QString description;
};

struct TRemoteListing {
    TRemoteResult result;
    QList<TRemoteEntry> entries;
    // Every line was read and the server said the listing succeeded. Only a whole
    // listing may decide that a name is absent, and even then names the server hides
    // (such as those beginning with a dot on some servers) are not in it.
    bool whole = false;
    bool cutOff = false;  // longer than the client reads: what was read is here
    QString folder;  // the folder listed, as the server names it (what a face shows)
};

struct TNameFacts {
    enum class TState {
        Unknown,  // the server could not be asked, or did not say
        Absent,
        Exists,
    } state = TState::Unknown;
    std::optional<qint64> size;  // when it exists and the server told its size
    // Its modification time as the client's listing shows times, when the server told it
    // with the answer: what it holds now, which an older listing may not show.
    QString modified;
};

// What a store does with a target that exists. Keeping the target is the session's own
// decision (it then stores nothing).
enum class TOnExisting { Overwrite, Resume };

struct TStoreRequest {
    QString localPath;
    QString remoteName;  // in the current folder
    // What to do with a target that exists, decided before the call; nullopt: not
    // decided, so a target the client finds is asked about (TRemoteQuestions::Existing).
    std::optional<TOnExisting> onExisting;
    // An existing target does not matter (an overwrite was decided for every file): the
    // client spends nothing on finding out whether there is one.
    bool targetMatters = true;
    // What the session knows of the target (a probe's answer): Absent spares the client
    // a look of its own, Exists with a size spares it asking the size again.
    TNameFacts target;
    // Another store follows at once: a check of this file may ride with its commands
    // (the result then comes once that check is answered).
    bool moreFollow = false;
    // Sent again after its connection broke under it: a target no longer than the file
    // is this run's own part and is resumed where the protocol can resume (binary files),
    // anything else is overwritten; nobody is asked.
    bool resumeOwnPart = false;
};

// How the stored copy was checked against the local file.
enum class TStoreCheck {
    NotAsked,  // no check was asked for (Verify=None) or the server cannot make one
    Passed,    // size or checksum matches
    Differs,   // the server holds another size or checksum: the file is not stored right
    Refused,   // the server would not tell: the file is stored, unchecked
    Lost,      // the connection went before the check was answered: not verified
};

enum class TStoreOutcome { Stored, Skipped, Failed, Cancelled };

struct TStoreResult {
    TStoreOutcome outcome = TStoreOutcome::Failed;
    QString problem;  // in words, empty when stored and checked (or not asked)
    TStoreCheck check = TStoreCheck::NotAsked;
    QString checkText;  // how the check came out, in words
    bool resumed = false;            // the server's part was kept and the rest sent
    std::optional<qint64> existing;  // the target's size before the store, when known
    // The data command went out: the server may hold a part of the file written now.
    bool written = false;
    qint64 sent = 0;  // how far the file's data went, a resumed start included
};

// What the site's settings say of a connection that breaks: connect again, how many
// times, how long to wait before each attempt.
struct TRetrySettings {
    bool reconnect = true;
    int attempts = 3;
    int intervalSeconds = 15;
};

struct TRemoteCapabilities {
    bool resume = false;       // a store can go on from the target's size
    bool probeNames = false;   // whether names exist can be asked cheaply
    bool textMode = false;     // text files can be sent with the server's line ends
    bool keepTimes = false;    // the local modification time can be set on the copy
    bool verify = false;       // the stored copy can be checked (size or checksum)
    int connections = 1;       // how many may upload at once for this site
    QString security;          // how the connection is secured ("TLS", "SFTP"), empty: not at all
};

// The values are the message log's kinds (sent 0, error 1, exception 2, reply 3, status 4).
enum class TLogLineKind { Sent = 0, Error = 1, Exception = 2, Reply = 3, Status = 4 };

struct TRemoteLogLine {
    TLogLineKind kind = TLogLineKind::Status;
    QString text;  // may hold several lines (a multi-line reply arrives as one chunk)
};

// Who the server says it is, when that cannot be verified: a TLS certificate today, an SSH
// host key next. The face shows it and answers.
struct TServerIdentity {
    enum class TKind { Certificate, HostKey } kind = TKind::Certificate;
    QString host;
    quint16 port = 0;
    QString fingerprint;    // SHA-256, upper-case hexadecimal pairs joined by colons
    QString problem;        // why it does not verify
    // What the identity says of itself, in the order it is shown: ("Subject", ...),
    // ("Issuer", ...), ("Valid from", ...), ("Valid until", ...) for a certificate.
    QList<QPair<QString, QString>> facts;
    QString trustedBefore;  // the other fingerprint trusted for this host and port, if any
};

enum class TIdentityAnswer { Cancel, TrustOnce, TrustAlways };

enum class TLoginNeed { User, Password };

// A user name or password the login needs and has not got.
struct TLoginQuestion {
    TLoginNeed need = TLoginNeed::Password;
    QString host;
    QString user;     // the name the login goes on with (empty while it is the one asked for)
    QString refused;  // the server's words when it refused the answer given before, else empty
    // The words the question came with when they are not the program's own (an ssh prompt:
    // "Enter passphrase for key '...':"), else empty.
    QString prompt;
};

// What a login went on with, for the further connections of a run (kept in memory only).
struct TLoginAnswers {
    QString user;
    QString password;
};

// The answer to a question, given once: at once or later, from the event loop. A
// question's asker that is gone by then ignores it.
template <typename T>
using TAnswerTo = std::function<void(const T& answer)>;

// The questions a client may need answered. A question returns at once; its answer is a
// value that comes through the function given with it. An unset question gets the
// answer that changes nothing (no name, no password, Cancel).
struct TRemoteQuestions {
    // The value, or empty for none.
    std::function<void(const TLoginQuestion& question, TAnswerTo<QString> answer)> Login;
    std::function<void(const TServerIdentity& identity, TAnswerTo<TIdentityAnswer> answer)> Identity;
    // A target found only by the store itself, where the session had not decided (what
    // the server told of it: its size, its time where the protocol gives it): overwrite,
    // resume, or nullopt to keep it.
    std::function<void(const QString& name, const TNameFacts& target, TAnswerTo<std::optional<TOnExisting>> answer)>
        Existing;
    // The connection broke: connect again with this many attempts, or nullopt to give up.
    std::function<void(TAnswerTo<std::optional<int>> answer)> Reconnect;
    // Off line before a connection (automatic dialling on): dial (true) or connect
    // without. The question's lines are separated by bare carriage returns. Unset: no.
    std::function<void(const QString& question, TAnswerTo<bool> answer)> Dial;
};
