/*
 * Shows the stored settings in a window, collects the edits and saves them. The constructor fills
 * the widgets from the given fields and Fields turns them back into the same struct, so unsaved
 * edits live in the widgets alone. OK and Apply both go through Save, which checks the values,
 * writes them and then reads the store again to refresh the location and warning texts.
 */
#include "editors/SettingsDialog.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui_SettingsDialog.h"

TSettingsDialog::TSettingsDialog(const TSettingsSnapshot& snapshot, const TSettingsFields& fields,
                                 const QStringList& dialUpEntries, const QString& dialUpError, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TSettingsDialog>()), dialUpEntries_(dialUpEntries),
      dialUpError_(dialUpError)
{
    ui->setupUi(this);
    for (const TProxyKindName& kind : kProxyKinds)
        ui->cbxProxyKind->addItem(QString::fromLatin1(kind.Label));
    ui->cbxDialEntry->addItems(dialUpEntries);
    ShowStore(snapshot);

    ui->cbxPassive->setChecked(fields.Passive);
    ui->gbxProxy->setChecked(fields.Proxy);
    ui->edtProxyHost->setText(fields.ProxyHost);
    // A port outside 1 to 65535 is shown as 21. Without the test the spin box would clamp it to
    // its nearest bound, so 70000 would look like a chosen port.
    ui->spnProxyPort->setValue(fields.ProxyPort >= 1 && fields.ProxyPort <= 65535 ? fields.ProxyPort : 21);
    // The list was filled in the order of kProxyKinds, so the index is the stored number itself;
    // Fields relies on the same match.
    ui->cbxProxyKind->setCurrentIndex(fields.ProxyType >= 0 && fields.ProxyType < kProxyKindCount ? fields.ProxyType : 0);
    ui->cbxProxyAuth->setChecked(fields.ProxyAuth);
    ui->edtProxyUser->setText(fields.ProxyUser);
    ui->edtProxyPass->setText(fields.ProxyPass);
    ui->memAsciiTypes->setPlainText(fields.AsciiFileTypes.join(u'\n'));
    ui->gbxDial->setChecked(fields.AutoDial);
    ui->cbxDialEntry->setCurrentText(fields.DialEntry);
    ui->edtDialUser->setText(fields.DialUser);
    ui->edtDialPass->setText(fields.DialPass);
    ui->cbxKeyring->setChecked(fields.PasswordsInKeyring);
    // The signals are connected further down, and toggled is not emitted when the state stays the
    // same, so both handlers run once by hand to set the starting state.
    cbxProxyAuthToggled(fields.ProxyAuth);
    cbxDialEntryEdited(fields.DialEntry);

    connect(ui->btnBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &TSettingsDialog::btnOkClick);
    connect(ui->btnBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &TSettingsDialog::btnApplyClick);
    connect(ui->cbxProxyAuth, &QCheckBox::toggled, this, &TSettingsDialog::cbxProxyAuthToggled);
    connect(ui->cbxDialEntry, &QComboBox::currentTextChanged, this, &TSettingsDialog::cbxDialEntryEdited);
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
TSettingsDialog::~TSettingsDialog() = default;

void TSettingsDialog::ShowStore(const TSettingsSnapshot& snapshot)
{
    QString where = QStringLiteral("Stored in %1\nunder %2").arg(snapshot.Store.File, snapshot.Store.KeyName());
    if (snapshot.Store.Access == TSettingsStore::TAccess::ReadOnly)
        where += QStringLiteral("\n(read only: the settings cannot be saved)");
    ui->lblStore->setText(where);
    ui->lblWarnings->setText(snapshot.Warnings.join(u'\n'));
    ui->lblWarnings->setVisible(!snapshot.Warnings.isEmpty());
}

TSettingsFields TSettingsDialog::Fields() const
{
    // Values under an unchecked group are collected too, so switching off the proxy or dialling
    // does not lose its host, user or password.
    TSettingsFields fields;
    fields.Passive = ui->cbxPassive->isChecked();
    fields.Proxy = ui->gbxProxy->isChecked();
    // Surrounding blanks cannot be meant; blanks inside are refused on saving.
    fields.ProxyHost = ui->edtProxyHost->text().trimmed();
    fields.ProxyPort = ui->spnProxyPort->value();
    fields.ProxyType = ui->cbxProxyKind->currentIndex();
    fields.ProxyAuth = ui->cbxProxyAuth->isChecked();
    fields.ProxyUser = ui->edtProxyUser->text();
    fields.ProxyPass = ui->edtProxyPass->text();
    fields.AsciiFileTypes = AsciiLinesFromText(ui->memAsciiTypes->toPlainText(), u'\n');
    fields.AutoDial = ui->gbxDial->isChecked();
    fields.DialEntry = ui->cbxDialEntry->currentText().trimmed();
    fields.DialUser = ui->edtDialUser->text();
    fields.DialPass = ui->edtDialPass->text();
    fields.PasswordsInKeyring = ui->cbxKeyring->isChecked();
    return fields;
}

void TSettingsDialog::cbxProxyAuthToggled(bool on)
{
    for (QWidget* widget : {static_cast<QWidget*>(ui->edtProxyUser), static_cast<QWidget*>(ui->edtProxyPass),
                            static_cast<QWidget*>(ui->lblProxyUser), static_cast<QWidget*>(ui->lblProxyPass)})
        widget->setEnabled(on);
}

void TSettingsDialog::cbxDialEntryEdited(const QString& text)
{
    // A failed listing comes first, because an empty list then says nothing about the profiles.
    // The note is only advice: Save does not look at it.
    QString note;
    if (!dialUpError_.isEmpty())
        note = dialUpError_;
    else if (dialUpEntries_.isEmpty())
        note = QStringLiteral("NetworkManager has no dial-up profiles");
    else if (!text.trimmed().isEmpty() && !dialUpEntries_.contains(text.trimmed()))
        note = QStringLiteral("NetworkManager has no dial-up profile of this name");
    ui->lblDialEntryNote->setText(note);
    ui->lblDialEntryNote->setVisible(!note.isEmpty());
}

bool TSettingsDialog::Save()
{
    const TSettingsFields fields = Fields();
    // WriteSettingsFields makes the same check, but checking here lists the problems one to a
    // line.
    if (const QStringList problems = SettingsFieldProblems(fields); !problems.isEmpty()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The settings cannot be saved:\n") + problems.join(QLatin1Char('\n')));
        return false;
    }
    QString error;
    QStringList notes;
    if (!WriteSettingsFields(fields, &error, &notes)) {
        QMessageBox::critical(this, windowTitle(), QStringLiteral("The settings were not saved:\n") + error);
        return false;
    }
    // The first save may create the key and a save can repair values, so the texts shown at the
    // start may be out of date.
    ShowStore(ReadSettings());
    if (!notes.isEmpty())
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("The settings were saved.\n") + notes.join(QLatin1Char('\n')));
    return true;
}

void TSettingsDialog::btnOkClick()
{
    // After a failed save the window stays open and keeps the edits.
    if (Save())
        accept();
}

void TSettingsDialog::btnApplyClick()
{
    Save();
}
