// The rows of the remote folder view: a table model that keeps plain texts per cell and
// sorts itself (date-times first, then numbers, then text) on a header click.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QString>
#include <array>
#include <optional>

inline constexpr int kListColumnCount = 6;
inline constexpr int kModifiedColumn = 2;

// Data values of the rows: -1 "..", kFolderRowData + i a folder, i a file.
inline constexpr int kFolderRowData = 100000;

struct TListRow {
    std::array<QString, kListColumnCount> Cells;  // caption, then the five sub-items
    int Data = 0;       // -1 "..", kFolderRowData + i a folder, i a file
    int ImageIndex = 0; // into the model's icon table
    // The Modified cell as a value (seconds), which the sort compares instead of its text.
    std::optional<double> Time;
};

// The width of a column as the view creates it.
int ListColumnWidth(int column);

class TMFtpListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TMFtpListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Rebuilding: Clear, then Append rows, all inside one reset bracket of the caller.
    void BeginRebuild() { beginResetModel(); }
    void EndRebuild() { endResetModel(); }
    void ClearRows() { rows_.clear(); }
    void AppendRow(TListRow&& row) { rows_.push_back(std::move(row)); }
    void ReserveRows(int count) { rows_.reserve(count); }
    void RemoveAllRows();
    // One row more, or a row replaced, where the order sorted by `column` puts it (at
    // the end when column is -1).
    void InsertRow(TListRow&& row, int column, Qt::SortOrder order);
    void TakeRow(int row);

    const TListRow& Row(int row) const { return rows_.at(row); }
    int RowCount() const { return static_cast<int>(rows_.size()); }

    // Icons are shared: rows hold an index into this table.
    int AddImage(const QIcon& icon);
    void SetImage(int index, const QIcon& icon);

private:
    std::vector<TListRow> rows_;
    QList<QIcon> images_;
};
