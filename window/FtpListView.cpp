#include "window/FtpListView.h"

#include "ftp/Permissions.h"
#include "platform/FormatSettings.h"
#include "ftp/FtpSiteProfile.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

namespace {


// Begins a rebuild of the model and ends it exactly once, also when a step throws.
class TRebuildBracket {
public:
    explicit TRebuildBracket(TMFtpListModel* model) : model_(model) { model_->BeginRebuild(); }
    ~TRebuildBracket() { model_->EndRebuild(); }

private:
    TMFtpListModel* model_;
};

class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

// The icon theme is found by name; under the offscreen platform the system folders
// are not searched unless named.
void PrepareIconTheme()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder : {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons")})
        if (!paths.contains(folder) && QDir(folder).exists())
            paths.append(folder);
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon FolderIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("folder"));
    return themed.isNull() ? QFileIconProvider().icon(QFileIconProvider::Folder) : themed;
}

QIcon IconForMime(const QMimeType& mime)
{
    for (const QString& name : {mime.iconName(), mime.genericIconName()}) {
        const QIcon themed = QIcon::fromTheme(name);
        if (!themed.isNull())
            return themed;
    }
    return QFileIconProvider().icon(QFileIconProvider::File);
}

}  // namespace

TMFtpListView::TMFtpListView(QWidget* parent)
    : QTableView(parent), model_(new TMFtpListModel(this))
{
    setModel(model_);
    FolderImageIndex = model_->AddImage(QIcon());
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    for (int column = 0; column < kListColumnCount; ++column)
        setColumnWidth(column, ListColumnWidth(column));
    // A wider window gives the names the room: they are what gets cut off.
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Sorted by name until the user clicks another header: servers list in orders of
    // their own (an MLSD listing often in the order of the server's disk).
    horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    horizontalHeader()->setSortIndicatorShown(true);
    setSortingEnabled(true);

    connect(this, &QTableView::doubleClicked, this, [this] { emit OnDblClick(this); });
    connect(this, &QTableView::clicked, this, [this] {
        if (webStyle_)
            emit OnDblClick(this);
    });
}

TMFtpListView::~TMFtpListView()
{
    // The engine may outlive the view: it must not call into a destroyed view.
    Unbind();
}

void TMFtpListView::Unbind()
{
    if (client_) {
        client_->RemoveInfoListener(infoSlot_);
        client_->RemoveEventListener(evListingDone, listingDoneSlot_);
    }
    infoSlot_ = listingDoneSlot_ = -1;
    client_ = nullptr;
}

void TMFtpListView::SetClient(TMFtp* client)
{
    if (client == client_)
        return;
    Unbind();
    client_ = client;
    if (!client) {
        RemoveAllRows();
        return;
    }
    infoSlot_ = client->AddInfoListener(
        [](void* data, TMFtp*, FtpInfo info, const QString&) {
            static_cast<TMFtpListView*>(data)->HandleEngineInfo(info);
        },
        this);
    listingDoneSlot_ = client->AddEventListener(
        evListingDone, [](void* data, TMFtp*) { static_cast<TMFtpListView*>(data)->Populate(); }, this);
    if (client->DirectoryList()->Count() + client->FileList()->Count() > 0)
        Populate();
}

void TMFtpListView::SetProfile(const QString& path)
{
    AssignSiteProfile(path, client_, profile_, DefaultDirectory);
}

void TMFtpListView::SetAccept(bool accept)
{
    accept_ = accept;
    setAcceptDrops(accept);
    viewport()->setAcceptDrops(accept);
    setDropIndicatorShown(false);
    setDragDropMode(accept ? QAbstractItemView::DropOnly : QAbstractItemView::NoDragDrop);
}

void TMFtpListView::SetWebStyle(bool webStyle)
{
    webStyle_ = webStyle;
    setMouseTracking(webStyle);
    if (webStyle)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
}

void TMFtpListView::InitImages()
{
    PrepareIconTheme();
    model_->SetImage(FolderImageIndex, FolderIcon());
    typeInfoCache_.clear();
}

const TMFtpListView::TTypeInfo& TMFtpListView::TypeInfoForName(const QString& fileName)
{
    // Decided by the extension alone, never by a file: the names are remote. The look-up
    // sees only the extension that keys the cache, so that a name with a type of its
    // own ("CMakeLists.txt") cannot give its type to every other name of that extension.
    const QString key = TypeLookupKey(fileName);
    auto found = typeInfoCache_.constFind(key);
    if (found != typeInfoCache_.constEnd())
        return *found;
    static const QMimeDatabase mimeDatabase;
    const QMimeType mime = mimeDatabase.mimeTypeForFile(QStringLiteral("file") + key, QMimeDatabase::MatchExtension);
    const TTypeInfo info{model_->AddImage(IconForMime(mime)), mime.comment()};
    return *typeInfoCache_.insert(key, info);
}

// Digits grouped by the user's thousands separator.
QString TMFtpListView::TypeLookupKey(const QString& fileName)
{
    // From the first dot, so that compound extensions (".tar.gz") keep their type; a name
    // without one has no extension and gets the type of an unknown file.
    const qsizetype dot = fileName.indexOf(u'.', 1);
    return dot < 0 ? QString() : fileName.mid(dot).toLower();
}

QString TMFtpListView::SizeText(const QString& size)
{
    if (size == QLatin1String("0"))
        return size;
    bool ok = false;
    const qint64 value = size.toLongLong(&ok);
    return ok ? GroupThousands(value) : QStringLiteral("0");
}

QString TMFtpListView::AttributeText(const QString& attrib)
{
    return PermissionNumber(attrib) + u' ' + attrib;
}

void TMFtpListView::Populate()
{
    {
        TRebuildBracket bracket(model_);
        listItems_.clear();
        if (!client_)
            return;
        TBusyCursor busy;
        model_->ClearRows();
        const TMFtpFileInfoList& folders = *client_->DirectoryList();
        const TMFtpFileInfoList& files = *client_->FileList();
        model_->ReserveRows(folders.Count() + files.Count() + 1);
        listItems_.reserve(folders.Count() + files.Count() + 1);
        const QString folderType = tr("File Folder");

        if (client_->CurrentDirectory() != QLatin1String("/")) {
            TListRow parent;
            parent.Cells[0] = QStringLiteral("..");
            parent.Data = kParentRowData;
            parent.ImageIndex = FolderImageIndex;
            listItems_.append({parent.Cells[0], parent.Data});
            model_->AppendRow(std::move(parent));
        }
        if (DisplayDirectories) {
            for (int i = 0; i < folders.Count(); ++i) {
                const MFtpFileInfo& folder = folders.At(i);
                TListRow row{{folder.FileName, QString(), folder.Date, AttributeText(folder.Attrib), folderType,
                              folder.Description},
                             kFolderRowDataBase + i, FolderImageIndex};
                listItems_.append({row.Cells[0], row.Data});
                model_->AppendRow(std::move(row));
            }
        }
        for (int i = 0; i < files.Count(); ++i) {
            const MFtpFileInfo& file = files.At(i);
            if (FileFilter.Active && !FileFilter.Passes(file, OnAgeTypeNeeded))
                continue;
            const TTypeInfo& type = TypeInfoForName(file.FileName);
            TListRow row{{file.FileName, SizeText(file.Size), file.Date, AttributeText(file.Attrib), type.TypeName,
                          file.Description},
                         i, type.ImageIndex};
            listItems_.append({row.Cells[0], row.Data});
            model_->AppendRow(std::move(row));
        }
    }
    // The widths suit the classic dialog font; a larger font must not cut dates off.
    for (int column = 1; column < kListColumnCount; ++column)
        setColumnWidth(column, qMax(ListColumnWidth(column), sizeHintForColumn(column)));
    emit OnRePopulated(this);
    ReSort();
}

void TMFtpListView::HandleEngineInfo(FtpInfo info)
{
    // Only a view that shows rows on demand empties itself when a listing starts; this
    // one keeps the last listing until the new one is complete.
    Q_UNUSED(info);
}

bool TMFtpListView::IsFolderItem(int row) const
{
    return row >= 0 && row < model_->RowCount() && model_->Row(row).ImageIndex == FolderImageIndex;
}

int TMFtpListView::SelectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (!selected.isEmpty())
        return selected.first().row();
    const QModelIndex current = currentIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

void TMFtpListView::RemoveAllRows()
{
    listItems_.clear();
    model_->RemoveAllRows();
}

void TMFtpListView::ReSort()
{
    const int column = horizontalHeader()->sortIndicatorSection();
    if (column >= 0 && column < kListColumnCount)
        model_->sort(column, horizontalHeader()->sortIndicatorOrder());
}

void TMFtpListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (accept_ && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMFtpListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (accept_ && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMFtpListView::dropEvent(QDropEvent* event)
{
    if (!accept_ || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    DroppedFiles.clear();
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            DroppedFiles.append(QDir::toNativeSeparators(url.toLocalFile()));
    event->acceptProposedAction();
    emit OnFileDropped(this);
}
