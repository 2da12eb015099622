/*
 * Asks for one line of text and answers with what was typed or with an empty string. The
 * constructor moves the form's widgets into a grid; AskInputString then sets the caption, prompt
 * and echo mode, and the edit field is read when the dialog finishes. Cancel, a blank text and a
 * dismissal give the same empty answer, so the asker cannot tell them apart.
 */
#include "window/uInputString.h"

#include "ui_uInputString.h"
#include "window/OpenQuestions.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyle>

TfrmInputString::TfrmInputString(QWidget* parent)
    : QDialog(parent), ui(new Ui::frmInputString)
{
    ui->setupUi(this);
    ui->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(25, 25));
    // Laid out rather than placed: a question of two lines (the server's refusal above
    // the prompt) is shown whole, wrapped, and the dialog grows to hold it.
    auto* grid = new QGridLayout(this);
    ui->Image1->setFixedSize(25, 25);
    ui->lblQuestion->setWordWrap(true);
    ui->lblQuestion->setMinimumWidth(340);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ui->BitBtn1);
    buttons->addWidget(ui->BitBtn2);
    grid->addWidget(ui->Image1, 0, 0, Qt::AlignTop);
    grid->addWidget(ui->lblQuestion, 0, 1);
    grid->addWidget(ui->edtAnswer, 1, 1);
    grid->addLayout(buttons, 2, 1);
    grid->setSizeConstraint(QLayout::SetMinimumSize);
}

TfrmInputString::~TfrmInputString()
{
    // The form object only holds pointers and has no parent to delete it; the widgets themselves
    // go with the dialog.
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
            // Trimming only decides whether the text is blank: " ab " is passed on with its
            // spaces, which may belong to a password.
            const QString typed = prompt->ui->edtAnswer->text();
            return result == QDialog::Accepted && !typed.trimmed().isEmpty() ? typed : QString();
        },
        QString(), std::move(answer));
}
