#include "window/uInputString.h"

#include "ui_uInputString.h"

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

QString AskInputString(QWidget* parent, const QString& caption, const QString& question,
                       bool password)
{
    TfrmInputString prompt(parent);
    prompt.setWindowTitle(caption);
    prompt.ui->lblQuestion->setText(question);
    prompt.ui->edtAnswer->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    if (password)  // each typed character shows as "*"
        prompt.ui->edtAnswer->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    prompt.ui->edtAnswer->clear();
    if (prompt.exec() != QDialog::Accepted)
        return {};
    const QString answer = prompt.ui->edtAnswer->text();
    return answer.trimmed().isEmpty() ? QString() : answer;
}
