// What the batch mode does with a server identity that does not verify: accept it because
// its fingerprint was given on the command line, refuse it, or ask on the terminal. Each
// kind (TLS certificate, SSH host key) has its own option and words.
#pragma once

#include "remote/RemoteTypes.h"

#include <QString>
#include <QStringList>

enum class TIdentityStep { Accept, Refuse, Ask };

struct TIdentityVerdict {
    TIdentityStep step = TIdentityStep::Refuse;
    QString said;  // for the log: why it was accepted or refused; empty when asked
    QString question;  // Ask: the question for the terminal
};

struct TGivenFingerprints {
    QStringList certificates;  // --trust-certificate, as NormalizeFingerprint gives them
    QStringList hostKeys;      // --trust-host-key, as NormalizeHostKeyFingerprint gives them
};

TIdentityVerdict BatchIdentityVerdict(const TServerIdentity& identity, const TGivenFingerprints& given, bool terminal);

// The typed answer to the question of BatchIdentityVerdict. A host key has no "once": ssh
// keeps every key it accepts in the known hosts file.
TIdentityAnswer TypedIdentityAnswer(const TServerIdentity& identity, const QString& typed);
