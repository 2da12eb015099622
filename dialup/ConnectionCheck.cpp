#include "dialup/ConnectionCheck.h"

// Filled in by the dial-up work; until then there is nothing to dial.
void AutoDialConnect(QObject*, bool) {}
void AutoDialDisconnect(bool) {}
