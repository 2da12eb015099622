/*
 * Runs the server half of TLS on OpenSSL for tests that play an FTP server. One key and
 * certificate serve two contexts, and the context a connection is built on decides whether its
 * sessions can be resumed. accept() has to succeed before data, tickets or sealed records make
 * sense. Accepting, reading, writing and sending tickets share one pattern: try the OpenSSL call,
 * and when it would block, pass the wanted direction to the caller's wait and try again, so the
 * time limit lives in the wait. Failure texts are built from OpenSSL's per-thread error queue.
 */
#include "ScriptedTls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <poll.h>

namespace {

// Empties the error queue, oldest entry first, and appends each entry after a colon. With nothing
// queued the result is just `what`, so a failure text is never empty.
std::string OpenSslError(const char* what)
{
    std::string text = what;
    char buffer[256];
    while (const unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += std::string(": ") + buffer;
    }
    return text;
}

// A self-signed certificate for this run, valid from an hour ago for a day.
bool MakeCertificate(EVP_PKEY** key, X509** certificate)
{
    *key = EVP_EC_gen("P-256");
    *certificate = X509_new();
    if (!*key || !*certificate)
        return false;
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(*certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(*certificate), 1);
    // Both offsets are seconds from now: 3600 back and 86400 ahead, a span of 25 hours. The early
    // start leaves room for a peer whose clock is slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(*certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(*certificate), 86400);
    X509_NAME* name = X509_get_subject_name(*certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("scripted.test"), -1, -1, 0);
    // The issuer equals the subject and the signature below uses the certificate's own key, which
    // is what makes it self-signed. Signing comes last because it covers all the fields set before
    // it.
    X509_set_issuer_name(*certificate, name);
    X509_set_pubkey(*certificate, *key);
    return X509_sign(*certificate, *key, EVP_sha256()) > 0;
}

ssl_ctx_st* NewContext(EVP_PKEY* key, X509* certificate, bool resuming)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return nullptr;
    SSL_CTX_use_certificate(context, certificate);
    SSL_CTX_use_PrivateKey(context, key);
    static const unsigned char kSessionContext[] = "scripted-ftp";
    // OpenSSL resumes a session only under the same id context, so connections of one context can
    // share theirs. The length leaves out the terminating zero: 12 bytes.
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    if (resuming) {
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    } else {
        // Both settings are needed: without a cache a stateless ticket could still bring a session
        // back, as it carries the state itself.
        SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    }
    return context;
}

} // namespace

ScriptedTlsContext::ScriptedTlsContext()
{
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    if (MakeCertificate(&key, &certificate)) {
        resuming_ = NewContext(key, certificate, true);
        forgetful_ = NewContext(key, certificate, false);
    }
    if (!resuming_ || !forgetful_)
        error_ = OpenSslError("cannot set up TLS for the scripted server");
    // The contexts hold their own references to the key and certificate, so these are released on
    // success and failure alike; freeing null does nothing.
    EVP_PKEY_free(key);
    X509_free(certificate);
}

ScriptedTlsContext::~ScriptedTlsContext()
{
    SSL_CTX_free(resuming_);
    SSL_CTX_free(forgetful_);
}

ScriptedTlsConnection::ScriptedTlsConnection(ssl_ctx_st* context, int fd) : fd_(fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssl_ = SSL_new(context);
    // The socket is attached without passing ownership: SSL_free() leaves the descriptor open, and
    // whoever accepted it must close it.
    SSL_set_fd(ssl_, fd);
}

ScriptedTlsConnection::~ScriptedTlsConnection()
{
    SSL_free(ssl_);
}

std::string ScriptedTlsConnection::accept(const ScriptedWait& wait)
{
    for (;;) {
        // SSL_get_error() also looks at the error queue, so a stale entry from an earlier call
        // would make a plain "try again" look like a failure.
        ERR_clear_error();
        const int rc = SSL_accept(ssl_);
        if (rc == 1)
            return {};
        const int error = SSL_get_error(ssl_, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!wait(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                return "the client did not finish the TLS handshake in time";
            continue;
        }
        return OpenSslError("the TLS handshake failed");
    }
}

bool ScriptedTlsConnection::resumed() const
{
    return SSL_session_reused(ssl_) == 1;
}

long ScriptedTlsConnection::read(char* buffer, int size, const ScriptedWait& wait, std::string* why)
{
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(ssl_, buffer, size);
        if (n > 0)
            return n;
        const int error = SSL_get_error(ssl_, n);
        // A socket-level end with nothing queued counts as a close too. The queue is only peeked
        // at, which keeps its entries for the checks and the error text below.
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
            return 0;
        // A read can also need the socket writable, because TLS may have protocol messages of its
        // own to send, so the direction comes from the error and not from the method.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!wait(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
                *why = "nothing arrived in time";
                return -1;
            }
            continue;
        }
        // An end without close_notify is an end too (the test decides what it means).
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return 0;
        *why = OpenSslError("reading TLS failed");
        return -1;
    }
}

std::string ScriptedTlsConnection::write(const QByteArray& bytes, const ScriptedWait& wait)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        ERR_clear_error();
        // After a "try again" OpenSSL expects the same buffer and length; `done` has not moved
        // then, so the repeated call passes exactly those.
        const int n = SSL_write(ssl_, bytes.constData() + done, static_cast<int>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!wait(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                return "the client did not take the bytes in time";
            continue;
        }
        return OpenSslError("writing TLS failed");
    }
    return {};
}

std::string ScriptedTlsConnection::sendTickets(int count, const ScriptedWait& wait)
{
    if (SSL_version(ssl_) < TLS1_3_VERSION)
        return "session tickets after the handshake need TLS 1.3, not " + std::string(SSL_get_version(ssl_));
    for (int i = 0; i < count; ++i) {
        // This only queues a ticket; the handshake loop below puts the queued ones on the wire.
        if (SSL_new_session_ticket(ssl_) != 1)
            return OpenSslError("cannot make a session ticket");
    }
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl_);
        if (rc == 1)
            return {};
        const int error = SSL_get_error(ssl_, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return OpenSslError("sending session tickets failed");
        if (!wait(fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
            return "the client did not take the session tickets in time";
    }
}

void ScriptedTlsConnection::shutdown()
{
    // Called once with the result dropped, since a second call would be the one that looks for the
    // peer's answer.
    SSL_shutdown(ssl_);
}

QByteArray ScriptedTlsConnection::sealWithoutSending(const QByteArray& bytes)
{
    BIO* memory = BIO_new(BIO_s_mem());
    // Only the write side is replaced; the socket stays attached for reading. A memory BIO grows
    // as needed, so the write below needs no wait loop.
    SSL_set0_wbio(ssl_, memory);  // the connection owns it from here
    // Input above 16384 bytes is split over several records: 20000 bytes give one of 16384 and one
    // of 3616, back to back in the result.
    SSL_write(ssl_, bytes.constData(), static_cast<int>(bytes.size()));
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    // The data pointer leads into the BIO's own buffer, which goes with the connection, so the
    // bytes are copied out.
    return QByteArray(data, static_cast<qsizetype>(size));
}
