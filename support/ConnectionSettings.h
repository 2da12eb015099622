// Process-wide connection settings, read by the engine, the profile reader and the
// dial-up check; loaded from the settings store by TAppOptions (session/uAppOptions).
#pragma once

#include <QString>
#include <QStringList>

struct TConnectionSettings {
    bool Passive = true;
    bool Proxy = false;
    QString ProxyHost;
    int ProxyPort = 21;
    int ProxyType = 0;  // 0, 1 or 2; mapped to a TMFtpProxyType by ApplyProxySettings
    bool ProxyAuth = false;
    QString ProxyUser;
    QString ProxyPass;
    bool AutoDial = false;
    QString DialEntry;
    QString DialUser;
    QString DialPass;
    bool ConfirmOverwrites = false;
    QStringList AsciiFileTypes;  // lines of "ASCII filetypes"
    QString ProfilePath;

    // Back to the defaults of a fresh settings object (AsciiFileTypes is left alone:
    // it is created empty once and only replaced by loading).
    void ResetToDefaults();
};

TConnectionSettings& ConnectionSettings();
