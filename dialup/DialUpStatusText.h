// The names of the RAS connection states in the languages of the dial-up component.
#pragma once

#include <QString>

enum TLanguage : int;

// Empty for a state without a name.
QString ConnStateText(int state, TLanguage language);
