/*
 * Checks how the text of a settings file becomes two optional settings. Each line is cut at its
 * first =, blanks around key and value are dropped, and the key is compared without regard to
 * case. A later line for the same key replaces the earlier one, and lines without a known key are
 * passed over.
 */
#include "files/config_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvrin {
namespace {

using namespace std::string_literals;

TEST(ParseConfig, AppliesSettingLinesAndIgnoresTheRest)
{
    struct Case {
        const char* Name;
        std::string Content;
        // No value means that no line set it; an empty string is a setting in its own right, as
        // IMAGE_PATH= gives.
        std::optional<std::string> ImagePath;
        // True only for the value YES in any case; an empty value or one that begins with a tab
        // gives false, and without a line for it the setting stays unset.
        std::optional<bool> ScreenshotVisible;
    };
    const Case cases[] = {
        {"empty file", "", {}, {}},
        {"comment in the first column", "#SCREENSHOT=NO\r\n", {}, {}},
        {"leading blank makes no comment, unknown key", " #SCREENSHOT=NO\r\n", {}, {}},
        {"key in any case, blanks trimmed, value keeps its case", "image_path = d:\\shots\\ \r\n", "d:\\shots\\", {}},
        {"only the first = separates", "IMAGE_PATH=C:\\A=B\\\r\n", "C:\\A=B\\", {}},
        {"empty image path", "IMAGE_PATH=\r\n", "", {}},
        {"yes in any case", "SCREENSHOT = yes\r\n", {}, true},
        {"no", "SCREENSHOT=NO\r\n", {}, false},
        {"empty value hides", "SCREENSHOT=\r\n", {}, false},
        {"key without = is ignored", "SCREENSHOT\r\n", {}, {}},
        {"tab is not trimmed from the value", "SCREENSHOT=\tYES\r\n", {}, false},
        {"tab is not trimmed from the key", "\tSCREENSHOT=YES\r\n", {}, {}},
        {"last line wins", "SCREENSHOT=NO\r\nIMAGE_PATH=/a/\r\nSCREENSHOT=YES\r\nIMAGE_PATH=/b/\r\n", "/b/", true},
        {"empty key", "=YES\r\n", {}, {}},
        {"blanks only", "     \r\n", {}, {}},
        {"unknown key", "COLOUR=RED\r\n", {}, {}},
        {"last line without line end", "IMAGE_PATH=/a/\r\nSCREENSHOT=NO", "/a/", false},
        {"lone LF ends a line", "IMAGE_PATH=/Shots/\nSCREENSHOT=no\n", "/Shots/", false},
        {"empty lines between", "\r\n\r\n\nSCREENSHOT=YES\r\n\r\n", {}, true},
        {"UTF-8 byte order mark", "\xEF\xBB\xBFSCREENSHOT=NO\r\n", {}, false},
        {"binary bytes and NULs around a setting",
         "\0\xff\x01=\x80\0\r\n\x1a\x1b#\0SCREENSHOT=YES\nIMAGE_PATH=/x\0y/\n\xfe"s,
         "/x\0y/"s,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ConfigSettings settings = ParseConfig(c.Content);
        EXPECT_EQ(settings.ImagePath, c.ImagePath);
        EXPECT_EQ(settings.ScreenshotVisible, c.ScreenshotVisible);
    }
}

}  // namespace
}  // namespace tolvrin
