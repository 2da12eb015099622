/*
 * Checks how a site profile and an environment become an ssh command line, and that a profile file
 * with an unsupported protocol is turned down. Two of the command tests only inspect what
 * SshCommandFor returns; SshReadsThemAsMeant also runs the program, so it needs a real ssh in
 * /usr/bin or /bin. The helpers build each context from nothing, so the machine's own PATH, HOME
 * and SKIFFER_SSH have no say in the command.
 */
#include "sftp/SftpClientFactory.h"
#include "sftp/SshCommand.h"
#include "support/Errors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// $HOME and the account's home are separate parameters so that a test can make them differ. An
// empty skifferSsh leaves the variable unset instead of setting it to an empty value.
TSshCommandContext Context(const QString& home, const QString& accountHome, const QString& skifferSsh = {})
{
    TSshCommandContext c;
    c.environment = QProcessEnvironment();
    c.environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    c.environment.insert(QStringLiteral("HOME"), home);
    if (!skifferSsh.isEmpty())
        c.environment.insert(QStringLiteral("SKIFFER_SSH"), skifferSsh);
    c.accountHome = accountHome;
    return c;
}

TSiteProfile Profile(const QString& host)
{
    TSiteProfile p;
    p.Host = host;
    return p;
}

// A blank inside an argument looks the same as the one between two arguments, as with the key path
// "site key".
QString Joined(const QStringList& list)
{
    return list.join(QLatin1Char(' '));
}

TEST(SshCommand, ArgumentsFromTheProfile)
{
    // The account's own home: ssh reads its own configuration and keys; only known_hosts
    // is named.
    const QString kh = QStringLiteral("-x -a -o UserKnownHostsFile=/home/u/.ssh/known_hosts");
    struct Case {
        const char* what;
        TSiteProfile profile;
        QString arguments;
    };
    // Expected results: the blanks around the host are gone, "~/" has become /home/u/, and the
    // user "-bob" is accepted because it follows -l as its value.
    TSiteProfile all = Profile(QStringLiteral(" example.org "));
    all.PortNamed = true;
    all.Port = 2222;
    all.Username = QStringLiteral("-bob");
    all.KeyFile = QStringLiteral("~/keys/site key");
    // Port 21 is set but PortNamed is not, so no -p may appear and the port is left to ssh's
    // configuration.
    TSiteProfile portNotNamed = Profile(QStringLiteral("alias"));
    portNotNamed.Port = 21;
    const Case cases[] = {
        {"bare alias", portNotNamed, kh + QStringLiteral(" -s -- alias sftp")},
        {"port, user, key", all,
         kh + QStringLiteral(" -p 2222 -l -bob -i /home/u/keys/site key -o IdentitiesOnly=yes -s -- example.org sftp")},
    };
    for (const Case& c : cases) {
        // The two homes differ only by the trailing slash and must count as the same folder.
        const TSshCommand command = SshCommandFor(c.profile, Context(QStringLiteral("/home/u"), QStringLiteral("/home/u/")));
        ASSERT_TRUE(command.ok()) << c.what << ": " << command.problem.toStdString();
        EXPECT_EQ(command.program, QStringLiteral("/usr/bin/ssh")) << c.what;
        EXPECT_EQ(Joined(command.arguments), c.arguments) << c.what;
    }
}

TEST(SshCommand, RefusedHostsAndPrograms)
{
    const TSshCommandContext context = Context(QStringLiteral("/home/u"), QStringLiteral("/home/u"));
    // The first would be read by ssh as an option, the second shows its dash only once the blank
    // is trimmed, and the third names no host.
    for (const char* host : {"-oProxyCommand=touch /tmp/x", " -p", ""}) {
        const TSshCommand command = SshCommandFor(Profile(QString::fromLatin1(host)), context);
        EXPECT_FALSE(command.ok()) << host;
        EXPECT_FALSE(command.problem.isEmpty()) << host;
    }
    TSshCommandContext noSsh = context;
    noSsh.environment.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
    const TSshCommand missing = SshCommandFor(Profile(QStringLiteral("h")), noSsh);
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.problem.contains(QStringLiteral("ssh"))) << missing.problem.toStdString();

    // SKIFFER_SSH wins over the ssh found through PATH.
    const TSshCommand chosen =
        SshCommandFor(Profile(QStringLiteral("h")), Context(QStringLiteral("/home/u"), QStringLiteral("/home/u"), QStringLiteral("/opt/fake-ssh")));
    EXPECT_EQ(chosen.program, QStringLiteral("/opt/fake-ssh"));
}

// ssh itself reads the arguments as meant: "ssh -G" prints the configuration it would use.
// A $HOME that is not the account's: its configuration, keys and known hosts are the ones
// read, even with blanks in the path.
TEST(SshCommand, SshReadsThemAsMeant)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/home with blanks XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.path();
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".ssh")));
    QFile config(home + QStringLiteral("/.ssh/config"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Host shortname\n  HostName real.example.org\n  Port 2200\n");
    config.close();

    TSiteProfile profile = Profile(QStringLiteral("shortname"));
    const TSshCommand command = SshCommandFor(profile, Context(home, QStringLiteral("/root-or-other")));
    ASSERT_TRUE(command.ok()) << command.problem.toStdString();
    QStringList arguments = command.arguments;
    // Goes in front because ssh takes no options after the "--" that precedes the host.
    arguments.prepend(QStringLiteral("-G"));
    QProcess ssh;
    // The process gets the test's own environment, not the context's, so the temporary home can
    // reach ssh only through the arguments.
    ssh.start(command.program, arguments);
    ASSERT_TRUE(ssh.waitForFinished(10000));
    const QString out = QString::fromLocal8Bit(ssh.readAllStandardOutput());
    ASSERT_EQ(ssh.exitCode(), 0) << ssh.readAllStandardError().toStdString();
    const QString expectedKnownHosts = home + QStringLiteral("/.ssh/known_hosts");
    // The profile names neither this host nor this port; both can only come from the config file
    // written above.
    EXPECT_TRUE(out.contains(QStringLiteral("hostname real.example.org\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("port 2200\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("userknownhostsfile ") + expectedKnownHosts)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("identityfile ") + home + QStringLiteral("/.ssh/id_ed25519"))) << out.toStdString();
    // ssh expands "~" to the account's home, not to $HOME, so no key path may still start with it.
    EXPECT_FALSE(out.contains(QStringLiteral("identityfile ~"))) << out.toStdString();
}

// Make has to throw, and its message has to quote the offending setting; returning normally
// reaches FAIL.
TEST(SftpClientFactory, RefusesAProfileWithAnUnknownProtocol)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("site.S2M"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[HostInfo]\nHost=h\nProtocol=scp\n");
    file.close();
    TSftpClientFactory factory;
    try {
        factory.Make(path);
        FAIL() << "made a client";
    } catch (const ESkifferError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Protocol=scp"))) << e.Message().toStdString();
    }
}

}  // namespace
