#include "sftp/SshCommand.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#include <vector>
#endif

namespace {

// The keys ssh tries when nothing names one, in its own order.
constexpr const char* kDefaultIdentities[] = {"id_rsa",     "id_ecdsa", "id_ecdsa_sk", "id_ed25519",
                                              "id_ed25519_sk", "id_xmss", "id_dsa"};

// A value of "-o Name=value": ssh splits it at blanks unless it is quoted.
QString OptionValue(const QString& value)
{
    if (!value.contains(QLatin1Char(' ')) && !value.contains(QLatin1Char('\t')) && !value.contains(QLatin1Char('"')))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString Option(const char* name, const QString& value)
{
    return QLatin1String(name) + QLatin1Char('=') + OptionValue(value);
}

// "~/" of a path the user wrote, as the program's home (ssh would take the account's).
QString FromHome(const QString& path, const QString& home)
{
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

QString SshProgram(const QProcessEnvironment& environment)
{
    const QString chosen = environment.value(QStringLiteral("SKIFFER_SSH"));
    if (!chosen.isEmpty())
        return chosen;
    const QStringList path = environment.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
    return QStandardPaths::findExecutable(QStringLiteral("ssh"), path);
}

TSshCommand Refused(const QString& problem)
{
    TSshCommand command;
    command.problem = problem;
    return command;
}

}  // namespace

TSshCommandContext ProgramSshContext()
{
    TSshCommandContext context;
#ifdef Q_OS_UNIX
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        context.accountHome = QString::fromLocal8Bit(found->pw_dir);
#endif
    return context;
}

TSshCommand SshCommandFor(const TSiteProfile& profile, const TSshCommandContext& context)
{
    const QString host = profile.Host.trimmed();
    if (host.isEmpty())
        return Refused(QStringLiteral("The profile names no host."));
    if (host.startsWith(QLatin1Char('-')))
        return Refused(QStringLiteral("The host name '%1' begins with '-': refused (ssh would take it for an option).").arg(host));

    TSshCommand command;
    command.program = SshProgram(context.environment);
    if (command.program.isEmpty())
        return Refused(QStringLiteral("ssh was not found on PATH (the package openssh-client provides it)."));

    QStringList& a = command.arguments;
    // No forwarding of the agent or of X11 to a server that only stores files.
    a << QStringLiteral("-x") << QStringLiteral("-a");
    const QString home = QDir::cleanPath(context.environment.value(QStringLiteral("HOME")));
    const QString ssh = home + QStringLiteral("/.ssh/");
    if (!context.environment.value(QStringLiteral("HOME")).isEmpty()) {
        // ssh finds "~" in the password database, not in $HOME: a test or a sandboxed run
        // must not read or write the account's own files.
        const bool ownHome = !context.accountHome.isEmpty() && QDir::cleanPath(context.accountHome) == home;
        if (!ownHome) {
            // A configuration given on the command line replaces the system's too: without
            // one of $HOME's own, the system's is named so that it still holds.
            const QString config = ssh + QStringLiteral("config");
            const QString system = QStringLiteral("/etc/ssh/ssh_config");
            a << QStringLiteral("-F")
              << (QFileInfo::exists(config) ? config : QFileInfo::exists(system) ? system : QStringLiteral("/dev/null"));
            if (profile.KeyFile.isEmpty())
                for (const char* key : kDefaultIdentities)
                    a << QStringLiteral("-o") << Option("IdentityFile", ssh + QLatin1String(key));
        }
        a << QStringLiteral("-o") << Option("UserKnownHostsFile", ssh + QStringLiteral("known_hosts"));
    }
    if (profile.PortNamed)
        a << QStringLiteral("-p") << QString::number(profile.Port);
    if (!profile.Username.isEmpty())
        a << QStringLiteral("-l") << profile.Username;
    if (!profile.KeyFile.isEmpty())
        a << QStringLiteral("-i") << FromHome(profile.KeyFile, home) << QStringLiteral("-o")
          << QStringLiteral("IdentitiesOnly=yes");
    a << QStringLiteral("-s") << QStringLiteral("--") << host << QStringLiteral("sftp");
    return command;
}
