#pragma once
// Looking for bytes in short texts sixteen at a time, in the vector extension of
// GCC and Clang: vector code on every target they know, even at -O2 where a
// loop over bytes stays one. The batch decoder asks this of every line it writes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolvrin::formats {

using ByteBlock = unsigned char __attribute__((vector_size(16)));

// Whether test finds a byte of the text. test takes a ByteBlock and answers
// with the lanes it found set, as the vector comparisons do, such as
// `[](ByteBlock b) { return (b == ',') | (b < 0x20); }`.
template <typename Test>
bool AnyByte(std::string_view text, Test test)
{
    if (text.empty()) return false;
    const auto load = [](const char* at) {
        ByteBlock block;
        std::memcpy(&block, at, sizeof block);
        return block;
    };
    ByteBlock found{};
    std::size_t at = 0;
    for (; at + sizeof(ByteBlock) <= text.size(); at += sizeof(ByteBlock))
        found |= std::bit_cast<ByteBlock>(test(load(text.data() + at)));
    if (at < text.size()) {
        // The rest: the last sixteen bytes again, or a shorter text filled up
        // with its own first byte, which finds nothing the text does not.
        ByteBlock last;
        if (text.size() >= sizeof last) {
            last = load(text.data() + text.size() - sizeof last);
        } else {
            std::memset(&last, text[0], sizeof last);
            std::memcpy(&last, text.data(), text.size());
        }
        found |= std::bit_cast<ByteBlock>(test(last));
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

}  // namespace tolvrin::formats
