// Fixed dates plus a clean MVS header state, which the classifier shares program-wide.
#pragma once

#include "FixedDates.h"
#include "ftp/ListingClassifier.h"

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
