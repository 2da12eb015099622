// Pieces shared by the command-line modes that take options for scripts (the profile
// editor, the settings editor).
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <optional>

// on/off, yes/no, 1/0, true/false (any letter case); nullopt for anything else.
std::optional<bool> SwitchValue(const QString& text);
// A whole number from lowest to highest; nullopt for anything else.
std::optional<int> NumberValue(const QString& text, int lowest, int highest);
// A password for --...-password-stdin: asked without echo on a terminal (with the
// question), else the next line of standard input; nullopt when the input ended.
std::optional<QString> PasswordFromInput(const QString& question);
// False when the arguments (before a "--") hold --no-window.
bool WindowWanted(int argc, char** argv);

// When option is given, its value into target (on/off, or a number in the range);
// false with error set when the value is no such thing.
bool TakeSwitch(const QCommandLineParser& parser, const QCommandLineOption& option, bool& target, QString& error);
bool TakeNumber(const QCommandLineParser& parser, const QCommandLineOption& option, int lowest, int highest,
                int& target, QString& error);
