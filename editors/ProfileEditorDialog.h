// The window of --new-profile and --edit-profile: the values of one site profile, saved
// into the profile file (and, when asked, into the file managers' "Send to" menus).
#pragma once

#include <QDialog>
#include <memory>

#include "editors/ProfileFields.h"

namespace Ui {
class TProfileEditorDialog;
}

class TProfileEditorDialog : public QDialog {
    Q_OBJECT
public:
    // warning: shown once above the fields (e.g. a stored password that cannot be read).
    TProfileEditorDialog(const QString& profilePath, const TProfileFields& fields, const QString& warning,
                         QWidget* parent = nullptr);
    ~TProfileEditorDialog() override;

    // The values as the fields show them now.
    TProfileFields Fields() const;

private slots:
    void btnSaveClick();
    void edtPasswordEdited();
    void cbxSecurityChange(int index);
    void cbxProtocolChange(int index);

private:
    // What only one protocol has is enabled for it alone; SFTP may leave the port to ssh.
    void ShowProtocol(TProtocol protocol);

    std::unique_ptr<Ui::TProfileEditorDialog> ui;
    QString profilePath_;
    std::optional<QString> storedPassword_;
    bool passwordEdited_ = false;
    TProfileSecurity security_ = TProfileSecurity::None;
    TProtocol protocol_ = TProtocol::Ftp;
};
