// Thunar keeps all custom actions, the user's own among them, in one file (uca.xml).
// Edits touch only the <action> elements in question and keep every other byte of the
// file as it was.
#pragma once

#include <QList>
#include <QString>
#include <optional>

struct TThunarAction {
    qsizetype begin = 0;  // offsets of "<action>" ... "</action>" in the file's text
    qsizetype end = 0;
    QString name;
    QString uniqueId;
};

struct TThunarActionsFile {
    QString text;
    QList<TThunarAction> actions;
    qsizetype closingTag = 0;  // offset of "</actions>"
};

// Reads the text of an uca.xml; an empty text is a file without actions. nullopt, with
// error set, when the text is not a well-formed list of actions.
std::optional<TThunarActionsFile> ParseThunarActions(const QString& text, QString* error);

// The text with the given actions taken out and newAction (may be empty) added last.
QString EditThunarActions(const TThunarActionsFile& file, const QList<TThunarAction>& remove,
                          const QString& newAction);
