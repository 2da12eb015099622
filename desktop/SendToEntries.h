// The entries that put a site profile into the context menus of the file managers:
// their texts, and how an entry made by this program is recognised again. Each entry
// records the profile it starts, so that an uninstall removes exactly what was made.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What one entry starts: "PROGRAM PROFILE FILES...".
struct TSendToTarget {
    QString entryName;    // the menu text, "Send to <profile title>"
    QString profilePath;  // absolute
    QString programPath;  // absolute
};

// "Send to " and the profile's file name without its ".S2M" extension.
QString SendToEntryName(const QString& profilePath);

// A POSIX shell script for the scripts menu of Nautilus, Nemo and Caja. The file
// manager passes the selection as arguments (names relative to the current folder) or,
// for some views, only in selectionVariable as one path per line.
QByteArray MakeSendToScript(const TSendToTarget& target, const char* selectionVariable);

// A Dolphin service menu (a desktop entry in kio/servicemenus).
QByteArray MakeServiceMenu(const TSendToTarget& target);
QString ServiceMenuFileName(const QString& entryName);

// One <action> element of Thunar's uca.xml, and the unique-id that marks it as ours.
QString MakeThunarAction(const TSendToTarget& target);
QString ThunarActionId(const QString& profilePath);

// The profile an entry of ours starts; nullopt when the text was not made by us.
std::optional<QString> ProfileOfScript(const QByteArray& content);
std::optional<QString> ProfileOfServiceMenu(const QByteArray& content);
std::optional<QString> ProfileOfThunarActionId(const QString& uniqueId);
