/*
 * Chooses what the program does from its first argument, before a window system is needed.
 * RunCommandLineMode looks that word up in one table and calls the mode's function, whose return
 * value becomes the exit status; an empty optional tells main to go on to the Send-To window. The
 * mode functions create their own application object and can then call ParseModeArguments, which
 * reads the arguments through it. The same table feeds CommandLineWords, so the list of accepted
 * words follows the modes without a second list to maintain.
 */
#include "app/CommandLineModes.h"

#include <QCoreApplication>
#include <QString>
#include <QTextStream>
#include <cstring>

#include "app/ConsoleText.h"
#include "app/ModeRunners.h"
#include "app/ProgramInfo.h"

namespace {

// Printed exactly as written, line breaks and indentation included. The option words, ranges and
// defaults are repeated here by hand, so a change to an option has to be made in this text too: a
// new --on-exists word, for example, needs an entry in the table that OnExistsFromWord searches as
// well as a mention here. Keep the text in ASCII, so that the output does not depend on how the
// stream decodes a plain character array.
const char* const kUsage =
    "Usage: CVSendFiles PROFILE.S2M [FILE...]\n"
    "       CVSendFiles --batch [--on-exists=ask|overwrite|resume|skip] [--connections=N]\n"
    "                   [--trust-certificate=FINGERPRINT]...\n"
    "                   [--trust-host-key=SHA256:FINGERPRINT]... PROFILE.S2M FILE...\n"
    "       CVSendFiles --new-profile [PROFILE.S2M] [PROFILE OPTIONS]\n"
    "       CVSendFiles --edit-profile [PROFILE.S2M] [PROFILE OPTIONS]\n"
    "       CVSendFiles --install-send-to PROFILE.S2M [--file-managers=LIST]\n"
    "       CVSendFiles --uninstall-send-to [PROFILE.S2M] [--file-managers=LIST]\n"
    "       CVSendFiles --settings [--no-window] [SETTINGS OPTIONS] | --settings --show\n"
    "       CVSendFiles --help | --version\n"
    "\n"
    "Uploads the FILEs into the default folder of the FTP or SFTP site that\n"
    "PROFILE.S2M describes, in a window that shows the remote folder and the session.\n"
    "A folder among the FILEs goes with its tree, under its own name. The window\n"
    "sends nothing until Start is pressed; pressed during the login, the files go\n"
    "once the login and the default folder are done.\n"
    "\n"
    "  --batch     upload without a window: the session log goes to standard error,\n"
    "              a progress line to the terminal; missing user names and passwords\n"
    "              are asked on the terminal. Exit status 0 only when every file was\n"
    "              stored, else 1 with a list of what failed\n"
    "  --on-exists=ask|overwrite|resume|skip\n"
    "              what to do with a file that exists on the server (default: ask\n"
    "              on the terminal; without one the file is skipped)\n"
    "  --trust-certificate=FINGERPRINT\n"
    "              accept a server certificate that does not verify when its SHA-256\n"
    "              fingerprint is this one (64 hex digits, colons optional, may start\n"
    "              with SHA256:); may be given several times\n"
    "  --trust-host-key=SHA256:FINGERPRINT\n"
    "              SFTP: accept an SSH host key that ~/.ssh/known_hosts does not hold\n"
    "              when its fingerprint (as ssh-keygen -lf prints it; SHA256: may be\n"
    "              left out) is this one; it is then added there. Without it and\n"
    "              without a terminal such a key fails the run; may be given several\n"
    "              times\n"
    "  --connections=N\n"
    "              upload on N connections at once (1 to 8; default: the profile's\n"
    "              Connections, else 1)\n"
    "  --new-profile [PROFILE.S2M], --edit-profile [PROFILE.S2M]\n"
    "              make or change a site profile in a window; the options below fill\n"
    "              in its fields\n"
    "  --no-window with the options below: write the profile without a window\n"
    "  --protocol=ftp|sftp\n"
    "              FTP (the default) or SFTP through your own ssh\n"
    "  --host=HOST --port=N --user=NAME --directory=FOLDER\n"
    "              server (SFTP: also a host alias of ~/.ssh/config), port (FTP: 21;\n"
    "              SFTP: none, left to ssh), user name and default remote folder\n"
    "  --key-file=PATH\n"
    "              SFTP: the one private key ssh uses; empty: ssh decides\n"
    "  --password-stdin\n"
    "              read the password from standard input (asked without echo on a\n"
    "              terminal); --no-password clears it\n"
    "  --security=none|explicit|implicit\n"
    "              FTP over TLS: none (clear text), explicit (AUTH TLS) or implicit\n"
    "              (TLS from the first byte; port 990 unless --port is given)\n"
    "  --tls-max-version=1.2|1.3\n"
    "              the newest TLS version offered (default 1.3; 1.2 for a server\n"
    "              that cannot speak 1.3)\n"
    "  --server-type=N\n"
    "              0 detects the server type at login (the default), 1 to 24 fix it\n"
    "  --connections=N\n"
    "              how many connections upload at once (1 to 8, default 1)\n"
    "  --encoding=NAME\n"
    "              the encoding of names on a server that does not announce UTF8\n"
    "              (default UTF-8; windows-1252, ISO-8859-2, Shift_JIS, ...)\n"
    "  --list-command=auto|list|mlsd\n"
    "              how folders are listed (auto: MLSD where the server announces\n"
    "              MLST, else LIST)\n"
    "  --keep-times=on|off\n"
    "              give each stored file its local modification time on the server\n"
    "              (MFMT, where the server announces it; default off)\n"
    "  --verify=size|hash|none\n"
    "              how a stored file is checked: its size (the default), the server's\n"
    "              checksum of it (HASH, XSHA256, ...; else the size), or not at all\n"
    "  --passive=on|off|default --proxy=on|off --keep-alive=on|off\n"
    "              the site's own connection settings; --overrides=on|off switches\n"
    "              them on or off as a whole\n"
    "  --password-store=profile|keyring\n"
    "              keep the password scrambled in the profile, or in the desktop\n"
    "              keyring (keyed by host, port and user name)\n"
    "  --install-send-to PROFILE.S2M\n"
    "              add \"Send to <profile>\" to the context menus of the file managers\n"
    "              (Nautilus, Nemo and Caja scripts, a Dolphin service menu, a Thunar\n"
    "              custom action); an entry of the same name is replaced only when\n"
    "              this program made it\n"
    "  --uninstall-send-to [PROFILE.S2M]\n"
    "              remove the entries this program made (for PROFILE.S2M, or all)\n"
    "  --file-managers=LIST\n"
    "              only these of nautilus,nemo,caja,dolphin,thunar\n"
    "  --settings  the program's own settings in a window; with --no-window the\n"
    "              options below change them for scripts (the others keep their\n"
    "              values); --show prints them (passwords as ***) and their file\n"
    "  --passive=on|off     passive mode for sites that do not set their own\n"
    "  --proxy=on|off --proxy-host=HOST --proxy-port=N --proxy-kind=open|site|host\n"
    "              log in through an FTP proxy of that kind\n"
    "  --proxy-auth=on|off --proxy-user=NAME --proxy-password-stdin\n"
    "              log in to the proxy with that user name and password\n"
    "  --ascii-types=.txt,.htm,...\n"
    "              extensions sent in ASCII mode (then files without one, too)\n"
    "  --auto-dial=on|off --dial-entry=NAME --dial-user=NAME --dial-password-stdin\n"
    "              dial this NetworkManager dial-up profile when off line\n"
    "              (passwords come from standard input, or are asked without echo\n"
    "              on a terminal; the proxy's first when both are given)\n"
    "  --password-store=settings|keyring\n"
    "              keep those passwords scrambled in the settings, or in the\n"
    "              desktop keyring (Secret Service or KWallet)\n"
    "  --proxy-password, --dial-password\n"
    "              refused: a password on the command line can be read by every\n"
    "              user of the machine (use the -stdin forms)\n"
    "  --help, -h  show this help and exit\n"
    "  --version   show the version and exit\n";

// Answers both --help and -h. Whatever follows is not looked at, so "--help --batch" prints the
// help and ends with 0.
int RunHelp(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The text already ends with a line break, so it is only flushed; Qt::endl would add an empty
    // line.
    StandardOutput() << kUsage << Qt::flush;
    return 0;
}

// Like the help, it ignores further arguments and has no way to fail: the status is 0.
int RunVersion(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    StandardOutput() << ProgramName << " (" << ProductName << ") " << ProgramVersion << Qt::endl;
    return 0;
}

// One row per mode word. A row is enough to make a mode both reachable and part of
// CommandLineWords; a mode with two spellings, such as --help and -h, takes two rows.
struct TCommandLineMode {
    // Written with its dashes, because it is compared with the raw argument.
    const char* option;
    // The argument count is passed by reference because QCoreApplication keeps a reference to it
    // and may change it. It has to be main's own variable and not a copy that ends before the
    // application object does.
    int (*run)(int& argc, char** argv);
    // A function and not a ready list: the table can then be constexpr, and the option objects are
    // built only when somebody asks for them.
    QList<QCommandLineOption> (*options)();  // null: the mode takes none
};

// The first argument picks the mode; a first argument that is no option is the profile
// of the Send-To window, so file names given after it are never taken for options.
constexpr TCommandLineMode kModes[] = {
    {"--help", RunHelp, nullptr},
    {"-h", RunHelp, nullptr},
    {"--version", RunVersion, nullptr},
    {"--new-profile", RunNewProfile, ProfileOptions},
    {"--edit-profile", RunEditProfile, ProfileOptions},
    {"--batch", RunBatch, BatchOptions},
    {"--install-send-to", RunInstallSendTo, SendToOptions},
    {"--uninstall-send-to", RunUninstallSendTo, SendToOptions},
    {"--settings", RunSettings, SettingsOptions},
};

}  // namespace

// Shared by the modes that take options. The caller adds its own options first and must already
// have an application object; on false the usage error has been printed, and the caller only has
// to return its status, as RunBatch does with 2.
bool ParseModeArguments(QCommandLineParser& parser, const QString& modeOption)
{
    // The mode word is still among the arguments, so the parser has to know it or it would reject
    // "--batch" as unknown. The name is passed without dashes, as QCommandLineOption requires.
    parser.addOption(QCommandLineOption(modeOption));
    // Makes the parser read "-connections" as the long option of that name and not as a row of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // parse() only reports a failure, whereas process() would print a message and end the program
    // itself, leaving the caller no say in the text or the exit status.
    if (!parser.parse(QCoreApplication::arguments())) {
        ReportUsageError(parser.errorText());
        return false;
    }
    return true;
}

// Gathers the mode words and the options they take, in table order and with their dashes, in the
// form a user types them.
QStringList CommandLineWords()
{
    QStringList words;
    for (const auto& mode : kModes) {
        // Mode words carry their dashes in the table, but QCommandLineOption returns bare names.
        // Those get one dash for a single letter and two otherwise: "h" becomes "-h" and
        // "on-exists" becomes "--on-exists".
        words.append(QString::fromLatin1(mode.option));
        if (mode.options)
            for (const QCommandLineOption& option : mode.options())
                for (const QString& name : option.names())
                    words.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    // Needed because modes share option sets: --new-profile and --edit-profile both bring the
    // profile options, and installing and uninstalling share theirs. The first occurrence stays,
    // so the order is kept.
    words.removeDuplicates();
    return words;
}

// A value means that a mode ran or the option was unknown, and the program should end with that
// status. An empty optional means that no mode was asked for.
std::optional<int> RunCommandLineMode(int& argc, char** argv)
{
    // The count is tested first, as argv[1] is no usable string without an argument. An empty
    // argument and a lone "-" are not options either and go on to the window.
    if (argc < 2 || argv[1][0] != '-' || argv[1][1] == '\0')
        return std::nullopt;
    const char* first = argv[1];
    // "--mode=..." is not a form any mode takes; compare the whole word.
    for (const auto& mode : kModes)
        if (std::strcmp(first, mode.option) == 0)
            return mode.run(argc, argv);
    // The usual end-of-options mark names no mode, so it leads to the window and is not reported
    // as unknown.
    if (std::strcmp(first, "--") == 0)
        return std::nullopt;
    // Also reached by near misses: "--batch=1" and "-batch" differ from the table's "--batch" and
    // are refused. The argument is still in the system's own encoding here, hence the conversion
    // before it is shown. The status 2 matches the one RunBatch returns for usage errors.
    ReportUsageError(QStringLiteral("unknown option '%1'").arg(QString::fromLocal8Bit(first)));
    return 2;
}
