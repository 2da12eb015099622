// How the folder view compares two cells when sorting: as date-times when both are times
// (the view gives the Modified cells' values), else as numbers when both read as one (the text before the
// first blank, thousands separators ignored: "1,234" and "755 drwxr-xr-x"), else as text
// with the user's locale, letter case counting.
#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <optional>

// Each cell is read once into a key; keys compare in a total order that follows the rule
// above wherever the rule itself is consistent (a sort needs a total order).
struct TCellSortKey {
    enum TKind { Empty, DateTime, Number, Text } Kind = Empty;
    double Value = 0;
    std::optional<QCollatorSortKey> TextKey;
};

std::optional<double> ReadSortNumber(const QString& cell);

class TCellSortKeyMaker {
public:
    TCellSortKeyMaker();
    TCellSortKey Make(const QString& cell) const;
    TCellSortKey Time(double value) const { return {TCellSortKey::DateTime, value, std::nullopt}; }

private:
    QCollator collator_;
};

// Negative, zero or positive, as for ascending order.
int CompareSortKeys(const TCellSortKey& a, const TCellSortKey& b);
