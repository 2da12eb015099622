#include "window/uInputString.h"

#include "ui_uInputString.h"
#include "window/OpenQuestions.h"

#include <QStyle>

TfrmInputString::TfrmInputString(QWidget* parent)
    : QDialog(parent), ui(new Ui::frmInputString)
{
    ui->setupUi(this);
    ui->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(25, 25));
}

TfrmInputString::~TfrmInputString()
{
    delete ui;
}

void AskInputString(TOpenQuestions& questions, QWidget* parent, const QString& caption, const QString& question,
                    bool password, TAnswerTo<QString> answer)
{
    auto* prompt = new TfrmInputString(parent);
    prompt->setWindowTitle(caption);
    prompt->ui->lblQuestion->setText(question);
    prompt->ui->edtAnswer->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    if (password)  // each typed character shows as "*"
        prompt->ui->edtAnswer->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    prompt->ui->edtAnswer->clear();
    questions.Ask<QString>(
        prompt,
        [prompt](int result) {
            const QString typed = prompt->ui->edtAnswer->text();
            return result == QDialog::Accepted && !typed.trimmed().isEmpty() ? typed : QString();
        },
        QString(), std::move(answer));
}
