// The remote folder view: shows a listing of a remote folder the way a file manager shows
// a local folder (a ".." row, the sub-folders, then the files). The host hands it each
// listing the session takes, and each file the session stores in the folder shown.
#pragma once

#include "remote/RemoteTypes.h"
#include "window/FileFilter.h"
#include "window/FtpListModel.h"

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

    // Shows a listing (its folder as the server names it: no ".." row at the root).
    void ShowListing(const TRemoteListing& listing);
    // A file stored in the folder shown: its row, new or in place of the one of its name,
    // in its place in the order the view sorts by.
    void ShowStored(const TRemoteEntry& entry);
    const TRemoteListing& Listing() const { return listing_; }

    bool DisplayDirectories = true;
    TFileFilter FileFilter;
    QString DefaultDirectory;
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
    // Rebuilds all rows from the listing shown.
    void Populate();
    // True for a row that shows the folder icon (the ".." row and sub-folders).
    bool IsFolderItem(int row) const;
    // The selected row, or -1.
    int SelectedRow() const;
    // Empties the view and forgets its listing.
    void RemoveAllRows();
    // Sorts again by the column and direction the user chose last, if any.
    void ReSort();

    // Texts of the cells, shared with tests and the benchmark.
    static QString SizeText(const QString& size);
    static QString AttributeText(const QString& attrib);
    // A listed time with no more of it than the server gave, in the user's formats.
    static QString TimeText(const QDateTime& when, TTimePrecision precision);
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
    struct TTypeInfo {
        int ImageIndex;
        QString TypeName;
    };
    const TTypeInfo& TypeInfoForName(const QString& fileName);
    TListRow FileRow(const TRemoteEntry& file, int data);

    TMFtpListModel* model_;
    TRemoteListing listing_;
    // The rows' data values run from 0 below fileCount_ for the files, from
    // kFolderRowDataBase below kFolderRowDataBase + folderCount_ for the folders.
    int fileCount_ = 0;
    int folderCount_ = 0;
    QList<TListItem> listItems_;
    bool accept_ = false;
    bool webStyle_ = false;
    int FolderImageIndex = 0;
    QHash<QString, TTypeInfo> typeInfoCache_;
};
