// Fingerprints of server identities (TLS certificates, SSH host keys) as the program
// shows, stores and compares them.
#pragma once

#include <QString>

// A fingerprint as a user may type it (colons optional, any case, "SHA256:" in front) in
// the form the program uses (upper-case hexadecimal pairs joined by colons); empty when
// it is no SHA-256 fingerprint.
QString NormalizeFingerprint(const QString& text);

// An SSH host key's SHA-256 fingerprint as a user may type it ("SHA256:" in front or not)
// in the form the program uses: the unpadded base64 of ssh-keygen -lf, without the label;
// empty when it is no such fingerprint.
QString NormalizeHostKeyFingerprint(const QString& text);
