/*
 * Decides whether a file row is shown by running the switched-on tests in turn; the first one that
 * fails rejects the file.
 */
#include "window/FileFilter.h"

#include "platform/DateTimeValue.h"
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

}  // namespace

bool TFileFilter::Passes(const TRemoteEntry& file, const TAgeTypeNeeded& ageTypeNeeded) const
{
    if (!Active)
        return true;
    const QString name = file.name.toLower();
    if (ByExtension) {
        // The extension starts at the last dot: "A.tar.GZ" gives ".gz", and a name without a dot
        // gives an empty extension.
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString extension = dot < 0 ? QString() : name.mid(dot);
        if (!FieldListContains(Extensions, extension, u';'))
            return false;
    }
    // NamePart is compared as it stands with the lower-cased name, so it must be in lower case to
    // match.
    if (ByName && !NamePart.isEmpty() && !name.contains(NamePart))
        return false;
    if (ByDate) {
        if (!file.modifiedAt.isValid())
            return false;
        // Whole days are compared, so a file changed late on the day DateTo still passes.
        const double day = std::trunc(ToDateTime(file.modifiedAt.date()));
        if (day < DateFrom || day > DateTo)
            return false;
    }
    if (BySize) {
        if (!file.size)
            return false;
        const double size = static_cast<double>(*file.size);
        if (size < SizeFrom || size > SizeTo)
            return false;
    }
    // Without a callback to ask, the age test is skipped.
    if (ByAge && ageTypeNeeded && !PassesAge(AgeKind, ageTypeNeeded(file)))
        return false;
    return true;
}
