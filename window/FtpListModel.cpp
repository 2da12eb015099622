/*
 * Holds the rows of the remote folder list and serves their texts, icons and alignments to a Qt
 * view. Sorting and sorted insertion share the same grouping and sort keys, so a row inserted with
 * the current column and order lands where a full sort could have put it. Changes to the rows are
 * wrapped in the model's begin and end calls or layout signals, which keep attached views and
 * their indexes in step.
 */
#include "window/FtpListModel.h"

#include "window/FtpListSort.h"

#include <algorithm>
#include <numeric>

namespace {

struct TColumn {
    const char* Caption;
    int Width;
    Qt::Alignment Alignment;
};

// ".." stays on top and the folders before the files, as a file manager shows them; the
// column orders the rows within each group.
int GroupOf(const TListRow& row)
{
    // A negative Data puts the row on top, a value from kFolderRowData up makes it a folder, and
    // the rest are files.
    return row.Data < 0 ? 0 : row.Data >= kFolderRowData ? 1 : 2;
}

TCellSortKey SortKeyOf(const TListRow& row, int column, const TCellSortKeyMaker& maker)
{
    // The stored time is the key where there is one; a row without it falls back to the text of
    // its cell.
    if (column == kModifiedColumn && row.Time)
        return maker.Time(*row.Time);
    return maker.Make(row.Cells[column]);
}

}  // namespace

// Column captions, widths and alignments, in column order.
static constexpr TColumn kColumns[kListColumnCount] = {
    {QT_TRANSLATE_NOOP("TMFtpListView", "Name"), 128, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TMFtpListView", "Size"), 84, Qt::AlignRight},
    {QT_TRANSLATE_NOOP("TMFtpListView", "Modified"), 108, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TMFtpListView", "Attributes"), 80, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TMFtpListView", "Type"), 108, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TMFtpListView", "Description"), 128, Qt::AlignLeft},
};

// The column is not checked here, so it must be from 0 to kListColumnCount - 1.
int ListColumnWidth(int column)
{
    return kColumns[column].Width;
}

TMFtpListModel::TMFtpListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int TMFtpListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : RowCount();
}

int TMFtpListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kListColumnCount;
}

QVariant TMFtpListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= RowCount())
        return {};
    const TListRow& row = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.Cells[index.column()];
    case Qt::DecorationRole:
        // An ImageIndex outside the image list, such as -1, simply shows no icon.
        if (index.column() == 0 && row.ImageIndex >= 0 && row.ImageIndex < images_.size())
            return images_[row.ImageIndex];
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(kColumns[index.column()].Alignment | Qt::AlignVCenter);
    case Qt::UserRole:
        return row.Data;
    default:
        return {};
    }
}

QVariant TMFtpListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kListColumnCount)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return tr(kColumns[section].Caption);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(kColumns[section].Alignment | Qt::AlignVCenter);
    case Qt::InitialSortOrderRole:  // a click on another column sorts it ascending
        return Qt::AscendingOrder;
    default:
        return {};
    }
}

void TMFtpListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kListColumnCount || rows_.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Views keep selections and the current cell as persistent indexes, so they are collected
    // before the rows move.
    const QModelIndexList before = persistentIndexList();

    // Every cell of the column is read once; the sort then compares keys only.
    const TCellSortKeyMaker maker;
    std::vector<TCellSortKey> keys;
    keys.reserve(rows_.size());
    for (const TListRow& row : rows_)
        keys.push_back(SortKeyOf(row, column, maker));
    // Row numbers are sorted instead of rows: order_[i] is the old row that goes to position i.
    std::vector<int> order_(rows_.size());
    std::iota(order_.begin(), order_.end(), 0);
    const auto group = [this](int row) { return GroupOf(rows_[row]); };
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        // Groups are compared without regard to the sort order, so a descending sort does not move
        // the folders below the files.
        if (group(a) != group(b))
            return group(a) < group(b);
        const int result = CompareSortKeys(keys[a], keys[b]);
        // Both comparisons are strict, as the sort requires; equal rows keep their present order
        // in either direction.
        return order == Qt::AscendingOrder ? result < 0 : result > 0;
    });

    std::vector<TListRow> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> newPosition(rows_.size());
    for (int i = 0; i < static_cast<int>(order_.size()); ++i) {
        // Rows are moved out only now, since the comparisons above still read them through rows_.
        sorted.push_back(std::move(rows_[order_[i]]));
        // The inverse of order_: for order_ {2, 0, 1} it becomes {1, 2, 0}, so old row 0 is now
        // row 1.
        newPosition[order_[i]] = i;
    }
    rows_ = std::move(sorted);

    QModelIndexList after;
    after.reserve(before.size());
    // The new indexes must match the old ones item by item, because changePersistentIndexList
    // pairs them by position.
    for (const QModelIndex& index : before)
        after.append(this->index(newPosition[index.row()], index.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TMFtpListModel::RemoveAllRows()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// The rows must already be sorted by this column and order, because the place is found by binary
// search. A column out of range appends the row at the end.
void TMFtpListModel::InsertRow(TListRow&& row, int column, Qt::SortOrder order)
{
    int at = RowCount();
    if (column >= 0 && column < kListColumnCount) {
        // After every row that the sort would put before it or beside it: the rows are
        // in that order already.
        const TCellSortKeyMaker maker;
        const TCellSortKey key = SortKeyOf(row, column, maker);
        const int group = GroupOf(row);
        const auto after = [&](const TListRow& other) {
            if (GroupOf(other) != group)
                return GroupOf(other) > group;
            const int result = CompareSortKeys(SortKeyOf(other, column, maker), key);
            return order == Qt::AscendingOrder ? result > 0 : result < 0;
        };
        // Finds the first row that belongs after the new one: with ascending keys 1, 3, 3, 5 a new
        // 3 goes to position 3, behind its equals.
        at = static_cast<int>(std::partition_point(rows_.begin(), rows_.end(), [&](const TListRow& other) {
                                  return !after(other);
                              }) - rows_.begin());
    }
    // Views have to be told the position before the row goes in, so it is worked out first.
    beginInsertRows(QModelIndex(), at, at);
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
}

// The row must exist, as the number is not checked.
void TMFtpListModel::TakeRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

// The returned position is the value a row's ImageIndex refers to; images are only appended, so
// earlier positions stay valid.
int TMFtpListModel::AddImage(const QIcon& icon)
{
    images_.append(icon);
    return static_cast<int>(images_.size() - 1);
}

void TMFtpListModel::SetImage(int index, const QIcon& icon)
{
    if (index >= 0 && index < images_.size())
        images_[index] = icon;
}
