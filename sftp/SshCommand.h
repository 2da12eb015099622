// The ssh child of an SFTP connection: which program, with which arguments. Nothing goes
// through a shell; the host comes after "--" so that no name can become an option.
#pragma once

#include "remote/SiteProfile.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct TSshCommand {
    QString program;  // empty when refused: problem says why
    QStringList arguments;
    QString problem;
    bool ok() const { return !program.isEmpty(); }
};

// What the command is made from besides the profile: the environment the program runs in
// (SKIFFER_SSH, PATH, HOME) and the home folder the password database gives this user,
// which is where ssh itself looks for "~" (empty: not known).
struct TSshCommandContext {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString accountHome;
};

// The program's own: its environment, and the account's home from the password database.
TSshCommandContext ProgramSshContext();

// ssh for the profile's host: the program is $SKIFFER_SSH when set, else ssh from PATH;
// -p and -l only when the profile names a Port or a Username (else ssh's configuration
// decides); the profile's KeyFile as the one identity. "~" is $HOME for what ssh reads and
// writes: known_hosts always, and where $HOME is not the account's home, the configuration
// and the default keys there.
TSshCommand SshCommandFor(const TSiteProfile& profile, const TSshCommandContext& context);
