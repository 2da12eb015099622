// The window of --settings: the program's own settings (passive mode, the FTP proxy,
// the files sent in ASCII mode, automatic dialling), saved where loading reads them.
#pragma once

#include <QDialog>
#include <memory>

#include "editors/SettingsFields.h"

namespace Ui {
class TSettingsDialog;
}

class TSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // fields: what the window starts with (the stored values, perhaps changed by
    // options); dialUpEntries: NetworkManager's dial-up profiles for the entry list.
    TSettingsDialog(const TSettingsSnapshot& snapshot, const TSettingsFields& fields,
                    const QStringList& dialUpEntries, const QString& dialUpError, QWidget* parent = nullptr);
    ~TSettingsDialog() override;

    // The values as the fields show them now.
    TSettingsFields Fields() const;

private slots:
    void btnOkClick();
    void btnApplyClick();
    void cbxProxyAuthToggled(bool on);
    void cbxDialEntryEdited(const QString& text);

private:
    // Saves the fields; false (and the reason shown) when they were not saved.
    bool Save();
    void ShowStore(const TSettingsSnapshot& snapshot);

    std::unique_ptr<Ui::TSettingsDialog> ui;
    QStringList dialUpEntries_;
    QString dialUpError_;
};
