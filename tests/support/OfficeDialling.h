// The dialling case of the dial-up tests: a fresh fake service with the entries "Office"
// and "Home", and automatic dialling of "Office" as alice, undone by EndOfficeDialling.
#pragma once

#include "dialup/ConnectionCheck.h"
#include "support/ConnectionSettings.h"
#include "tests/support/FakeRas.h"

inline TFakeRas& StartOfficeDialling()
{
    FinalizeConnectionCheck();
    TFakeRas& fake = InstallFakeRas();
    fake.AddEntries({"Office", "Home"});
    TConnectionSettings& settings = ConnectionSettings();
    settings.ResetToDefaults();
    settings.AutoDial = true;
    settings.DialEntry = "Office";
    settings.DialUser = "alice";
    settings.DialPass = "secret";
    return fake;
}

inline void EndOfficeDialling()
{
    FinalizeConnectionCheck();
    SetDialQuestion({});
    InstallNoRas();
    ConnectionSettings().ResetToDefaults();
}
