// The optional filter of the file rows of the remote folder view.
#pragma once

#include "remote/RemoteTypes.h"

#include <QString>
#include <cstdint>
#include <functional>

enum class TAgeType : std::uint8_t {};

// Asked by the age test for the age type of a file (what the types mean is the host's).
using TAgeTypeNeeded = std::function<TAgeType(const TRemoteEntry& FileFound)>;

class TFileFilter {
public:
    bool Active = false;
    bool ByExtension = false;
    QString Extensions;  // separated by ";", with their dots
    bool ByName = false;
    QString NamePart;
    bool ByDate = false;
    double DateFrom = 0;  // inclusive day numbers
    double DateTo = 0;
    bool BySize = false;
    double SizeFrom = 0;  // inclusive sizes in bytes
    double SizeTo = 0;
    bool ByAge = false;
    int AgeKind = 0;  // 1 to 4: the age type that passes; anything else lets all pass

    // True when the file passes every test that is switched on; a file without a time
    // (or a size) does not pass a test of its time (or size).
    bool Passes(const TRemoteEntry& file, const TAgeTypeNeeded& ageTypeNeeded) const;
};
