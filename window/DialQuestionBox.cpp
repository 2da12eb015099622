#include "window/DialQuestionBox.h"

#include <QApplication>
#include <QMessageBox>

bool AskDialWithMessageBox(const QString& question)
{
    // The question's line breaks are bare carriage returns, which a label does not break at.
    QString shown = question;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("Confirm"), shown,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}
