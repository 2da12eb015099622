// --settings: the program's own settings in a window, from options without a window
// (--no-window, for scripts), or printed (--show).
#include <QApplication>
#include <QCommandLineParser>
#include <cstring>
#include <memory>

#include "app/ConsoleText.h"
#include "app/ModeOptions.h"
#include "app/ModeRunners.h"
#include "editors/SettingsDialog.h"
#include "editors/SettingsFields.h"

namespace {

using F = TSettingsFields;

const QCommandLineOption kNoWindow(QStringLiteral("no-window"));
const QCommandLineOption kShow(QStringLiteral("show"));
// The third argument, the value name, is what makes an option take a value; options without it are
// plain flags.
const QCommandLineOption kProxyHost(QStringLiteral("proxy-host"), {}, QStringLiteral("HOST"));
const QCommandLineOption kProxyPort(QStringLiteral("proxy-port"), {}, QStringLiteral("N"));
const QCommandLineOption kProxyKind(QStringLiteral("proxy-kind"), {}, QStringLiteral("open|site|host"));
const QCommandLineOption kProxyUser(QStringLiteral("proxy-user"), {}, QStringLiteral("NAME"));
const QCommandLineOption kProxyPasswordStdin(QStringLiteral("proxy-password-stdin"));
const QCommandLineOption kAsciiTypes(QStringLiteral("ascii-types"), {}, QStringLiteral(".txt,.htm,..."));
const QCommandLineOption kDialEntry(QStringLiteral("dial-entry"), {}, QStringLiteral("NAME"));
const QCommandLineOption kDialUser(QStringLiteral("dial-user"), {}, QStringLiteral("NAME"));
const QCommandLineOption kDialPasswordStdin(QStringLiteral("dial-password-stdin"));
const QCommandLineOption kPasswordStore(QStringLiteral("password-store"), {}, QStringLiteral("settings|keyring"));
// Taken only to refuse them with a reason: a password in the arguments can be read by
// every user of the machine (ps, /proc).
const QCommandLineOption kProxyPassword(QStringLiteral("proxy-password"), {}, QStringLiteral("PASSWORD"));
const QCommandLineOption kDialPassword(QStringLiteral("dial-password"), {}, QStringLiteral("PASSWORD"));

// Each row ties an on|off option to the bool it sets. ChangeOptions and ApplyOptions walk the
// table, so a new row is registered and applied without further code; Show has its own list and
// needs a line as well.
const struct {
    QCommandLineOption option;
    bool F::*field;
} kSwitches[] = {
    {QCommandLineOption(QStringLiteral("passive"), {}, QStringLiteral("on|off")), &F::Passive},
    {QCommandLineOption(QStringLiteral("proxy"), {}, QStringLiteral("on|off")), &F::Proxy},
    {QCommandLineOption(QStringLiteral("proxy-auth"), {}, QStringLiteral("on|off")), &F::ProxyAuth},
    {QCommandLineOption(QStringLiteral("auto-dial"), {}, QStringLiteral("on|off")), &F::AutoDial},
};

// trimmed tells whether blanks around the value are dropped: a host " proxy " becomes "proxy",
// while a user name is kept exactly as typed. The rows refer to the options above instead of
// copying them.
const struct {
    const QCommandLineOption& option;
    QString F::*field;
    bool trimmed;
} kTexts[] = {
    {kProxyHost, &F::ProxyHost, true},
    {kProxyUser, &F::ProxyUser, false},
    {kDialEntry, &F::DialEntry, true},
    {kDialUser, &F::DialUser, false},
};

// The row order is the order in which the passwords are read: with both options given, the proxy
// password comes first on standard input, then the dial-up one.
const struct {
    const QCommandLineOption& option;
    QString F::*field;
    const char* question;
} kPasswords[] = {
    {kProxyPasswordStdin, &F::ProxyPass, "Proxy password: "},
    {kDialPasswordStdin, &F::DialPass, "Dial-up password: "},
};

// The options that count as a change. The list serves both to register them with the parser and to
// detect them in AnyChangeGiven, so an option that changes a field belongs here, and --show,
// --no-window and the two refused password options do not.
QList<QCommandLineOption> ChangeOptions()
{
    QList<QCommandLineOption> options{kProxyPort,          kProxyKind,         kAsciiTypes,
                                      kProxyPasswordStdin, kDialPasswordStdin, kPasswordStore};
    for (const auto& entry : kSwitches)
        options.append(entry.option);
    for (const auto& entry : kTexts)
        options.append(entry.option);
    return options;
}

bool AnyChangeGiven(const QCommandLineParser& parser)
{
    for (const QCommandLineOption& option : ChangeOptions())
        if (parser.isSet(option))
            return true;
    return false;
}

// The value returned is the position in kProxyKinds, which is also the number kept in ProxyType.
// Case does not matter; an unknown word gives nullopt.
std::optional<int> ProxyKindValue(const QString& word)
{
    for (int kind = 0; kind < kProxyKindCount; ++kind)
        if (word.compare(QLatin1String(kProxyKinds[kind].Word), Qt::CaseInsensitive) == 0)
            return kind;
    return std::nullopt;
}

// The options given change fields; a problem is described in error.
bool ApplyOptions(const QCommandLineParser& parser, TSettingsFields& fields, QString& error)
{
    // Stops at the first bad option, when earlier ones may already have changed fields. The caller
    // must therefore drop fields on false, as RunSettings does with its copy.
    for (const auto& entry : kSwitches)
        if (!TakeSwitch(parser, entry.option, fields.*entry.field, error))
            return false;
    // isSet separates an option that is absent, which leaves the field alone, from one given with
    // an empty value, which clears it.
    for (const auto& entry : kTexts)
        if (parser.isSet(entry.option))
            fields.*entry.field = entry.trimmed ? parser.value(entry.option).trimmed() : parser.value(entry.option);
    if (!TakeNumber(parser, kProxyPort, 1, 65535, fields.ProxyPort, error))
        return false;
    if (parser.isSet(kProxyKind)) {
        const auto kind = ProxyKindValue(parser.value(kProxyKind).trimmed());
        if (!kind) {
            error = QStringLiteral("--proxy-kind needs open, site or host, not '%1'").arg(parser.value(kProxyKind));
            return false;
        }
        fields.ProxyType = *kind;
    }
    if (parser.isSet(kAsciiTypes))
        fields.AsciiFileTypes = AsciiLinesFromText(parser.value(kAsciiTypes), u',');
    if (parser.isSet(kPasswordStore)) {
        // Blanks and case are forgiven here, so "Keyring " is accepted, but the error message
        // quotes the word as it was typed.
        const QString word = parser.value(kPasswordStore).trimmed().toLower();
        if (word != QLatin1String("settings") && word != QLatin1String("keyring")) {
            error = QStringLiteral("--password-store needs settings or keyring, not '%1'").arg(parser.value(kPasswordStore));
            return false;
        }
        fields.PasswordsInKeyring = word == QLatin1String("keyring");
    }
    return true;
}

QString OnOff(bool value)
{
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

// Passwords in the keyring are not fetched for printing (that may ask to unlock it).
QString Masked(const TSettingsFields& fields, const QString& password)
{
    // Tested before the password itself, since an unfetched password may be empty and would look
    // as if none were set. "(keyring)" therefore does not tell whether one is stored there.
    if (fields.PasswordsInKeyring)
        return QStringLiteral("(keyring)");
    // An empty value shows that no password is set; the fixed three stars hide its length.
    return password.isEmpty() ? QString() : QStringLiteral("***");
}

int Show()
{
    const TSettingsSnapshot snapshot = ReadSettings(false);
    // Printing uses the effective values, whereas RunSettings starts its changes from the stored
    // ones.
    const TSettingsFields& f = snapshot.Effective;
    QTextStream& out = StandardOutput();
    out << "store=" << snapshot.Store.File << Qt::endl;
    out << "key=" << snapshot.Store.KeyName()
        << (snapshot.Store.KeyExists ? "" : " (not there yet: these are the defaults)") << Qt::endl;
    // A number outside the table is printed as it is, for example -1 as "-1", instead of being
    // used as an index into kProxyKinds.
    const QString kind = f.ProxyType >= 0 && f.ProxyType < kProxyKindCount ? QLatin1String(kProxyKinds[f.ProxyType].Word)
                                                                            : QString::number(f.ProxyType);
    const QList<QPair<const char*, QString>> lines = {
        {"passive", OnOff(f.Passive)},
        {"proxy", OnOff(f.Proxy)},
        {"proxy-host", f.ProxyHost},
        {"proxy-port", QString::number(f.ProxyPort)},
        {"proxy-kind", kind},
        {"proxy-auth", OnOff(f.ProxyAuth)},
        {"proxy-user", f.ProxyUser},
        {"proxy-password", Masked(f, f.ProxyPass)},
        {"ascii-types", f.AsciiFileTypes.join(u',')},
        {"auto-dial", OnOff(f.AutoDial)},
        {"dial-entry", f.DialEntry},
        {"dial-user", f.DialUser},
        {"dial-password", Masked(f, f.DialPass)},
        {"password-store", f.PasswordsInKeyring ? QStringLiteral("keyring") : QStringLiteral("settings")},
    };
    for (const auto& [name, value] : lines)
        out << name << '=' << value << Qt::endl;
    // Warnings go through ReportError and not into the name=value lines, and they leave the exit
    // code at 0.
    for (const QString& warning : snapshot.Warnings)
        ReportError(QStringLiteral("warning: ") + warning);
    return 0;
}

// Looks at the raw arguments because the answer is needed before an application object, and so the
// parser, exists. The search skips the program name and stops at "--", after which everything is
// positional. Only an exact match counts.
bool HasArgument(int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], wanted) == 0)
            return true;
    return false;
}

}  // namespace

QList<QCommandLineOption> SettingsOptions()
{
    // The refused password options are registered too; otherwise the parser would reject them as
    // unknown and RunSettings could not give its reason.
    return QList<QCommandLineOption>{kNoWindow, kShow, kProxyPassword, kDialPassword} + ChangeOptions();
}

int RunSettings(int& argc, char** argv)
{
    // Decides which application class is created: --show only prints, so it must also work where
    // no display is available.
    const bool window = WindowWanted(argc, argv) && !HasArgument(argc, argv, "--show");
    // Widgets need a QApplication, while the printing and script paths do with a QCoreApplication.
    // The object has to live until the function ends, as the dialog runs on it.
    std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(SettingsOptions());
    if (!ParseModeArguments(parser, QStringLiteral("settings")))
        return 2;
    if (!parser.positionalArguments().isEmpty()) {
        ReportUsageError(QStringLiteral("--settings takes no file, not '%1'").arg(parser.positionalArguments().first()));
        return 2;
    }
    // Comes before the --show and --no-window checks, so a password in the arguments is always
    // answered with this reason. The message names the option to use instead and does not repeat
    // the password.
    for (const auto& [refused, instead] : {std::pair{&kProxyPassword, "--proxy-password-stdin"},
                                           std::pair{&kDialPassword, "--dial-password-stdin"}}) {
        if (parser.isSet(*refused)) {
            ReportUsageError(QStringLiteral("a password on the command line can be read by every user of this "
                                            "machine; give it on standard input with %1 (nothing was changed)")
                                 .arg(QLatin1String(instead)));
            return 2;
        }
    }
    if (parser.isSet(kShow)) {
        // --show excludes --no-window as well as every change, so a command that asks for both
        // printing and changing does neither.
        if (AnyChangeGiven(parser) || parser.isSet(kNoWindow)) {
            ReportUsageError(QStringLiteral("--settings --show takes no other options"));
            return 2;
        }
        return Show();
    }
    // With a window, no options is the normal case: the dialog opens on the stored values. Without
    // one there would be nothing to do.
    if (!window && !AnyChangeGiven(parser)) {
        ReportUsageError(QStringLiteral("--settings --no-window needs the settings to change (--settings --show "
                                        "prints them)"));
        return 2;
    }

    const TSettingsSnapshot snapshot = ReadSettings();
    // Changes are made on a copy of the stored values, so options not given keep what was stored,
    // and the dialog can still be handed the untouched snapshot.
    TSettingsFields fields = snapshot.Stored;
    QString error;
    if (!ApplyOptions(parser, fields, error)) {
        ReportUsageError(error + QStringLiteral(" (nothing was changed)"));
        return 2;
    }
    // Checked before any password is read, so nobody is asked for one when the other values are
    // going to be rejected. All problems are reported, not just the first.
    if (const QStringList problems = SettingsFieldProblems(fields); !problems.isEmpty()) {
        for (const QString& problem : problems)
            ReportError(problem);
        ReportError(QStringLiteral("nothing was changed"));
        return 2;
    }
    for (const auto& entry : kPasswords) {
        if (!parser.isSet(entry.option))
            continue;
        const auto password = PasswordFromInput(QLatin1String(entry.question));
        // No value means the input ended, which stops the run with 1 and nothing written. An empty
        // password is a value and replaces the stored one.
        if (!password) {
            ReportError(QStringLiteral("no password came (the input ended); nothing was changed"));
            return 1;
        }
        fields.*entry.field = *password;
    }

    // Here the options only prefill the dialog, and WriteSettingsFields below is not reached.
    // Closing the dialog without accepting gives 1, so a calling script can tell the difference.
    if (window) {
        QString dialUpError;
        const QStringList entries = DialUpEntries(&dialUpError);
        TSettingsDialog dialog(snapshot, fields, entries, dialUpError);
        return dialog.exec() == QDialog::Accepted ? 0 : 1;
    }
    // Unlike the problems above, warnings do not prevent saving.
    for (const QString& warning : SettingsFieldWarnings(fields))
        ReportError(QStringLiteral("warning: ") + warning);
    QStringList notes;
    if (!WriteSettingsFields(fields, &error, &notes)) {
        ReportError(QStringLiteral("the settings were not saved: %1").arg(error));
        return 1;
    }
    // Notes are printed only after a successful write; a failed one reports its error alone.
    for (const QString& note : notes)
        ReportError(note);
    // Located again after the write, so the file and key printed are those found once the settings
    // have been saved.
    const TSettingsStore store = LocateSettingsStore();
    StandardOutput() << "saved in " << store.File << " (" << store.KeyName() << ")" << Qt::endl;
    return 0;
}
