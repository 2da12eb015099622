/*
 * Checks the conversion of attribute text to permission numbers, and the zero padding of numbers,
 * against fixed values.
 */
#include "window/Permissions.h"

#include <gtest/gtest.h>

namespace {

TEST(Permissions, NumberOfAnAttributeText)
{
    struct Case {
        const char* attrib;
        const char* expected;
    };
    // In "-rwsr-xr-t" neither "s" nor "t" counts as execute: rw- is 6, r-x is 5, r-- is 4.
    const Case cases[] = {
        {"drwxr-xr-x", "755"}, {"-rw-r--r--", "644"}, {"d", "000"},        {"", "000"},
        {"-rwsr-xr-t", "654"}, {"-RWXRWXRWX", "777"}, {"d---------", "000"}, {"-rwx", "700"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PermissionNumber(c.attrib), c.expected) << c.attrib;
    EXPECT_EQ(AttribToBits("rwxrwxrwx"), 0x1FF);
    EXPECT_EQ(BitsToOctal(0x1FF), 777);
}

TEST(Permissions, ZeroPad)
{
    EXPECT_EQ(ZeroPad(7, 3), "007");
    EXPECT_EQ(ZeroPad(1234, 3), "1234");
    EXPECT_EQ(ZeroPad(0, 3), "000");
    EXPECT_EQ(ZeroPad(5, 0), "5");
}

}  // namespace
