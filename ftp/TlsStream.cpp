/*
 * Runs TLS client streams over sockets that are already connected, and lets data connections
 * resume the control connection's session. A context owns the OpenSSL settings and the sessions
 * kept so far; each stream takes its own SSL object from it and, before its handshake, either
 * registers as the control connection or is given a session to offer. New sessions come back
 * through a callback while OpenSSL processes incoming records. The callback reaches the context by
 * plain pointer, so the context must outlive its streams. Failing OpenSSL calls go through
 * Classify, which turns them into a TTlsResult and, for errors, a text.
 */
#include "ftp/TlsStream.h"

#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Takes the oldest error of this thread's queue and discards the rest, so that a later failure is
// not blamed on them. An empty text means the queue was empty, which Classify relies on to
// recognise a plain socket error.
QString LastOpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    const char* reason = ERR_reason_error_string(code);
    return reason ? QString::fromLatin1(reason) : QString::fromLatin1(ERR_error_string(code, nullptr));
}

QString NameText(const X509_NAME* name)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // The flags convert the name to UTF-8; without the MSB escape, "é" stays two UTF-8 bytes
    // instead of becoming "\C3\A9".
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before the BIO is freed.
    QString text = QString::fromUtf8(data, static_cast<int>(size));
    BIO_free(bio);
    return text;
}

QString TimeText(const ASN1_TIME* time)
{
    BIO* bio = BIO_new(BIO_s_mem());
    ASN1_TIME_print(bio, time);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QString text = QString::fromLatin1(data, static_cast<int>(size));
    BIO_free(bio);
    return text;
}

// The bytes 0x0A 0xFF become "0A:FF".
QString HexPairs(const unsigned char* bytes, unsigned int count)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), count).toHex(':').toUpper());
}

} // namespace

// ---- The context --------------------------------------------------------------------------

TTlsClientContext::TTlsClientContext()
{
    // OpenSSL writes to its sockets with write(), not send(MSG_NOSIGNAL): a peer that
    // hung up must give an error, not end the program with SIGPIPE.
    static const bool pipeIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)pipeIgnored;
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_)
        return;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SetMaxVersion(TTlsMaxVersion::Tls13);
    // Although the handshake never fails over the certificate, the chain is still checked against
    // these roots, and PeerCertificate reads the verdict.
    SSL_CTX_set_default_verify_paths(ctx_);
    // The handshake goes on whatever the certificate is: the engine decides afterwards,
    // with the user, before anything else is sent.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION);
    // The socket layer hands the rest of a buffer again after "would block".
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Client caching must be on for the callback to be called; with no internal store, the
    // context's own list is the only place that keeps sessions.
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx_, &TTlsClientContext::NewSession);
    SSL_CTX_set_app_data(ctx_, this);
}

TTlsClientContext::~TTlsClientContext()
{
    Forget();
    if (ctx_)
        SSL_CTX_free(ctx_);
}

// Affects only streams created afterwards, because SSL_new copies the limit.
void TTlsClientContext::SetMaxVersion(TTlsMaxVersion version)
{
    if (ctx_)
        SSL_CTX_set_max_proto_version(ctx_, version == TTlsMaxVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);
}

void TTlsClientContext::SetControlConnection(ssl_st* ssl)
{
    // Comes first because it also clears control_; it drops the previous control connection's
    // sessions, so none is offered on behalf of the new one.
    Forget();
    control_ = ssl;
}

// Each list entry and lastHandedOut_ hold a reference of their own. A TLS 1.2 session can be in
// both places and is then rightly freed twice.
void TTlsClientContext::Forget()
{
    for (SSL_SESSION* session : sessions_)
        SSL_SESSION_free(session);
    sessions_.clear();
    if (lastHandedOut_)
        SSL_SESSION_free(lastHandedOut_);
    lastHandedOut_ = nullptr;
    control_ = nullptr;
}

// Offers the newest session. A TLS 1.3 session leaves the list, its reference moving to
// lastHandedOut_; a TLS 1.2 one stays for reuse. With tickets A and B and no new ones arriving,
// successive connections get B, A, then A again, since an empty list falls back to the last one.
void TTlsClientContext::ResumeOn(ssl_st* ssl)
{
    if (!sessions_.empty()) {
        SSL_SESSION* session = sessions_.back();
        const bool once = SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION;
        if (once)
            sessions_.pop_back();
        if (lastHandedOut_ && lastHandedOut_ != session)
            SSL_SESSION_free(lastHandedOut_);
        if (!once && lastHandedOut_ != session)
            SSL_SESSION_up_ref(session);  // held both in the list and as the last one
        lastHandedOut_ = session;
    }
    if (lastHandedOut_)
        SSL_set_session(ssl, lastHandedOut_);
}

// Sessions come after the handshake (TLS 1.3 sends tickets later, often two): the ones
// of the current control connection, and those of its data connections (each resumes the
// control connection's session, and its tickets continue that session), are kept for
// the next data connections. vsftpd's tickets are good for one use each, and it gives
// two on the control connection: without those of the data connections the third data
// connection could resume nothing.
int TTlsClientContext::NewSession(ssl_st* ssl, ssl_session_st* session)
{
    constexpr std::size_t kKept = 8;
    auto* self = static_cast<TTlsClientContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // Returning 0 leaves the reference with OpenSSL, which releases it.
    if (!self || !self->control_ || !SSL_SESSION_is_resumable(session))
        return 0;
    if (SSL_SESSION_get_protocol_version(session) < TLS1_3_VERSION) {
        // TLS 1.2: one session serves every connection; the newest replaces the rest.
        for (SSL_SESSION* old : self->sessions_)
            SSL_SESSION_free(old);
        self->sessions_.clear();
    }
    self->sessions_.push_back(session);
    // A ninth session pushes out the oldest, at the front; ResumeOn takes from the back.
    while (self->sessions_.size() > kKept) {
        SSL_SESSION_free(self->sessions_.front());
        self->sessions_.pop_front();
    }
    return 1; // the reference is ours
}

// ---- One stream ---------------------------------------------------------------------------

TTlsStream::TTlsStream(TTlsClientContext& context, int fd, const QString& hostName, bool control)
{
    if (!context.Handle()) {
        error_ = QStringLiteral("TLS is not available");
        return;
    }
    ssl_ = SSL_new(context.Handle());
    if (!ssl_) {
        error_ = LastOpenSslError();
        return;
    }
    // The descriptor stays the caller's: freeing the SSL object does not close it.
    SSL_set_fd(ssl_, fd);
    SSL_set_connect_state(ssl_);
    const QByteArray host = hostName.trimmed().toUtf8();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    // Server name indication carries host names only, so an IP address is not sent and is matched
    // against the certificate's IP entries instead.
    if (QHostAddress(hostName.trimmed()).isNull()) {
        SSL_set_tlsext_host_name(ssl_, host.constData());
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl_, host.constData());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.constData());
    }
    if (control)
        context.SetControlConnection(ssl_);
    else
        context.ResumeOn(ssl_);
}

TTlsStream::~TTlsStream()
{
    if (ssl_)
        SSL_free(ssl_);
}

// Must directly follow the failed call: SSL_get_error looks at the thread's error queue as well as
// `ret`, which is why callers clear the queue and errno beforehand.
TTlsResult TTlsStream::Classify(int ret)
{
    const int error = SSL_get_error(ssl_, ret);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        return TTlsResult::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return TTlsResult::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return TTlsResult::Closed;
    case SSL_ERROR_SYSCALL: {
        // Saved at once, before another call can change it.
        const int saved = errno;
        const QString text = LastOpenSslError();
        if (text.isEmpty() && saved == 0) {
            error_ = QStringLiteral("the connection ended without the end of the TLS stream");
            return TTlsResult::Truncated;
        }
        error_ = text.isEmpty() ? QString::fromLocal8Bit(std::strerror(saved)) : text;
        return TTlsResult::Failed;
    }
    case SSL_ERROR_SSL: {
        // OpenSSL 3 reports a missing close_notify here rather than as a system error. Peeking
        // keeps the code queued for LastOpenSslError below.
        const unsigned long code = ERR_peek_error();
        if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            error_ = QStringLiteral("the connection ended without the end of the TLS stream");
            return TTlsResult::Truncated;
        }
        error_ = LastOpenSslError();
        if (error_.isEmpty())
            error_ = QStringLiteral("TLS protocol error");
        return TTlsResult::Failed;
    }
    default:
        error_ = LastOpenSslError();
        return TTlsResult::Failed;
    }
}

TTlsResult TTlsStream::Handshake()
{
    if (!ssl_)
        return TTlsResult::Failed;
    ERR_clear_error();
    errno = 0;
    const int ret = SSL_do_handshake(ssl_);
    if (ret == 1)
        return TTlsResult::Done;
    const TTlsResult result = Classify(ret);
    // A peer that hangs up in the middle of a handshake has failed it.
    return result == TTlsResult::Closed || result == TTlsResult::Truncated ? TTlsResult::Failed : result;
}

int TTlsStream::Read(void* buffer, int size, TTlsResult* result)
{
    ERR_clear_error();
    errno = 0;
    const int ret = SSL_read(ssl_, buffer, size);
    if (ret > 0) {
        *result = TTlsResult::Done;
        return ret;
    }
    *result = Classify(ret);
    return 0;
}

// May take fewer than `count` bytes; the caller sends the remainder. After WantRead or WantWrite
// the same data must be offered again.
int TTlsStream::Write(const void* data, int count, TTlsResult* result)
{
    ERR_clear_error();
    errno = 0;
    const int ret = SSL_write(ssl_, data, count);
    if (ret > 0) {
        *result = TTlsResult::Done;
        return ret;
    }
    *result = Classify(ret);
    return 0;
}

TTlsResult TTlsStream::Peek()
{
    char byte = 0;
    ERR_clear_error();
    errno = 0;
    const int ret = SSL_peek(ssl_, &byte, 1);
    return ret > 0 ? TTlsResult::Done : Classify(ret);
}

// Counts bytes OpenSSL has already taken from the socket, for which waiting on the socket would
// give no signal.
bool TTlsStream::Pending() const
{
    return ssl_ && SSL_has_pending(ssl_);
}

// True when nothing is left to do; false when close_notify could not be written yet and RetryClose
// must be called once the socket is writable.
bool TTlsStream::Close()
{
    if (!ssl_ || !SSL_is_init_finished(ssl_))
        return true;
    char scratch[16384];
    TTlsResult result = TTlsResult::Done;
    // Discards unread data, at most 64 reads of 16 KiB (1 MiB), and lets late session tickets
    // reach NewSession. It ends early when a read would block.
    for (int i = 0; i < 64 && result == TTlsResult::Done; ++i)
        Read(scratch, sizeof scratch, &result);
    if (result == TTlsResult::Failed || result == TTlsResult::Truncated)
        return true; // no close_notify after a broken stream
    return RetryClose();
}

bool TTlsStream::RetryClose()
{
    ERR_clear_error();
    errno = 0;
    const int ret = SSL_shutdown(ssl_);
    // Zero means our close_notify went out but the peer's has not arrived; it is not waited for.
    if (ret >= 0) {
        ERR_clear_error();
        return true;
    }
    const bool again = Classify(ret) == TTlsResult::WantWrite;
    ERR_clear_error();
    return !again;
}

QString TTlsStream::Protocol() const
{
    return ssl_ ? QString::fromLatin1(SSL_get_version(ssl_)) : QString();
}

QString TTlsStream::Cipher() const
{
    return ssl_ ? QString::fromLatin1(SSL_get_cipher_name(ssl_)) : QString();
}

bool TTlsStream::SessionReused() const
{
    return ssl_ && SSL_session_reused(ssl_) == 1;
}

TCertificateInfo TTlsStream::PeerCertificate() const
{
    TCertificateInfo info;
    X509* cert = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    // Checked first because OpenSSL's verify result is also X509_V_OK when no certificate was
    // presented.
    if (!cert) {
        info.Problem = QStringLiteral("the server sent no certificate");
        return info;
    }
    info.Subject = NameText(X509_get_subject_name(cert));
    info.Issuer = NameText(X509_get_issuer_name(cert));
    info.ValidFrom = TimeText(X509_get0_notBefore(cert));
    info.ValidUntil = TimeText(X509_get0_notAfter(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) == 1)
        info.Fingerprint = HexPairs(digest, length);
    // Covers the host name or IP address set in the constructor as well as the chain.
    const long verdict = SSL_get_verify_result(ssl_);
    info.Verified = verdict == X509_V_OK;
    if (!info.Verified)
        info.Problem = QString::fromLatin1(X509_verify_cert_error_string(verdict));
    return info;
}
