// The window's form of the dialling questions: a Yes/No message box.
#pragma once

#include <QString>

bool AskDialWithMessageBox(const QString& question);
