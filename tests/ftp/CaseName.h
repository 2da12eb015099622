// Test names for tables of cases: the case's `what`, with every character that may not
// stand in a test name made an underscore.
#pragma once

#include <cctype>
#include <gtest/gtest.h>
#include <string>

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    }
};
