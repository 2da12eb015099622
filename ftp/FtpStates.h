// The named states of a session and of a transfer, and the trace of their changes
// (SKIFFER_TRACE=1 prints each change with a time stamp on standard error).
#pragma once

// Where the control connection stands.
enum class TSessionState {
    Disconnected,  // no control connection: before Connect, after the disconnection notice
    Connecting,    // name lookup and TCP connect
    LoggingIn,     // the server answered: greeting to login completion
    Ready,         // logged in
    Deciding,      // the connection broke: the reconnection question and the wait run;
                   // a closing noticed meanwhile is ignored
    Reconnecting,  // connecting and logging in again after a session that stood broke, then
                   // back to the folder until its listing is done; notifications are muted
                   // (a login that broke before it stood starts over as Connecting)
    Quitting,      // Quit was asked for (or the login was given up by Abort)
    QuitAnswered,  // the server accepted QUIT and should close the line now
    Destroying,    // the engine is being destroyed: nobody is told anything
};

// Where one transfer (a listing or an upload) stands. The transfer ends in one place
// (TMFtp::CompleteTransfer): when its data connection has closed and its final reply has
// come, whichever is last, or at once on a refusal.
enum class TTransferState {
    Idle,               // no transfer has run yet
    Type,               // TYPE sent
    Size,               // SIZE sent: does the target exist? (uploads)
    Asking,             // the host decides about an existing target (uploads)
    OpeningData,        // PASV or PORT sent
    Restarting,         // REST sent (resumed uploads)
    Commanded,          // LIST, STOR or APPE sent; the data connection is not up yet
    Receiving,          // listing data comes in
    Sending,            // upload data goes out
    WaitingForReply,    // the data side is over; the final reply has not come
    WaitingForDataEnd,  // the final reply came; the data side is not over
    Aborting,           // ABOR was sent; the next final reply ends the transfer
    Done,               // data connection closed and positive final reply seen
    Failed,             // ended by an error, a refusal or an abort
};

enum class TTransferKind { Listing, KeepAliveListing, Upload };

// What the engine waits for the host to answer. The question goes out from the event loop
// (never from inside the socket handler that found the need), the engine stops where it
// stands, and its answer (now or later) takes it on. The connection's end, an abort or a
// new connection closes the question: an answer that comes after is ignored.
enum class TEngineQuestion {
    None,
    Server,         // no server to connect to
    User,           // before USER
    Password,       // after 331
    Account,        // after 332 to PASS
    ProxyUser,      // the proxy's own login (SITE convention)
    ProxyPassword,
    Existing,       // the upload's target exists: overwrite, resume, append or skip
    Certificate,    // the server's certificate does not verify; its bytes wait unread
    Reconnect,      // the connection broke (the session is Deciding)
    Dial,           // off line before a connection: dial the configured entry or not
};

const char* StateName(TSessionState state);
const char* StateName(TTransferState state);
const char* KindName(TTransferKind kind);
const char* StateName(TEngineQuestion question);

// One line on standard error when tracing is on: time, what changed, from, to.
void TraceStateChange(const char* machine, const char* from, const char* to);
