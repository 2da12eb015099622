/*
 * Builds the retry-or-cancel dialog in code and turns its closing into an optional number of
 * attempts. The buttons only accept or reject; the number is read from the spin box when the
 * question's result is converted, so the dialog must still exist at that moment. A dismissed
 * question skips the conversion and gives nullopt.
 */
#include "window/uDisconnectMessage.h"

#include "window/OpenQuestions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

TfrmDisconnectMessage::TfrmDisconnectMessage(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmDisconnectMessage"));
    setWindowTitle(tr("Disconnected..."));
    setFixedSize(330, 254);

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);

    auto* text = new QLabel(this);
    text->setWordWrap(true);
    // The bold first paragraph needs markup, so the translated sentences are escaped below: a "<"
    // or "&" in a translation then shows as itself.
    text->setTextFormat(Qt::RichText);
    text->setText(QStringLiteral("<b>%1</b><br><br>%2")
                      .arg(tr("The FTP Connection broke. This can be due to bad connections, server "
                              "problems or other unknown network statuses.").toHtmlEscaped(),
                           tr("To continue, please select from the below actions.").toHtmlEscaped()));

    auto* countLabel = new QLabel(tr("Maximum retry count:"), this);
    udRetries = new QSpinBox(this);
    udRetries->setObjectName(QStringLiteral("udRetries"));
    // At least one attempt: giving up is Cancel's answer, not a count of zero.
    udRetries->setMinimum(1);
    udRetries->setMaximum(999);
    udRetries->setValue(5);
    countLabel->setBuddy(udRetries);

    auto* btnRetry = new QPushButton(tr("&Retry"), this);
    btnRetry->setObjectName(QStringLiteral("btnRetry"));
    // Enter retries with the count as it stands, 5 unless the user changed it.
    btnRetry->setDefault(true);
    auto* btnCancel = new QPushButton(tr("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnRetry, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(text, 1);
    auto* count = new QHBoxLayout;
    count->addWidget(countLabel);
    count->addWidget(udRetries);
    count->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnRetry);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(count);
    layout->addLayout(buttons);
}

int TfrmDisconnectMessage::RetryCount() const
{
    return udRetries->value();
}

void AskReconnectWithDialog(TOpenQuestions& questions, QWidget* parent, TAnswerTo<std::optional<int>> answer)
{
    auto* dialog = new TfrmDisconnectMessage(parent);
    questions.Ask<std::optional<int>>(
        dialog,
        [dialog](int result) {
            // With 5 in the box Retry gives 5; Cancel, Esc and the window's close button all
            // reject and give nullopt, whatever the box holds.
            return result == QDialog::Accepted ? std::optional<int>(dialog->RetryCount()) : std::nullopt;
        },
        std::nullopt, std::move(answer));
}
