/*
 * Checks the path helpers as pure text functions, mostly through tables of input and expected
 * result; no file is touched.
 */
#include "support/PathRoutines.h"

#include <gtest/gtest.h>

namespace {

TEST(PathRoutines, TrailingSeparators)
{
    struct Case {
        const char* text;
        bool add;
        const char* slash;
        const char* backslash;
    };
    // Removal takes one separator, so "a//" becomes "a/", and leaves a lone "/" alone. Empty text
    // gives "/" from the slash version even when add is false, while the backslash version leaves
    // it empty.
    const Case cases[] = {
        {"/pub/", false, "/pub", "/pub/"}, {"/", false, "/", "/"},      {"pub", true, "pub/", "pub\\"},
        {"", false, "/", ""},              {"", true, "/", "\\"},       {"a\\", false, "a\\", "a"},
        {"a//", false, "a/", "a//"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SetTrailingSlash(c.text, c.add), c.slash) << c.text;
        EXPECT_EQ(SetTrailingBackslash(c.text, c.add), c.backslash) << c.text;
    }
    EXPECT_EQ(BackslashesToSlashes("C:\\a\\b/c"), "C:/a/b/c");
}

TEST(PathRoutines, FileNamesAndTitles)
{
    struct Case {
        const char* path;
        const char* name;
        const char* title;
    };
    // A drive colon ends the path for the title but not for the name, as "C:Site.S2M" shows. A
    // name that is all extension has an empty title.
    const Case cases[] = {
        {"/home/u/My Site.S2M", "My Site.S2M", "My Site"},
        {"C:\\Profiles\\Site.S2M", "Site.S2M", "Site"},
        {"C:Site.S2M", "C:Site.S2M", "Site"},
        {"x.S2M", "x.S2M", "x"},
        {".S2M", ".S2M", ""},
        {"/a/abc", "abc", ""},
        {"dir/", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractLocalFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFileTitle(c.path), c.title) << c.path;
    }
}

TEST(PathRoutines, MakeValidFileName)
{
    // Both kinds of slash become "-" whatever the fill character is; the quote, star, colon and
    // question mark take the fill character.
    EXPECT_EQ(MakeValidFileName("a/b\\c\"d*e:f?g", u'~'), "a-b-c~d~e~f~g");
    EXPECT_EQ(MakeValidFileName("ftp.example.org [21] (x).1", u'~'), "ftp.example.org [21] (x).1");
    EXPECT_EQ(MakeValidFileName("/pub/", u'_'), "-pub-");
}

}  // namespace
