// The window's form of the dialling questions: a Yes/No message box.
#pragma once

#include "remote/RemoteTypes.h"

#include <QString>

class QWidget;
class TOpenQuestions;

// Waits for the answer: for the question at the end of the program, when the window is gone.
bool AskDialWithMessageBox(const QString& question);
// Shown over the window with open(); the answer comes from the box, or No when dismissed.
void AskDialWithDialog(TOpenQuestions& questions, QWidget* parent, const QString& question, TAnswerTo<bool> answer);
