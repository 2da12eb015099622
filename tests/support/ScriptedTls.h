// The server side of TLS for the scripted FTP server: a certificate made when the first
// TLS step runs (EC P-256, self-signed), a context whose connections can resume each
// other's sessions (as a server that requires session reuse on data connections does)
// and one that remembers nothing, so that no connection can resume there.
//
// The connections are non-blocking sockets driven by poll with a time limit, like the
// rest of the scripted server: nothing waits longer than the step allows.
#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

class ScriptedTlsContext {
public:
    ScriptedTlsContext();
    ~ScriptedTlsContext();
    ScriptedTlsContext(const ScriptedTlsContext&) = delete;
    ScriptedTlsContext& operator=(const ScriptedTlsContext&) = delete;

    // Empty when the context is usable, otherwise what went wrong.
    std::string error() const { return error_; }
    ssl_ctx_st* resuming() const { return resuming_; }
    ssl_ctx_st* forgetful() const { return forgetful_; }

private:
    ssl_ctx_st* resuming_ = nullptr;
    ssl_ctx_st* forgetful_ = nullptr;
    std::string error_;
};

// Waits on the socket for the events asked within the time left; false when the time is
// up or the server stops.
using ScriptedWait = std::function<bool(int fd, short events)>;

// One TLS connection on an accepted socket, which it makes non-blocking.
class ScriptedTlsConnection {
public:
    ScriptedTlsConnection(ssl_ctx_st* context, int fd);
    ~ScriptedTlsConnection();
    ScriptedTlsConnection(const ScriptedTlsConnection&) = delete;
    ScriptedTlsConnection& operator=(const ScriptedTlsConnection&) = delete;

    // "" when the handshake succeeded, otherwise why not.
    std::string accept(const ScriptedWait& wait);
    bool resumed() const;
    // Bytes read (> 0), 0 when the peer closed (with or without close_notify), -1 on an
    // error or timeout with the reason in *why.
    long read(char* buffer, int size, const ScriptedWait& wait, std::string* why);
    // "" when everything went out.
    std::string write(const QByteArray& bytes, const ScriptedWait& wait);
    // Sends close_notify (without waiting for the peer's).
    void shutdown();
    // TLS 1.3: new session tickets, sent at once; "" when they went out.
    std::string sendTickets(int count, const ScriptedWait& wait);
    // The record that would carry the bytes, encrypted but not sent: for a test that
    // sends only part of it. The connection is of no use afterwards.
    QByteArray sealWithoutSending(const QByteArray& bytes);
    int fd() const { return fd_; }

private:
    ssl_st* ssl_ = nullptr;
    int fd_;
};
