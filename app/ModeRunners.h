// The command-line modes, each run with the raw arguments before any application object
// exists; each creates the one it needs. Dispatched by RunCommandLineMode.
#pragma once

#include <QCommandLineParser>
#include <QStringList>

int RunNewProfile(int& argc, char** argv);
int RunEditProfile(int& argc, char** argv);
int RunInstallSendTo(int& argc, char** argv);
int RunBatch(int& argc, char** argv);
int RunUninstallSendTo(int& argc, char** argv);
int RunSettings(int& argc, char** argv);

// The options each mode's parser takes (besides the mode's own word).
QList<QCommandLineOption> BatchOptions();
QList<QCommandLineOption> ProfileOptions();
QList<QCommandLineOption> SendToOptions();
QList<QCommandLineOption> SettingsOptions();

// Parses the arguments of the running application with parser; on an error reports it
// as a usage error and returns false. The mode option itself (first argument) is added
// to the parser here.
bool ParseModeArguments(QCommandLineParser& parser, const QString& modeOption);
