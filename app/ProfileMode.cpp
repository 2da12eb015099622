// --new-profile and --edit-profile: the profile editor window, or the same changes
// from options without a window (for scripts).
#include <QApplication>
#include <QCommandLineParser>
#include <QFileDialog>
#include <QFileInfo>
#include <memory>

#include "app/ConsoleText.h"
#include "app/ModeOptions.h"
#include "app/ModeRunners.h"
#include "editors/ProfileEditorDialog.h"
#include "editors/ProfileFields.h"
#include "remote/SiteProfile.h"

namespace {

// Each option is one shared object: ProfileOptions registers it with the parser, and the Apply
// functions look it up again. This one must be registered although the parser's result for it is
// never read: WindowWanted finds the word in the raw arguments, but the parser would refuse it as
// unknown.
const QCommandLineOption kNoWindow(QStringLiteral("no-window"));
const QCommandLineOption kHost(QStringLiteral("host"), {}, QStringLiteral("HOST"));
const QCommandLineOption kPort(QStringLiteral("port"), {}, QStringLiteral("N"));
const QCommandLineOption kUser(QStringLiteral("user"), {}, QStringLiteral("NAME"));
const QCommandLineOption kPasswordStdin(QStringLiteral("password-stdin"));
const QCommandLineOption kNoPassword(QStringLiteral("no-password"));
const QCommandLineOption kDirectory(QStringLiteral("directory"), {}, QStringLiteral("FOLDER"));
const QCommandLineOption kConnections(QStringLiteral("connections"), {}, QStringLiteral("N"));
const QCommandLineOption kServerType(QStringLiteral("server-type"), {}, QStringLiteral("N"));
const QCommandLineOption kOverrides(QStringLiteral("overrides"), {}, QStringLiteral("on|off"));
const QCommandLineOption kPassive(QStringLiteral("passive"), {}, QStringLiteral("on|off|default"));
const QCommandLineOption kProxy(QStringLiteral("proxy"), {}, QStringLiteral("on|off"));
const QCommandLineOption kKeepAlive(QStringLiteral("keep-alive"), {}, QStringLiteral("on|off"));
const QCommandLineOption kPasswordStore(QStringLiteral("password-store"), {}, QStringLiteral("profile|keyring"));
const QCommandLineOption kEncoding(QStringLiteral("encoding"), {}, QStringLiteral("NAME"));
const QCommandLineOption kListCommand(QStringLiteral("list-command"), {}, QStringLiteral("auto|list|mlsd"));
const QCommandLineOption kKeepTimes(QStringLiteral("keep-times"), {}, QStringLiteral("on|off"));
const QCommandLineOption kVerify(QStringLiteral("verify"), {}, QStringLiteral("size|hash|none"));
const QCommandLineOption kSecurity(QStringLiteral("security"), {}, QStringLiteral("none|explicit|implicit"));
const QCommandLineOption kTlsMaxVersion(QStringLiteral("tls-max-version"), {}, QStringLiteral("1.2|1.3"));
const QCommandLineOption kProtocol(QStringLiteral("protocol"), {}, QStringLiteral("ftp|sftp"));
const QCommandLineOption kKeyFile(QStringLiteral("key-file"), {}, QStringLiteral("PATH"));

// The protocol and what only SFTP has. The port follows the protocol while it is the other
// protocol's usual one, unless --port chose it.
bool ApplyProtocolOptions(const QCommandLineParser& parser, TProfileFields& fields, QString& error)
{
    if (parser.isSet(kProtocol)) {
        const auto protocol = ProtocolFromWord(parser.value(kProtocol));
        if (!protocol) {
            error = QStringLiteral("--protocol needs ftp or sftp, not '%1'").arg(parser.value(kProtocol));
            return false;
        }
        // Has to be asked before Protocol changes, because the comparison is with the usual port
        // of the old protocol. An FTP profile on port 2121 keeps 2121 when it is switched to SFTP;
        // one on the usual FTP port moves along.
        const bool usualPort = fields.Port == fields.UsualPort();
        fields.Protocol = *protocol;
        if (!parser.isSet(kPort) && usualPort)
            fields.Port = fields.UsualPort();
    }
    // The profile is used from wherever the program starts: a relative path would change meaning.
    if (parser.isSet(kKeyFile)) {
        const QString path = parser.value(kKeyFile).trimmed();
        // An empty value removes the key file instead of becoming the current folder's path.
        // Otherwise "keys/id" given in /home/u is stored as /home/u/keys/id; whether the file
        // exists is not checked here.
        fields.KeyFile = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    }
    return true;
}

// The server feature settings; they are not overrides of the program settings.
bool ApplyFeatureOptions(const QCommandLineParser& parser, TProfileFields& fields, QString& error)
{
    if (parser.isSet(kEncoding))
        fields.Encoding = parser.value(kEncoding).trimmed();
    if (parser.isSet(kListCommand)) {
        const auto value = ListCommandFromWord(parser.value(kListCommand));
        if (!value) {
            error = QStringLiteral("--list-command needs auto, list or mlsd, not '%1'").arg(parser.value(kListCommand));
            return false;
        }
        fields.ListCommand = *value;
    }
    if (parser.isSet(kVerify)) {
        const auto value = VerifyFromWord(parser.value(kVerify));
        if (!value) {
            error = QStringLiteral("--verify needs size, hash or none, not '%1'").arg(parser.value(kVerify));
            return false;
        }
        fields.Verify = *value;
    }
    if (parser.isSet(kKeepTimes)) {
        const auto value = SwitchValue(parser.value(kKeepTimes));
        if (!value) {
            error = QStringLiteral("--keep-times needs on or off, not '%1'").arg(parser.value(kKeepTimes));
            return false;
        }
        fields.KeepTimes = *value;
    }
    return true;
}

// The options given change fields; a problem is described in error.
bool ApplyOptions(const QCommandLineParser& parser, TProfileFields& fields, QString& error)
{
    // Host and folder lose surrounding spaces, the user name is taken exactly as typed. An option
    // that is absent leaves its field alone, which is what lets --edit-profile change a single
    // value.
    if (parser.isSet(kHost))
        fields.Host = parser.value(kHost).trimmed();
    if (parser.isSet(kUser))
        fields.Username = parser.value(kUser);
    if (parser.isSet(kDirectory))
        fields.DefaultDirectory = parser.value(kDirectory).trimmed();
    // Password becomes a set but empty value, which differs from an unset one: RunProfileMode
    // tests for unset before it prints the warning. With --password-stdin also given, the password
    // read there wins, as it is stored later.
    if (parser.isSet(kNoPassword))
        fields.Password = QString();
    if (parser.isSet(kPort)) {
        // Both ends of the range are allowed: 1 and 65535 pass, 0 and 65536 are refused.
        const auto port = NumberValue(parser.value(kPort), 1, 65535);
        if (!port) {
            error = QStringLiteral("--port needs a number from 1 to 65535, not '%1'").arg(parser.value(kPort));
            return false;
        }
        fields.Port = *port;
    }
    if (parser.isSet(kConnections)) {
        const auto connections = NumberValue(parser.value(kConnections), MinConnections, MaxConnections);
        if (!connections) {
            error = QStringLiteral("--connections needs a number from %1 to %2, not '%3'")
                        .arg(MinConnections).arg(MaxConnections).arg(parser.value(kConnections));
            return false;
        }
        fields.Connections = *connections;
    }
    if (parser.isSet(kServerType)) {
        const auto type = NumberValue(parser.value(kServerType), 0, MaxServerType);
        if (!type) {
            error = QStringLiteral("--server-type needs a number from 0 to %1, not '%2'").arg(MaxServerType).arg(parser.value(kServerType));
            return false;
        }
        fields.ServerType = *type;
    }
    // Giving one of the site's own settings switches them on, unless --overrides says otherwise.
    const struct {
        // The table refers to the global options and points into the caller's fields, so a further
        // on/off override needs just one more row. The option's own name goes into the error text.
        const QCommandLineOption& option;
        bool* target;
    } switches[] = {{kProxy, &fields.OverrideProxy}, {kKeepAlive, &fields.OverrideKeep}};
    for (const auto& entry : switches) {
        if (!parser.isSet(entry.option))
            continue;
        const auto value = SwitchValue(parser.value(entry.option));
        if (!value) {
            error = QStringLiteral("--%1 needs on or off, not '%2'").arg(entry.option.names().first(), parser.value(entry.option));
            return false;
        }
        *entry.target = *value;
        fields.ActiveOverrides = true;
    }
    if (parser.isSet(kPassive)) {
        const QString word = parser.value(kPassive);
        // Three outcomes share one optional: "on" gives true, "off" gives false, and "default"
        // gives nullopt, which is stored as it is. As nullopt also stands for an unknown word,
        // "default" has to be told apart before the error is raised.
        const auto value = SwitchValue(word);
        if (!value && word.compare(QLatin1String("default"), Qt::CaseInsensitive) != 0) {
            error = QStringLiteral("--passive needs on, off or default, not '%1'").arg(word);
            return false;
        }
        fields.OverridePassive = value;
        // Even "default" switches the site's own settings on, since the option was given.
        fields.ActiveOverrides = true;
    }
    if (parser.isSet(kPasswordStore)) {
        const QString word = parser.value(kPasswordStore).trimmed().toLower();
        if (word != QLatin1String("profile") && word != QLatin1String("keyring")) {
            error = QStringLiteral("--password-store needs profile or keyring, not '%1'").arg(parser.value(kPasswordStore));
            return false;
        }
        fields.PasswordInKeyring = word == QLatin1String("keyring");
    }
    if (parser.isSet(kSecurity)) {
        const auto security = ParseSecurity(parser.value(kSecurity));
        if (!security) {
            error = QStringLiteral("--security needs none, explicit or implicit, not '%1'").arg(parser.value(kSecurity));
            return false;
        }
        // The port follows the kind of TLS unless it was chosen.
        const bool usualPort = fields.Port == fields.UsualPort();
        // The port was compared with the usual one just above, while Security still held the old
        // value; after this assignment UsualPort is asked again for the new kind of TLS.
        fields.Security = *security;
        if (!parser.isSet(kPort) && usualPort)
            fields.Port = fields.UsualPort();
    }
    if (parser.isSet(kTlsMaxVersion)) {
        const auto version = TlsMaxVersionFromWord(parser.value(kTlsMaxVersion));
        if (!version) {
            error = QStringLiteral("--tls-max-version needs 1.2 or 1.3, not '%1'").arg(parser.value(kTlsMaxVersion));
            return false;
        }
        fields.TlsMaxVersion = *version;
    }
    // Must stay below the proxy, keep-alive and passive options, which set ActiveOverrides to
    // true. With "--proxy on --overrides off" the proxy choice is stored as on, yet
    // ActiveOverrides ends up false.
    if (parser.isSet(kOverrides)) {
        const auto value = SwitchValue(parser.value(kOverrides));
        if (!value) {
            error = QStringLiteral("--overrides needs on or off, not '%1'").arg(parser.value(kOverrides));
            return false;
        }
        fields.ActiveOverrides = *value;
    }
    // Protocol comes after security, so its port check sees the port that --security may just have
    // moved. The first failure ends the chain and its text stays in error; fields may then be
    // partly changed, and the caller must drop them.
    return ApplyFeatureOptions(parser, fields, error) && ApplyProtocolOptions(parser, fields, error);
}

// Runs both profile modes. The exit status is 0 when the profile was saved or the dialog accepted,
// 1 when the user cancelled or the file or password was no use, and 2 for a wrong command line.
int RunProfileMode(int& argc, char** argv, bool creating)
{
    const bool window = WindowWanted(argc, argv);
    // The kind of application has to be settled before the parser can run: QApplication needs a
    // display, QCoreApplication does not. Qt keeps a reference to argc for the object's whole
    // life, hence the int& handed down from the caller. Declared ahead of the dialogs, app also
    // outlives them.
    std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    const QString mode = creating ? QStringLiteral("new-profile") : QStringLiteral("edit-profile");
    QCommandLineParser parser;
    parser.addOptions(ProfileOptions());
    if (!ParseModeArguments(parser, mode))
        return 2;
    // Without a window there is no file dialog to ask for a missing path, so the profile must be
    // named; with one it may be left out. Two or more are refused either way.
    if (parser.positionalArguments().size() > 1 || (!window && parser.positionalArguments().isEmpty())) {
        ReportUsageError(QStringLiteral("--%1 takes one profile (FILE.S2M)").arg(mode));
        return 2;
    }

    QString path = parser.positionalArguments().value(0);
    if (path.isEmpty()) {
        path = creating ? QFileDialog::getSaveFileName(nullptr, QStringLiteral("New site profile"), QString(),
                                                       QStringLiteral("Site profiles (*.S2M *.s2m)"))
                        : QFileDialog::getOpenFileName(nullptr, QStringLiteral("Edit site profile"), QString(),
                                                       QStringLiteral("Site profiles (*.S2M *.s2m);;All files (*)"));
        if (path.isEmpty())
            return 1;
        if (creating && QFileInfo(path).suffix().isEmpty())
            path += QLatin1String(".S2M");
    }
    const QFileInfo info(path);
    // Only a path given as an argument is refused here; one picked in the save dialog passes.
    if (creating && info.exists() && parser.positionalArguments().size() == 1) {
        ReportError(QStringLiteral("'%1' already exists; change it with --edit-profile").arg(path));
        return 1;
    }
    // A folder of that name is refused as well, since isFile holds only for files and links to
    // them.
    if (!creating && !info.isFile()) {
        ReportError(QStringLiteral("there is no profile '%1'; make one with --new-profile").arg(path));
        return 1;
    }

    QString warning;
    // Editing starts from the stored values, so whatever no option names is written back as it was
    // read; a new profile starts from the defaults of TProfileFields.
    TProfileFields fields = creating ? TProfileFields() : ReadProfileFields(path, &warning);
    QString error;
    // Comes before the password is read, so that a mistyped option ends the run without asking for
    // anything.
    if (!ApplyOptions(parser, fields, error)) {
        ReportUsageError(error);
        return 2;
    }
    if (parser.isSet(kPasswordStdin)) {
        const auto password = PasswordFromInput(QStringLiteral("Password: "));
        // Only ended input gives nullopt. Stopping here keeps a script whose password source
        // failed from saving the profile without the password it meant to set.
        if (!password) {
            ReportError(QStringLiteral("no password came (the input ended); the profile was not changed"));
            return 1;
        }
        fields.Password = *password;
    }

    if (window) {
        // The options given are already in fields and show up as the dialog's starting values.
        // Nothing is written by this function in window mode; path goes to the dialog.
        TProfileEditorDialog dialog(path, fields, warning);
        return dialog.exec() == QDialog::Accepted ? 0 : 1;
    }
    // A password set by --no-password or --password-stdin makes the warning from reading moot, so
    // it is dropped. Otherwise it goes to standard error, and the profile is still saved with
    // status 0.
    if (!warning.isEmpty() && !fields.Password)
        ReportError(warning);
    if (!WriteProfileFields(path, fields, &error)) {
        ReportError(QStringLiteral("the profile was not saved: %1").arg(error));
        return 1;
    }
    // Goes to standard output while every problem goes to standard error, so a script can keep the
    // two apart.
    StandardOutput() << "saved " << path << Qt::endl;
    return 0;
}

}  // namespace

QList<QCommandLineOption> ProfileOptions()
{
    // An option read by the Apply functions has to be listed here too, or the parser refuses it as
    // unknown. The mode's own word is missing on purpose: ParseModeArguments adds it.
    return {kNoWindow, kHost,    kPort,          kUser,     kPasswordStdin, kNoPassword,  kDirectory,
            kServerType, kConnections, kOverrides, kPassive, kProxy,  kKeepAlive, kPasswordStore,
            kEncoding, kListCommand, kKeepTimes, kVerify, kSecurity, kTlsMaxVersion, kProtocol, kKeyFile};
}

int RunNewProfile(int& argc, char** argv)
{
    return RunProfileMode(argc, argv, true);
}

int RunEditProfile(int& argc, char** argv)
{
    return RunProfileMode(argc, argv, false);
}
