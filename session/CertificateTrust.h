// Server certificates the user chose to trust always: one SHA-256 fingerprint per host
// and port, in the user's own settings store (HKEY_CURRENT_USER, key
// ...\TrustedCertificates, value "host:port"). "Trusted" means only that this exact
// certificate is accepted for this host and port although it does not verify; another
// certificate from the same place is a change the user is told about.
#pragma once

#include "remote/RemoteTypes.h"

#include <QString>

// The fingerprint trusted for host:port; empty when none is.
QString TrustedFingerprint(const QString& host, quint16 port);
// False with *error when the store cannot be written.
bool StoreTrustedFingerprint(const QString& host, quint16 port, const QString& fingerprint, QString* error);

// The lines the user is shown about a server identity: host, what it says of itself (a
// certificate's subject, issuer and validity), why it does not verify and its
// fingerprint; with the old fingerprint when it changed.
QString IdentityDescription(const TServerIdentity& identity);
