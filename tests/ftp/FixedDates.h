// Fixes the user's formats and the program's year for a test, and puts them back after,
// so that listing dates never depend on the machine's locale or clock.
#pragma once

#include "ftp/DateHelpers.h"
#include "platform/FormatSettings.h"

#include <QDateTime>
#include <gtest/gtest.h>

class FixedDatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFormat_ = FormatSettings();
        savedYear_ = CurrentYear();
        FormatSettings() = TFormatSettings();  // dd/MM/yyyy and HH:mm:ss
        CurrentYear() = 2020;
    }
    void TearDown() override
    {
        FormatSettings() = savedFormat_;
        CurrentYear() = savedYear_;
    }
    // 15 June 2020, 12:00: the "now" of the listings in these tests.
    static QDateTime Now() { return QDateTime(QDate(2020, 6, 15), QTime(12, 0)); }

private:
    TFormatSettings savedFormat_;
    int savedYear_ = 0;
};
