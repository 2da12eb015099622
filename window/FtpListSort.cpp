#include "window/FtpListSort.h"

#include "platform/FormatSettings.h"

#include <QLocale>

std::optional<double> ReadSortNumber(const QString& cell)
{
    const TFormatSettings& formats = FormatSettings();
    QString number = cell.left(cell.indexOf(u' ') < 0 ? cell.size() : cell.indexOf(u' '));
    number.remove(formats.ThousandSeparator);
    if (formats.DecimalSeparator != u'.')
        number.replace(formats.DecimalSeparator, u'.');
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

TCellSortKeyMaker::TCellSortKeyMaker()
    : collator_(QLocale())
{
    collator_.setCaseSensitivity(Qt::CaseSensitive);
    collator_.setNumericMode(false);
}

TCellSortKey TCellSortKeyMaker::Make(const QString& cell) const
{
    TCellSortKey key;
    if (cell.isEmpty())
        return key;
    if (const auto number = ReadSortNumber(cell)) {
        key.Kind = TCellSortKey::Number;
        key.Value = *number;
    } else {
        key.Kind = TCellSortKey::Text;
        key.TextKey = collator_.sortKey(cell);
    }
    return key;
}

int CompareSortKeys(const TCellSortKey& a, const TCellSortKey& b)
{
    if (a.Kind != b.Kind)
        return a.Kind < b.Kind ? -1 : 1;
    switch (a.Kind) {
    case TCellSortKey::Empty:
        return 0;
    case TCellSortKey::DateTime:
    case TCellSortKey::Number:
        return a.Value < b.Value ? -1 : (a.Value > b.Value ? 1 : 0);
    case TCellSortKey::Text:
        return a.TextKey->compare(*b.TextKey);
    }
    return 0;
}
