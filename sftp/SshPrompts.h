// What ssh asks its askpass, read from the prompt's words, and what it says on standard
// error when a host key has changed.
#pragma once

#include "remote/RemoteTypes.h"

#include <QString>

#include <optional>

enum class TSshPromptKind {
    HostKey,     // an unknown host key: continue connecting?
    Password,    // the password of user@host (also keyboard-interactive's "(user@host) Password:")
    Passphrase,  // the passphrase of a key file
    Challenge,   // any other keyboard-interactive prompt ("(user@host) Verification code:")
    Other,       // a PIN, a confirmation, words not known
};

struct TSshPrompt {
    TSshPromptKind kind = TSshPromptKind::Other;
    QString words;  // the prompt as ssh wrote it, trimmed
    QString user;   // Password, Challenge: the user named in the prompt
    QString host;   // HostKey: as the prompt names it ("[h]:p" form taken apart); Password, Challenge: the host
    quint16 port = 0;
    QString keyFile;      // Passphrase
    QString keyType;      // HostKey: "ED25519", "ECDSA", "RSA"
    QString fingerprint;  // HostKey: the SHA-256 fingerprint without its "SHA256:" label
};

TSshPrompt ClassifySshPrompt(const QString& prompt);

// The question for an unknown host key. The host and port are the ones the user named
// when given (the prompt may name an address or an alias's real name).
TServerIdentity HostKeyIdentity(const TSshPrompt& prompt, const QString& host, quint16 port);

// The failure words for a host key that has changed, from what ssh wrote on standard error:
// OpenSSH's warning, the fingerprint offered and the known_hosts line that holds the old
// key; nullopt when ssh said nothing of a changed key.
std::optional<QString> ChangedHostKeyFailure(const QString& sshStandardError);
