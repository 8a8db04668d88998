#include "formats/byte_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvrin::formats {
namespace {

// A byte is found wherever it stands: in the whole blocks, in the last bytes
// looked at again, and in texts shorter than a block, which are filled up.
TEST(AnyByte, FindsTheByteAtEveryPlaceOfEveryLength)
{
    const auto comma = [](ByteBlock b) { return b == ','; };
    for (std::size_t length = 0; length <= 50; ++length) {
        SCOPED_TRACE(length);
        const std::string plain(length, 'a');
        EXPECT_FALSE(AnyByte(plain, comma));
        for (std::size_t at = 0; at < length; ++at) {
            std::string text = plain;
            text[at] = ',';
            EXPECT_TRUE(AnyByte(text, comma)) << "at " << at;
        }
    }
    // A short text is filled up with its own first byte, so that the filling
    // finds nothing the text does not hold.
    const auto zero = [](ByteBlock b) { return b == '\0'; };
    EXPECT_FALSE(AnyByte("a", zero));
    EXPECT_TRUE(AnyByte(std::string_view("a\0", 2), zero));
}

}  // namespace
}  // namespace tolvrin::formats
