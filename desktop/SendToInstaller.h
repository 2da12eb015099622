// "Send to" in the context menus of the file managers (Nautilus, Nemo, Caja scripts, a
// Dolphin service menu, a Thunar custom action): installing and removing the entries
// of a site profile. Every change is checked first and then made as a whole: a refused
// or failed change leaves every file as it was.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The user's folders the file managers read: $XDG_DATA_HOME and $XDG_CONFIG_HOME, or
// ~/.local/share and ~/.config.
struct TSendToPlaces {
    QString dataHome;
    QString configHome;
};
TSendToPlaces SendToPlacesFromEnvironment();

// Identifiers of the supported file managers, in the order entries are made.
QStringList SendToFileManagers();

struct TSendToResult {
    bool ok = false;
    QStringList done;    // one line per entry written or removed
    QStringList errors;  // why nothing was changed
};

// Puts the profile into the menus of the given file managers (all when empty). An
// entry of the same name is replaced only when this program made it.
TSendToResult InstallSendTo(const QString& profilePath, const QString& programPath,
                            const TSendToPlaces& places, const QStringList& fileManagers = {});

// Removes the entries this program made for the profile, or all of them when no
// profile is given.
TSendToResult UninstallSendTo(const std::optional<QString>& profilePath, const TSendToPlaces& places,
                              const QStringList& fileManagers = {});
