#include "window/FileFilter.h"

#include "ftp/DateHelpers.h"
#include "support/Errors.h"
#include "support/TextRoutines.h"

#include <cmath>

namespace {

// AgeKind 1..4 and the age type each lets pass.
constexpr struct {
    int AgeKind;
    int PassingAgeType;
} kAgeKinds[] = {{1, 2}, {2, 3}, {3, 0}, {4, 1}};

bool PassesAge(int ageKind, TAgeType ageType)
{
    for (const auto& kind : kAgeKinds)
        if (kind.AgeKind == ageKind)
            return static_cast<int>(ageType) == kind.PassingAgeType;
    return true;
}

qint64 SizeValue(const QString& size)
{
    bool ok = false;
    const qint64 value = size.trimmed().toLongLong(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(size));
    return value;
}

}  // namespace

bool TFileFilter::Passes(const MFtpFileInfo& file, const TAgeTypeNeeded& ageTypeNeeded) const
{
    if (!Active)
        return true;
    const QString name = file.FileName.toLower();
    if (ByExtension) {
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString extension = dot < 0 ? QString() : name.mid(dot);
        if (!FieldListContains(Extensions, extension, u';'))
            return false;
    }
    if (ByName && !NamePart.isEmpty() && !name.contains(NamePart))
        return false;
    if (ByDate) {
        const double day = std::trunc(TextToDateTime(file.Date));
        if (day < DateFrom || day > DateTo)
            return false;
    }
    if (BySize) {
        const double size = static_cast<double>(SizeValue(file.Size));
        if (size < SizeFrom || size > SizeTo)
            return false;
    }
    if (ByAge && ageTypeNeeded && !PassesAge(AgeKind, ageTypeNeeded(file)))
        return false;
    return true;
}
