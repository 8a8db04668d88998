/*
 * Checks how a capture's name, the name of its PNG and the converter's argument list are built
 * from plain strings. The tables follow a path through its stages: prefix and date give the BMP's
 * path, that path gives the PNG's, and it also closes the argument list. Windows and Unix style
 * paths are given as literals, so no file has to exist.
 */
#include "files/screenshot_naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvrin {
namespace {

TEST(CaptureFileName, AppendsTheDatedNameToThePlainPrefix)
{
    struct Case {
        const char* Name;
        std::string ImagePath;
        int Day, Month, Year;
        std::string Expected;
    };
    // Day and month are padded to two digits: 2, 7, 2017 gives 02072017. The prefix is joined as
    // it stands, so a folder needs its closing separator from the caller.
    const Case cases[] = {
        {"folder with separator", "D:\\SHOTS\\", 2, 7, 2017, "D:\\SHOTS\\kelvo_02072017.bmp"},
        {"last day of the year", "/home/op/shots/", 31, 12, 2017, "/home/op/shots/kelvo_31122017.bmp"},
        {"no closing separator: no separator added", "D:\\SHOTS", 2, 7, 2017, "D:\\SHOTSkelvo_02072017.bmp"},
        {"empty prefix: bare name", "", 2, 7, 2017, "kelvo_02072017.bmp"},
        {"blanks kept", "/home/op/my shots/", 1, 1, 2020, "/home/op/my shots/kelvo_01012020.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CaptureFileName(c.ImagePath, c.Day, c.Month, c.Year), c.Expected);
    }
}

TEST(PngName, ReplacesTheExtensionOnly)
{
    struct Case {
        std::string Bmp;
        std::string Expected;
    };
    // Only the part after the last dot of the file name changes, in either case: x.tar.bmp keeps
    // its .tar. In /a.bmp/x the dot belongs to the folder, so .png is added.
    const Case cases[] = {
        {"D:\\SHOTS\\kelvo_02072017.bmp", "D:\\SHOTS\\kelvo_02072017.png"},
        // A folder named after the format is a folder that exists; it keeps its name.
        {"C:\\bmptools\\kelvo_02072017.bmp", "C:\\bmptools\\kelvo_02072017.png"},
        {"/home/op/bmp shots/bmp/kelvo_02072017.bmp", "/home/op/bmp shots/bmp/kelvo_02072017.png"},
        {"/opt/BMP/kelvo_02072017.BMP", "/opt/BMP/kelvo_02072017.png"},
        {"/a/x.tar.bmp", "/a/x.tar.png"},
        {"/a.bmp/x", "/a.bmp/x.png"},
        {"kelvo_02072017.bmp", "kelvo_02072017.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bmp);
        EXPECT_EQ(PngName(c.Bmp), c.Expected);
    }
}

TEST(ConverterArguments, PassTheWholePathAsOneArgument)
{
    const std::string path = "/home/op/my shots/$(rm -rf x); kelvo_02072017.bmp";
    const std::vector<std::string> expected = {"-out",    "png", "-transpcolor", "240", "240", "240",
                                               "-colors", "256", "-quiet",       "-D",  path};
    // The path is already absolute, so /tmp must not appear in the result.
    EXPECT_EQ(ConverterArguments(path, "/tmp"), expected);
    EXPECT_EQ(ConverterProgram, "nconvert");
}

TEST(ConverterArguments, MakeARelativePathAbsolute)
{
    struct Case {
        const char* Name;
        std::string Bmp;
        std::string WorkingDir;
        std::string Expected;
    };
    const Case cases[] = {
        // Handed on as it is, it would be read as an option.
        {"folder starting with a dash", "-shots/kelvo_02072017.bmp", "/home/op", "/home/op/-shots/kelvo_02072017.bmp"},
        {"bare name", "-kelvo_02072017.bmp", "/home/op/", "/home/op/-kelvo_02072017.bmp"},
        {"working directory is the root", "kelvo_02072017.bmp", "/", "/kelvo_02072017.bmp"},
        {"absolute path kept", "/shots/kelvo_02072017.bmp", "/home/op", "/shots/kelvo_02072017.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::string> arguments = ConverterArguments(c.Bmp, c.WorkingDir);
        // Calling back() on an empty vector is undefined, so the test has to stop here first.
        ASSERT_FALSE(arguments.empty());
        EXPECT_EQ(arguments.back(), c.Expected);
    }
}

}  // namespace
}  // namespace tolvrin
