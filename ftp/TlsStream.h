// The client side of TLS over one non-blocking socket (OpenSSL 3). TMSocket drives it:
// the socket layer keeps its notification contract and only asks this class to shake
// hands, read, write and close; nothing here waits.
//
// One TTlsClientContext per engine holds the settings shared by its connections and the
// session the control connection was given, so that every data connection resumes it
// (servers that require session reuse refuse a data connection that does not).
#pragma once

#include "support/Fingerprint.h"

#include <QByteArray>
#include <QString>

#include <deque>

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

// What a server certificate says, as the user is shown it.
struct TCertificateInfo {
    QString Subject;
    QString Issuer;
    QString ValidFrom;
    QString ValidUntil;
    QString Fingerprint;  // SHA-256, upper-case hexadecimal pairs joined by colons
    QString Problem;      // why it does not verify; empty when it does
    bool Verified = false;
};


enum class TTlsResult {
    Done,       // the call did its work
    WantRead,   // it needs bytes from the peer first
    WantWrite,  // it needs the socket to take bytes first
    Closed,     // the peer ended the TLS stream properly (close_notify)
    Truncated,  // the connection ended without close_notify
    Failed,     // a protocol or certificate failure; ErrorText tells which
};

// The newest protocol a session may speak (the profile's TlsMaxVersion): 1.3 unless a
// broken server needs 1.2.
enum class TTlsMaxVersion { Tls12, Tls13 };

class TTlsClientContext {
public:
    TTlsClientContext();
    ~TTlsClientContext();
    TTlsClientContext(const TTlsClientContext&) = delete;
    TTlsClientContext& operator=(const TTlsClientContext&) = delete;

    ssl_ctx_st* Handle() const { return ctx_; }
    // For the connections made from here on.
    void SetMaxVersion(TTlsMaxVersion version);
    // A new control connection: the sessions of the old one are forgotten.
    void SetControlConnection(ssl_st* ssl);
    // Sets up a data connection to resume the control connection's session. Sessions come
    // only from the new-session callback, and only resumable ones: in TLS 1.3 the session
    // read right after the handshake cannot be resumed, the server's tickets (which come
    // later) can. TLS 1.3 tickets are handed out once each
    // while unused ones remain (servers with single-use tickets refuse a second use);
    // then the newest is used again, since a new session is refused by a server that
    // requires reuse.
    void ResumeOn(ssl_st* ssl);
    void Forget();

private:
    static int NewSession(ssl_st* ssl, ssl_session_st* session);
    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* control_ = nullptr;
    std::deque<ssl_session_st*> sessions_;  // unused, newest last
    ssl_session_st* lastHandedOut_ = nullptr;
};

class TTlsStream {
public:
    // `hostName` is checked against the certificate (a name or an address); a data
    // connection (not `control`) resumes the control connection's session.
    TTlsStream(TTlsClientContext& context, int fd, const QString& hostName, bool control);
    ~TTlsStream();
    TTlsStream(const TTlsStream&) = delete;
    TTlsStream& operator=(const TTlsStream&) = delete;

    TTlsResult Handshake();
    // Bytes read (> 0) with Done, otherwise 0 and why.
    int Read(void* buffer, int size, TTlsResult* result);
    int Write(const void* data, int count, TTlsResult* result);
    // Whether decrypted bytes are waiting (Done), the stream ended, or more is needed.
    TTlsResult Peek();
    bool Pending() const;
    // Sends close_notify and keeps the stream open for reading (the peer's close_notify
    // or the end of the stream); false while the socket cannot take it yet.
    bool SendCloseNotify() { return RetryClose(); }
    // Reads and drops what has arrived (tickets, a close_notify) and sends close_notify,
    // so that closing the socket afterwards does not reset the peer's unread data. False
    // when the socket could not take the close_notify yet: RetryClose once it is writable.
    bool Close();
    bool RetryClose();

    QString ErrorText() const { return error_; }
    QString Protocol() const;
    QString Cipher() const;
    bool SessionReused() const;
    TCertificateInfo PeerCertificate() const;

private:
    TTlsResult Classify(int ret);
    ssl_st* ssl_ = nullptr;
    QString error_;
};
