/*
 * Builds the texts of the menu entries and recovers the profile path from such texts; no file is
 * read or written here. Each maker puts the percent-encoded path behind a mark of its own: a
 * comment line in the script, a key in the service menu, a prefix in Thunar's unique-id. The
 * matching ProfileOf function looks for that mark and decodes what follows, so the two sides must
 * change together. The command holds the path a second time, quoted for its format, and that copy
 * is not read back.
 */
#include "desktop/SendToEntries.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QUrl>

#include "desktop/SendToQuoting.h"

namespace {

// The marks of our entries. The profile is percent-encoded so that any name survives
// in one line and reads back exactly.
constexpr char kScriptMark[] = "# skiffer-send-to-profile: ";
constexpr char kServiceMenuMark[] = "X-Skiffer-Send-To-Profile=";
constexpr char kThunarIdPrefix[] = "skiffer-send-to:";

QString Encoded(const QString& path)
{
    // Slashes stay readable, while a blank becomes %20, a line feed %0A and % itself %25. The
    // result is plain ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

QString Decoded(QByteArrayView encoded)
{
    return QUrl::fromPercentEncoding(encoded.toByteArray());
}

std::optional<QString> ValueAfterMark(const QByteArray& content, const char* mark)
{
    for (const QByteArray& line : content.split('\n')) {
        // The mark counts only at the very start of a line, so an indented or quoted copy of it is
        // passed over.
        if (line.startsWith(mark)) {
            // Trimming drops a carriage return left by the split; it cannot shorten the name,
            // whose own blanks are encoded.
            const QByteArray value = line.mid(qsizetype(qstrlen(mark))).trimmed();
            if (!value.isEmpty())
                return Decoded(value);
        }
    }
    return std::nullopt;
}

}  // namespace

QString SendToEntryName(const QString& profilePath)
{
    QString title = QFileInfo(profilePath).fileName();
    // The extension is matched in either case: "/sites/Work.s2m" gives "Send to Work".
    if (title.endsWith(QLatin1String(".S2M"), Qt::CaseInsensitive))
        title.chop(4);
    return QStringLiteral("Send to ") + title;
}

QByteArray MakeSendToScript(const TSendToTarget& target, const char* selectionVariable)
{
    // The name goes into the script unquoted, as ${NAME:-} and $NAME, so it must be a plain shell
    // variable name.
    const QString variable = QString::fromLatin1(selectionVariable);
    QString script;
    script += QLatin1String("#!/bin/sh\n");
    script += QLatin1String("# ") + target.entryName + QLatin1String(
        ": sends the selected files to the FTP site of a Skiffer profile.\n"
        "# Made by CVSendFiles --install-send-to; CVSendFiles --uninstall-send-to removes it.\n");
    // The mark needs a line to itself, and "#!/bin/sh" must stay the first line: ProfileOfScript
    // checks both.
    script += QLatin1String(kScriptMark) + Encoded(target.profilePath) + QLatin1Char('\n');
    script += QLatin1String("program=") + ShellQuote(target.programPath) + QLatin1Char('\n');
    script += QLatin1String("profile=") + ShellQuote(target.profilePath) + QLatin1Char('\n');
    // Splitting at line feeds only keeps blanks inside a path, and set -f stops a * in a name from
    // being expanded. The loop takes each argument off the front and appends it at the back, so
    // after n rounds the original order is restored. In /home/u, the arguments "-x" and "/b"
    // become "/home/u/-x" and "/b".
    script += QLatin1String(
        "if [ \"$#\" -eq 0 ] && [ -n \"${") + variable + QLatin1String(":-}\" ]; then\n"
        "    # Only the list of paths came, one per line.\n"
        "    saved_ifs=$IFS\n"
        "    IFS='\n"
        "'\n"
        "    set -f\n"
        "    set -- $") + variable + QLatin1String("\n"
        "    set +f\n"
        "    IFS=$saved_ifs\n"
        "fi\n"
        "# Names relative to the folder shown become absolute; none can pass for an option.\n"
        "n=$#\n"
        "while [ \"$n\" -gt 0 ]; do\n"
        "    f=$1\n"
        "    shift\n"
        "    case $f in\n"
        "        /*) ;;\n"
        "        *) f=$PWD/$f ;;\n"
        "    esac\n"
        "    set -- \"$@\" \"$f\"\n"
        "    n=$((n - 1))\n"
        "done\n"
        "exec \"$program\" \"$profile\" \"$@\"\n");
    return script.toUtf8();
}

QString ServiceMenuFileName(const QString& entryName)
{
    // Readable where the name allows it, and unique through the hash of the full name.
    QString readable;
    for (const QChar c : entryName)
        readable += (c.isLetterOrNumber() && c.unicode() < 128) ? c : QLatin1Char('_');
    // "A+B" and "A-B" both turn into "A_B" above; the hash of the unchanged name tells their files
    // apart.
    const QByteArray hash = QCryptographicHash::hash(entryName.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return QStringLiteral("skiffer-%1-%2.desktop").arg(readable, QString::fromLatin1(hash));
}

QByteArray MakeServiceMenu(const TSendToTarget& target)
{
    QString text;
    text += QLatin1String(
        "[Desktop Entry]\n"
        "# Made by CVSendFiles --install-send-to; CVSendFiles --uninstall-send-to removes it.\n"
        "Type=Service\n"
        "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
        "MimeType=all/allfiles;inode/directory;\n"
        "Actions=sendToSite;\n");
    text += QLatin1String(kServiceMenuMark) + Encoded(target.profilePath) + QLatin1Char('\n');
    text += QLatin1String("\n[Desktop Action sendToSite]\n");
    text += QLatin1String("Name=") + DesktopStringValue(target.entryName) + QLatin1Char('\n');
    text += QLatin1String("Icon=skiffer\n");
    // %F stays outside the quoted arguments, because the file manager replaces it with the
    // selected files; a % within the paths is doubled and stays literal.
    text += QLatin1String("Exec=") + DesktopExecArgument(target.programPath) + QLatin1Char(' ')
          + DesktopExecArgument(target.profilePath) + QLatin1String(" %F\n");
    return text.toUtf8();
}

QString ThunarActionId(const QString& profilePath)
{
    return QLatin1String(kThunarIdPrefix) + Encoded(profilePath);
}

QString MakeThunarAction(const TSendToTarget& target)
{
    const QString command = ThunarCommandArgument(target.programPath) + QLatin1Char(' ')
                          + ThunarCommandArgument(target.profilePath) + QLatin1String(" %F");
    QString xml;
    xml += QLatin1String("<action>\n");
    xml += QLatin1String("\t<icon>skiffer</icon>\n");
    xml += QLatin1String("\t<name>") + XmlEscape(target.entryName) + QLatin1String("</name>\n");
    xml += QLatin1String("\t<submenu></submenu>\n");
    xml += QLatin1String("\t<unique-id>") + XmlEscape(ThunarActionId(target.profilePath)) + QLatin1String("</unique-id>\n");
    // The quoting layers go on in the reverse of the order they come off: the XML reader undoes
    // XmlEscape first, and only then are % codes and shell quotes interpreted.
    xml += QLatin1String("\t<command>") + XmlEscape(command) + QLatin1String("</command>\n");
    xml += QLatin1String("\t<description>Upload the selected files with Skiffer (made by CVSendFiles --install-send-to)</description>\n");
    xml += QLatin1String("\t<range></range>\n");
    xml += QLatin1String("\t<patterns>*</patterns>\n");
    // A folder goes up with its tree, so the entry is offered for folders as well.
    xml += QLatin1String("\t<audio-files/>\n\t<image-files/>\n\t<other-files/>\n\t<text-files/>\n\t<video-files/>\n"
                         "\t<directories/>\n");
    xml += QLatin1String("</action>\n");
    return xml;
}

std::optional<QString> ProfileOfScript(const QByteArray& content)
{
    // A text with the mark but another first line is not taken for one of our scripts.
    if (!content.startsWith("#!/bin/sh\n"))
        return std::nullopt;
    return ValueAfterMark(content, kScriptMark);
}

std::optional<QString> ProfileOfServiceMenu(const QByteArray& content)
{
    return ValueAfterMark(content, kServiceMenuMark);
}

std::optional<QString> ProfileOfThunarActionId(const QString& uniqueId)
{
    if (!uniqueId.startsWith(QLatin1String(kThunarIdPrefix)))
        return std::nullopt;
    const QString encoded = uniqueId.mid(qsizetype(qstrlen(kThunarIdPrefix)));
    // A bare prefix names no profile and is refused, just as ValueAfterMark skips a mark with an
    // empty value.
    if (encoded.isEmpty())
        return std::nullopt;
    return Decoded(encoded.toLatin1());
}
