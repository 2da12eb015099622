// What an engine error tells the user. The engine gives a text with some codes only; for
// the others the server's refusal that came just before is the best reason there is (a
// greeting of "421 Too many users" ends the connection without a text of the engine's),
// and after that the code's own words.
#pragma once

#include "ftp/Ftp.h"

#include <QString>

// The failures of one file or step joined with "; ", each told once: one that another
// already says in full ("Connection timed out" beside "The connection was closed by this
// program after: Connection timed out") is left out.
QString JoinOnce(const QStringList& failures);

class TFailureText {
public:
    // Every information notification of the engine passes here.
    void Heard(FtpInfo info, const QString& text);
    QString Of(FtpError error, const QString& engineText) const;

private:
    QString lastRefusal_;  // the last reply, when it was a 4xx or 5xx
};
