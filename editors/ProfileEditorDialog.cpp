/*
 * Shows one site profile in a window and writes it back to its file on Save. The constructor fills
 * the widgets from the given fields and connects the signals last; Fields() reads the widgets back
 * into a fresh value, which btnSaveClick checks, writes and, on request, follows with the "Send
 * to" entries. Combo boxes are translated by position, so the order of their items has to match
 * the tables and enumerations used here. protocol_ and security_ remember the choice before a
 * change, which lets the handlers tell a usual port from one chosen by hand.
 */
#include "editors/ProfileEditorDialog.h"

#include "remote/SiteProfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <iterator>

#include "desktop/SendToInstaller.h"
#include "remote/SiteProfile.h"
#include "ui_ProfileEditorDialog.h"

namespace {

// The server types in the order of TMFtpServerType.
constexpr const char* kServerTypeNames[MaxServerType + 1] = {
    "Detect at login", "Default", "UNIX", "ULTRIX", "Clix", "Chameleon", "NCSA", "QVT", "BSD", "SunOS",
    "VMS (MultiNet)", "VMS (UCX)", "MVS", "VM", "VM/VPS", "Microsoft FTP", "NetTerm", "Serv-U", "WFTPD",
    "War FTP Daemon", "NetWare", "NetPresenz", "OS/2", "HP 3000", "AS/400",
};

// Offered in the encoding box; any other name the converters know may be typed.
constexpr const char* kCommonEncodings[] = {"UTF-8", "windows-1252", "ISO-8859-1", "ISO-8859-2", "ISO-8859-15",
                                            "windows-1250", "windows-1251", "KOI8-R", "Shift_JIS", "EUC-JP",
                                            "GB18030", "Big5", "EUC-KR"};

// What each choice of the list and verify boxes means, in the order of the boxes.
constexpr struct {
    TProfileListCommand value;
    const char* text;
} kListChoices[] = {{TProfileListCommand::Auto, "MLSD when the server offers it, else LIST"},
                    {TProfileListCommand::List, "Always LIST"},
                    {TProfileListCommand::Mlsd, "Always MLSD"}};
// A row's position is the index in its box both ways: the constructor adds the texts in this order
// and Fields() looks the value up by the current index.
constexpr struct {
    TProfileVerify value;
    const char* text;
} kVerifyChoices[] = {{TProfileVerify::Size, "Size"}, {TProfileVerify::Hash, "Checksum (HASH), else size"}, {TProfileVerify::None, "No check"}};

template <typename Table, typename Value>
int ChoiceIndex(const Table& table, Value value)
{
    for (int i = 0; i < int(std::size(table)); ++i)
        if (table[i].value == value)
            return i;
    // A value missing from the table selects the first row, and saving then stores that row's
    // value.
    return 0;
}

// A missing value shows as the partly checked third state; Fields() turns that state back into no
// value.
Qt::CheckState ToCheckState(const std::optional<bool>& value)
{
    return !value ? Qt::PartiallyChecked : *value ? Qt::Checked : Qt::Unchecked;
}

}  // namespace

// storedPassword_ keeps whether a readable password came in, not only its text: Fields() needs
// this to tell an empty password from an unreadable one.
TProfileEditorDialog::TProfileEditorDialog(const QString& profilePath, const TProfileFields& fields,
                                           const QString& warning, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TProfileEditorDialog>()), profilePath_(profilePath),
      storedPassword_(fields.Password)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Site profile - %1").arg(QFileInfo(profilePath).fileName()));
    ui->lblFile->setText(warning.isEmpty() ? profilePath : profilePath + QLatin1String("\n") + warning);
    // The item index equals the server type number, which is how Fields() reads it back.
    for (int i = 0; i <= MaxServerType; ++i)
        ui->cbxServerType->addItem(QStringLiteral("%1 - %2").arg(i).arg(QLatin1String(kServerTypeNames[i])));

    ui->cbxProtocol->setCurrentIndex(fields.Protocol == TProtocol::Sftp ? 1 : 0);
    // Called directly because the change signal is not connected yet, and before the port is set
    // because it decides the lowest port the box accepts.
    ShowProtocol(fields.Protocol);
    ui->edtHost->setText(fields.Host);
    // With SFTP the minimum is 0, so a port of 0 is shown as it is; with FTP the minimum is 1, so
    // 0 is replaced by the usual port, as 70000 is with either.
    ui->spnPort->setValue(fields.Port >= ui->spnPort->minimum() && fields.Port <= 65535 ? fields.Port : fields.UsualPort());
    ui->edtKeyFile->setText(fields.KeyFile);
    ui->edtUser->setText(fields.Username);
    ui->edtPassword->setText(fields.Password.value_or(QString()));
    // Without a readable password the box is empty, which would look like "no password"; the
    // placeholder tells the two apart.
    if (!fields.Password)
        ui->edtPassword->setPlaceholderText(QStringLiteral("the stored password is kept"));
    ui->edtDirectory->setText(fields.DefaultDirectory);
    ui->cbxServerType->setCurrentIndex(fields.ServerType >= 0 && fields.ServerType <= MaxServerType ? fields.ServerType : 0);
    ui->spnConnections->setRange(MinConnections, MaxConnections);
    // A count outside the limits is pulled to the nearer one, and that is what a later save
    // writes.
    ui->spnConnections->setValue(std::clamp(fields.Connections, MinConnections, MaxConnections));
    ui->gbxOverrides->setChecked(fields.ActiveOverrides);
    ui->cbxPassive->setCheckState(ToCheckState(fields.OverridePassive));
    ui->cbxProxy->setChecked(fields.OverrideProxy);
    ui->cbxKeepAlive->setChecked(fields.OverrideKeep);
    ui->cbxKeyring->setChecked(fields.PasswordInKeyring);
    for (const char* name : kCommonEncodings)
        ui->cbxEncoding->addItem(QLatin1String(name));
    // Set after the items are added: the first item added to an empty box becomes current and
    // would replace this text.
    ui->cbxEncoding->setEditText(fields.Encoding);
    for (const auto& choice : kListChoices)
        ui->cbxListCommand->addItem(QLatin1String(choice.text));
    ui->cbxListCommand->setCurrentIndex(ChoiceIndex(kListChoices, fields.ListCommand));
    for (const auto& choice : kVerifyChoices)
        ui->cbxVerify->addItem(QLatin1String(choice.text));
    ui->cbxVerify->setCurrentIndex(ChoiceIndex(kVerifyChoices, fields.Verify));
    ui->cbxKeepTimes->setChecked(fields.KeepTimes);
    ui->cbxSecurity->setCurrentIndex(static_cast<int>(fields.Security));
    security_ = fields.Security;

    // Connected only after the widgets are filled, otherwise setting the initial security or
    // protocol would run the handlers and could replace the profile's own port.
    connect(ui->cbxSecurity, &QComboBox::currentIndexChanged, this, &TProfileEditorDialog::cbxSecurityChange);
    connect(ui->cbxProtocol, &QComboBox::currentIndexChanged, this, &TProfileEditorDialog::cbxProtocolChange);
    connect(ui->btnBox->button(QDialogButtonBox::Save), &QPushButton::clicked, this, &TProfileEditorDialog::btnSaveClick);
    // textEdited is emitted for typing but not for setText, so filling the box above does not
    // count as an edit.
    connect(ui->edtPassword, &QLineEdit::textEdited, this, &TProfileEditorDialog::edtPasswordEdited);
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares that class.
TProfileEditorDialog::~TProfileEditorDialog() = default;

TProfileFields TProfileEditorDialog::Fields() const
{
    TProfileFields fields;
    fields.Protocol = protocol_;
    fields.KeyFile = ui->edtKeyFile->text().trimmed();
    // Surrounding blanks cannot be stored (the reader trims them) and are never meant.
    fields.Host = ui->edtHost->text().trimmed();
    fields.Port = ui->spnPort->value();
    fields.Username = ui->edtUser->text().trimmed();
    // No value means "keep what is stored": it results only when the stored password was
    // unreadable and the box was not touched. Typing something and clearing it again counts as an
    // edit and gives an empty password.
    fields.Password = passwordEdited_ || storedPassword_ ? std::optional(ui->edtPassword->text()) : std::nullopt;
    fields.DefaultDirectory = ui->edtDirectory->text().trimmed();
    fields.ServerType = ui->cbxServerType->currentIndex();
    fields.Connections = ui->spnConnections->value();
    fields.ActiveOverrides = ui->gbxOverrides->isChecked();
    const Qt::CheckState passive = ui->cbxPassive->checkState();
    fields.OverridePassive = passive == Qt::PartiallyChecked ? std::nullopt : std::optional(passive == Qt::Checked);
    fields.OverrideProxy = ui->cbxProxy->isChecked();
    fields.OverrideKeep = ui->cbxKeepAlive->isChecked();
    fields.PasswordInKeyring = ui->cbxKeyring->isChecked();
    fields.Encoding = ui->cbxEncoding->currentText().trimmed();
    // A box with nothing selected reports -1; the bound turns that into row 0 instead of reading
    // before the table.
    fields.ListCommand = kListChoices[qBound(0, ui->cbxListCommand->currentIndex(), int(std::size(kListChoices)) - 1)].value;
    fields.Verify = kVerifyChoices[qBound(0, ui->cbxVerify->currentIndex(), int(std::size(kVerifyChoices)) - 1)].value;
    fields.KeepTimes = ui->cbxKeepTimes->isChecked();
    fields.Security = static_cast<TProfileSecurity>(ui->cbxSecurity->currentIndex());
    return fields;
}

// The port follows the kind of TLS while it is the other kind's usual port.
void TProfileEditorDialog::cbxSecurityChange(int index)
{
    // security_ still holds the previous kind here. The port moves only if it equals that kind's
    // default, and security_ is updated last so that the next change compares with this one.
    const auto security = static_cast<TProfileSecurity>(index);
    if (ui->spnPort->value() == DefaultPort(security_))
        ui->spnPort->setValue(DefaultPort(security));
    security_ = security;
}

// The port follows the protocol while it is the other protocol's usual port.
void TProfileEditorDialog::cbxProtocolChange(int index)
{
    // Two field sets that differ only in the protocol let UsualPort() answer for the old and the
    // new choice.
    TProfileFields before;
    before.Protocol = protocol_;
    before.Security = security_;
    TProfileFields after = before;
    after.Protocol = index == 1 ? TProtocol::Sftp : TProtocol::Ftp;
    // Compared before ShowProtocol, because going from SFTP to FTP raises the minimum to 1 and the
    // box would change a port of 0 to 1. The new port is set after it, when the new minimum
    // already applies.
    const bool usualPort = ui->spnPort->value() == before.UsualPort();
    ShowProtocol(after.Protocol);
    if (usualPort)
        ui->spnPort->setValue(after.UsualPort());
}

void TProfileEditorDialog::ShowProtocol(TProtocol protocol)
{
    protocol_ = protocol;
    const bool sftp = protocol == TProtocol::Sftp;
    ui->spnPort->setMinimum(sftp ? 0 : 1);
    // A disabled box keeps its value and Fields() still reads it, so switching the protocol and
    // back loses nothing entered there.
    ui->edtKeyFile->setEnabled(sftp);
    ui->cbxSecurity->setEnabled(!sftp);
    ui->cbxServerType->setEnabled(!sftp);
}

void TProfileEditorDialog::edtPasswordEdited()
{
    passwordEdited_ = true;
}

void TProfileEditorDialog::btnSaveClick()
{
    // Each failure up to and including the write returns without accept(), so the window stays
    // open with the values as typed.
    const TProfileFields fields = Fields();
    if (const QStringList problems = ProfileFieldProblems(fields); !problems.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The profile cannot be saved:\n") + problems.join(QLatin1Char('\n')));
        return;
    }
    QString error;
    if (!WriteProfileFields(profilePath_, fields, &error)) {
        QMessageBox::critical(this, windowTitle(), QStringLiteral("The profile was not saved:\n") + error);
        return;
    }
    // Done only after the profile is written. A failure here is just a warning and the window
    // still closes as accepted, since the profile itself is saved.
    if (ui->cbxSendTo->isChecked()) {
        const TSendToResult result = InstallSendTo(profilePath_, QCoreApplication::applicationFilePath(),
                                                   SendToPlacesFromEnvironment());
        if (!result.ok)
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("The profile was saved, but the \"Send to\" entries were not made:\n")
                                     + result.errors.join(QLatin1Char('\n')));
    }
    accept();
}
