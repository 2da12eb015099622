// The one factory that makes a client for a site profile. Only the program itself (app/)
// knows which protocols there are: it sets the factory at start-up, and the session asks
// it for every client.
#pragma once

#include "remote/RemoteClient.h"

// The factory set at start-up; throws std::logic_error when none was set
// (a program that forgot it cannot connect anywhere).
TRemoteClientFactory& ClientFactory();
void SetClientFactory(TRemoteClientFactory* factory);
