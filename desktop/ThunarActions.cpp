/*
 * The parser walks the XML once and notes where elements begin and end as offsets into the text it
 * keeps; the editor then cuts and inserts by those offsets without writing the XML anew. The
 * offsets fit only the text in the same TThunarActionsFile, so actions to remove must come from
 * that parse, and an edited text has to be parsed again before the next edit.
 */
#include "desktop/ThunarActions.h"

#include <QXmlStreamReader>
#include <algorithm>

namespace {

constexpr char kEmptyFile[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";

}  // namespace

std::optional<TThunarActionsFile> ParseThunarActions(const QString& input, QString* error)
{
    TThunarActionsFile file;
    // Blank input is replaced by the template, so adding an action to an empty file gives a
    // complete document.
    file.text = input.trimmed().isEmpty() ? QString::fromLatin1(kEmptyFile) : input;

    QXmlStreamReader xml(file.text);
    // The reader's offset may run ahead into the next token's first character, but is
    // exact right after a tag's closing '>': a tag starts at the last '<' before that.
    const auto tagStart = [&]() { return file.text.lastIndexOf(QLatin1Char('<'), qsizetype(xml.characterOffset()) - 1); };
    int depth = 0;
    bool sawRoot = false;
    qsizetype rootStart = 0;
    TThunarAction current;
    QString field;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth == 1) {
                // Leaving here keeps sawRoot false, so well-formed XML with another root is
                // refused below.
                if (xml.name() != QLatin1String("actions"))
                    break;
                sawRoot = true;
                rootStart = tagStart();
            } else if (depth == 2 && xml.name() == QLatin1String("action")) {
                current = {};
                current.begin = tagStart();
            } else if (depth == 3) {
                field = xml.name().toString();
            }
        } else if (xml.isCharacters() && depth == 3) {
            // The reader may deliver one element's text in several pieces, so they are appended
            // and trimmed at the action's end tag.
            if (field == QLatin1String("name"))
                current.name += xml.text();
            else if (field == QLatin1String("unique-id"))
                current.uniqueId += xml.text();
        } else if (xml.isEndElement()) {
            if (depth == 2 && xml.name() == QLatin1String("action")) {
                current.end = qsizetype(xml.characterOffset());
                current.name = current.name.trimmed();
                current.uniqueId = current.uniqueId.trimmed();
                file.actions.append(current);
            } else if (depth == 1) {
                // For "<actions/>" the start and the end are reported at the same '>', so this is
                // the offset of the root tag itself, which the check after the loop recognizes.
                file.closingTag = tagStart();
            }
            field.clear();
            --depth;
        }
    }
    // atEnd() is also true after a syntax error, so the loop ends the same way for good and
    // malformed text.
    if (xml.hasError() || !sawRoot) {
        if (error)
            *error = xml.hasError() ? QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString())
                                    : QStringLiteral("it is not a list of Thunar actions");
        return std::nullopt;
    }
    // "<actions/>" has no closing tag to insert before: write it out in full.
    if (!file.text.mid(file.closingTag).startsWith(QLatin1String("</"))) {
        QString expanded = file.text;
        const qsizetype rootEnd = expanded.indexOf(QLatin1Char('>'), rootStart) + 1;
        expanded.replace(rootStart, rootEnd - rootStart, QLatin1String("<actions>\n</actions>"));
        // The offsets found so far belong to the old text, hence the complete second pass.
        return ParseThunarActions(expanded, error);
    }
    return file;
}

QString EditThunarActions(const TThunarActionsFile& file, const QList<TThunarAction>& remove,
                          const QString& newAction)
{
    QList<TThunarAction> ordered = remove;
    // Cutting from the back to the front keeps the offsets of the actions still to be cut valid.
    std::sort(ordered.begin(), ordered.end(),
              [](const TThunarAction& a, const TThunarAction& b) { return a.begin > b.begin; });

    QString text = file.text;
    qsizetype closingTag = file.closingTag;
    for (const TThunarAction& action : ordered) {
        qsizetype end = action.end;
        if (end < text.size() && text.at(end) == QLatin1Char('\n'))
            ++end;
        text.remove(action.begin, end - action.begin);
        // With an action at 60 to 100, a line break at 100 and the closing tag at 101, 41
        // characters go and the closing tag moves to 60.
        if (action.begin < closingTag)
            closingTag -= end - action.begin;
    }
    if (!newAction.isEmpty()) {
        QString insert = newAction;
        // Puts the new action on a line of its own; nothing is added after it, so newAction brings
        // its own final line break if one is wanted.
        if (closingTag > 0 && text.at(closingTag - 1) != QLatin1Char('\n'))
            insert.prepend(QLatin1Char('\n'));
        text.insert(closingTag, insert);
    }
    return text;
}
