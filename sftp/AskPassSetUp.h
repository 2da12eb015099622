// Where an SFTP client's ssh gets its askpass: every start of ssh gets a relay of its own
// (a new private folder and token), whose prompts go to the client's questions.
#pragma once

#include "remote/SiteProfile.h"
#include "sftp/SftpClient.h"

// Sets setup.prepareSsh so that ssh's questions come to the client. The profile's password
// (scrambled, or in the keyring) answers the first password prompt, or the one a first
// login went on with (setup.login, the client's login answers). Throws EConvertError for a
// scrambled password that is not hexadecimal.
void RelaySshQuestions(TSftpClientSetup& setup, const TSiteProfile& profile);

// The relay of the client's ssh heard Cancel for the host key.
bool HostKeyRefusedByUser(const TSftpClient& client);
