/*
 * Holds one settings object, built on first use, that callers share and change by reference.
 */
#include "support/ConnectionSettings.h"

void TConnectionSettings::ResetToDefaults()
{
    const QStringList ascii = AsciiFileTypes;
    *this = TConnectionSettings();
    AsciiFileTypes = ascii;
}

TConnectionSettings& ConnectionSettings()
{
    static TConnectionSettings settings;
    return settings;
}
