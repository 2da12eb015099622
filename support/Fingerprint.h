// Fingerprints of server identities (TLS certificates, SSH host keys) as the program
// shows, stores and compares them.
#pragma once

#include <QString>

// A fingerprint as a user may type it (colons optional, any case, "SHA256:" in front) in
// the form the program uses (upper-case hexadecimal pairs joined by colons); empty when
// it is no SHA-256 fingerprint.
QString NormalizeFingerprint(const QString& text);
