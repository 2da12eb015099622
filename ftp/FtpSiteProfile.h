// The engine set up from a site profile: what the profile's values mean to TMFtp.
#pragma once

#include "ftp/Ftp.h"
#include "remote/SiteProfile.h"

struct TConnectionSettings;

// The engine's forms of the profile's choices.
TFtpSecurity EngineSecurity(TProfileSecurity security);
TListCommand EngineListCommand(TProfileListCommand command);
TVerifyMode EngineVerify(TProfileVerify verify);

// The engine's server type for a profile's ordinal: values beyond the last known type
// count as auto-detect.
TMFtpServerType EngineServerType(int ordinal);

// Configures the engine from the profile and the connection settings, in the order of
// the profile's keys. A password in the desktop keyring is fetched here (keyed by host,
// port and user); when the keyring has none, is locked or does not run, the password
// stays empty, so the login asks for it, and the reason is written to standard error. Throws EConvertError when the password is not hexadecimal; what
// was applied before it stays.
void ApplySiteProfile(const TSiteProfile& profile, const TConnectionSettings& settings, TMFtp& engine,
                      QString& defaultDirectory);

// What assigning the view's Profile does: nothing for an empty path; EFtpError
// "Already connected." while the engine is connected (nothing changed); otherwise
// `profile` takes the path, the profile is read and applied, the engine's transfer
// mode becomes AutoMode and Connect is called. An error on the way ends it there and
// starts no connection.
void AssignSiteProfile(const QString& path, TMFtp* engine, QString& profile, QString& defaultDirectory);
