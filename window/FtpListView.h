// The remote folder view: shows the current remote folder of one engine the way a file
// manager shows a local folder (a ".." row, the sub-folders, then the files) and fills
// itself whenever the engine completes a listing.
#pragma once

#include "ftp/Ftp.h"
#include "window/FileFilter.h"
#include "window/FtpListModel.h"

#include <QPointer>
#include <QStringList>
#include <QTableView>
#include <functional>

// One row as the host sees it: the caption with the row's data value.
struct TListItem {
    QString Caption;
    int Data = 0;
    bool operator==(const TListItem&) const = default;
};

// Data values of the rows.
inline constexpr int kParentRowData = -1;
inline constexpr int kFolderRowDataBase = kFolderRowData;

class TMFtpListView : public QTableView {
    Q_OBJECT
public:
    explicit TMFtpListView(QWidget* parent = nullptr);
    ~TMFtpListView() override;

    TMFtp* Client() const { return client_; }
    void SetClient(TMFtp* client);

    bool DisplayDirectories = true;
    TFileFilter FileFilter;
    QString DefaultDirectory;
    QString Profile() const { return profile_; }
    // Reads the site profile, configures the bound engine and connects.
    void SetProfile(const QString& path);
    bool Ascending = true;  // kept for the host; the view's own sort does not read it
    QStringList DroppedFiles;
    TAgeTypeNeeded OnAgeTypeNeeded;

    const QList<TListItem>& ListItems() const { return listItems_; }
    TMFtpListModel* Model() const { return model_; }

    bool Accept() const { return accept_; }
    void SetAccept(bool accept);
    bool WebStyle() const { return webStyle_; }
    void SetWebStyle(bool webStyle);

    // Sets up the icon theme and the shared folder icon; the host calls it once.
    void InitImages();
    // Rebuilds all rows from the engine's lists.
    void Populate();
    void HandleEngineInfo(FtpInfo info);
    // True for a row that shows the folder icon (the ".." row and sub-folders).
    bool IsFolderItem(int row) const;
    // The selected row, or -1.
    int SelectedRow() const;
    void RemoveAllRows();
    // Sorts again by the column and direction the user chose last, if any.
    void ReSort();

    // Texts of the cells, shared with tests and the benchmark.
    static QString SizeText(const QString& size);
    static QString AttributeText(const QString& attrib);
    // The extension that decides a name's type and keys the type cache (lower case).
    static QString TypeLookupKey(const QString& fileName);

signals:
    void OnRePopulated(QObject* sender);
    void OnFileDropped(QObject* sender);
    // A double-click on a row (or a single click in web style).
    void OnDblClick(QObject* sender);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Unbind();
    struct TTypeInfo {
        int ImageIndex;
        QString TypeName;
    };
    const TTypeInfo& TypeInfoForName(const QString& fileName);

    TMFtpListModel* model_;
    QPointer<TMFtp> client_;
    int infoSlot_ = -1;
    int listingDoneSlot_ = -1;
    QString profile_;
    QList<TListItem> listItems_;
    bool accept_ = false;
    bool webStyle_ = false;
    int FolderImageIndex = 0;
    QHash<QString, TTypeInfo> typeInfoCache_;
};
