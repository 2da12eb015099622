// Fixed dates plus a clean MVS header state, which the classifier shares program-wide.
#pragma once

#include "FixedDates.h"
#include "ftp/ListingClassifier.h"

#include <string>

class ClassifierTest : public FixedDatesTest {
protected:
    void SetUp() override
    {
        FixedDatesTest::SetUp();
        MvsListKind() = 0;
    }
    void TearDown() override
    {
        MvsListKind() = 0;
        FixedDatesTest::TearDown();
    }
};

// The engine reads UNIX-style lines its own quick way (ReadUnixStyleEntry): what it gets
// must be exactly what ParseListingLine gives, else it must leave the line alone. Empty
// when they agree, else what differs.
inline std::string QuickReadingDifference(TMFtpServerType type, const QString& line, const QDateTime& now)
{
    TListingEntry quick;
    if (!ReadUnixStyleEntry(type, line, now, quick))
        return {};
    TListingLineResult full;
    try {
        full = ParseListingLine(type, line, now);
    } catch (const std::exception&) {
        return "ParseListingLine drops the line";
    }
    std::string difference;
    const auto compare = [&](const char* what, QStringView a, const QString& b) {
        if (a != b)
            difference += std::string(what) + " " + a.toString().toStdString() + " / " + b.toStdString() + "; ";
    };
    if (!full.Success || full.IsDirectory != quick.IsDirectory)
        difference += "success or kind; ";
    compare("name", quick.Name, full.Name);
    compare("attributes", quick.Attributes, full.Attributes);
    compare("size", quick.Size, full.Size);
    compare("date", quick.Date, full.Date);
    compare("link", quick.Link, full.Link);
    return difference;
}
