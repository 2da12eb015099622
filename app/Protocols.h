// The protocols this program speaks: the client factory that the sessions use, set once
// at start-up before any session is made.
#pragma once

void UseProgramProtocols();
