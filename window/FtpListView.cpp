#include "window/FtpListView.h"

#include "platform/FormatSettings.h"
#include "window/Permissions.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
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

// The user's long time format without its seconds (and their fraction): "HH:mm:ss" gives
// "HH:mm", "h:mm:ss AP" gives "h:mm AP".
QString MinuteFormat(const QString& longFormat)
{
    static QString from, to;
    if (longFormat != from) {
        from = longFormat;
        to = QString(longFormat).remove(QRegularExpression(QStringLiteral("[^A-Za-z' ]?s{1,2}(\\.z{1,3})?")));
    }
    return to;
}

// What is not known stays blank: a file just stored has no permissions the view knows.
QString AttributesCell(const QString& attributes)
{
    return attributes.isEmpty() ? QString() : TMFtpListView::AttributeText(attributes);
}

// The Modified cell's value for the sort: seconds, the listing's zone-less wall clock.
std::optional<double> SortTime(const QDateTime& when)
{
    if (!when.isValid())
        return std::nullopt;
    return double(when.date().toJulianDay()) * 86400.0 + when.time().msecsSinceStartOfDay() / 1000.0;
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

TMFtpListView::~TMFtpListView() = default;

void TMFtpListView::ShowListing(const TRemoteListing& listing)
{
    listing_ = listing;
    Populate();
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

QString TMFtpListView::TimeText(const QDateTime& when, TTimePrecision precision)
{
    if (!when.isValid())
        return {};
    const TFormatSettings& formats = FormatSettings();
    switch (precision) {
    case TTimePrecision::None:
        return {};
    case TTimePrecision::Day:
        return when.date().toString(formats.ShortDateFormat);
    case TTimePrecision::Minute:
        return when.date().toString(formats.ShortDateFormat) + u' ' + when.time().toString(MinuteFormat(formats.LongTimeFormat));
    case TTimePrecision::Second:
        return when.date().toString(formats.ShortDateFormat) + u' ' + when.time().toString(formats.LongTimeFormat);
    }
    return {};
}

TListRow TMFtpListView::FileRow(const TRemoteEntry& file, int data)
{
    const TTypeInfo& type = TypeInfoForName(file.name);
    return {{file.name, file.size ? SizeText(QString::number(*file.size)) : QStringLiteral("0"),
             TimeText(file.modifiedAt, file.precision), AttributesCell(file.attributes),
             type.TypeName, file.description},
            data, type.ImageIndex, SortTime(file.modifiedAt)};
}

void TMFtpListView::Populate()
{
    {
        TRebuildBracket bracket(model_);
        listItems_.clear();
        fileCount_ = 0;
        TBusyCursor busy;
        model_->ClearRows();
        const QList<TRemoteEntry>& entries = listing_.entries;
        model_->ReserveRows(int(entries.size()) + 1);
        listItems_.reserve(entries.size() + 1);
        const QString folderType = tr("File Folder");

        const QString& folder = listing_.folder;
        if (folder != QLatin1String("/") && !folder.isEmpty()) {
            TListRow parent;
            parent.Cells[0] = QStringLiteral("..");
            parent.Data = kParentRowData;
            parent.ImageIndex = FolderImageIndex;
            listItems_.append({parent.Cells[0], parent.Data});
            model_->AppendRow(std::move(parent));
        }
        folderCount_ = 0;
        if (DisplayDirectories) {
            for (const TRemoteEntry& entry : entries) {
                if (!entry.folder)
                    continue;
                TListRow row{{entry.name, QString(), TimeText(entry.modifiedAt, entry.precision),
                              AttributesCell(entry.attributes), folderType, entry.description},
                             kFolderRowDataBase + folderCount_++, FolderImageIndex, SortTime(entry.modifiedAt)};
                listItems_.append({row.Cells[0], row.Data});
                model_->AppendRow(std::move(row));
            }
        }
        for (const TRemoteEntry& entry : entries) {
            if (entry.folder)
                continue;
            const int data = fileCount_++;
            if (FileFilter.Active && !FileFilter.Passes(entry, OnAgeTypeNeeded))
                continue;
            TListRow row = FileRow(entry, data);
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

void TMFtpListView::ShowStored(const TRemoteEntry& entry)
{
    const auto same = [&](const TRemoteEntry& other) { return other.folder == entry.folder && other.name == entry.name; };
    const auto known = std::find_if(listing_.entries.begin(), listing_.entries.end(), same);
    const int column = horizontalHeader()->sortIndicatorSection();
    const int sortColumn = column >= 0 && column < kListColumnCount ? column : -1;
    if (entry.folder) {
        if (known != listing_.entries.end())
            return;
        listing_.entries.append(entry);
        if (!DisplayDirectories)
            return;
        TListRow row{{entry.name, QString(), TimeText(entry.modifiedAt, entry.precision),
                      AttributesCell(entry.attributes), tr("File Folder"), entry.description},
                     kFolderRowDataBase + folderCount_++, FolderImageIndex, SortTime(entry.modifiedAt)};
        listItems_.append({row.Cells[0], row.Data});
        model_->InsertRow(std::move(row), sortColumn, horizontalHeader()->sortIndicatorOrder());
        return;
    }
    int data = fileCount_;
    if (known != listing_.entries.end()) {
        *known = entry;
        // Its row goes and comes back where the sort puts it now.
        for (int row = 0; row < model_->RowCount(); ++row) {
            if (model_->Row(row).Data >= 0 && model_->Row(row).Data < kFolderRowData && model_->Row(row).Cells[0] == entry.name) {
                data = model_->Row(row).Data;
                model_->TakeRow(row);
                break;
            }
        }
    } else {
        listing_.entries.append(entry);
        ++fileCount_;
        listItems_.append({entry.name, data});
    }
    if (FileFilter.Active && !FileFilter.Passes(entry, OnAgeTypeNeeded))
        return;
    model_->InsertRow(FileRow(entry, data), sortColumn, horizontalHeader()->sortIndicatorOrder());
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
    listing_ = {};
    fileCount_ = folderCount_ = 0;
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
