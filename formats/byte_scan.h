#pragma once
// Looking for bytes in short texts eight at a time, in a 64-bit word: as quick
// in every build, where a loop over bytes becomes vector code only at -O3, for
// the short, nearly always clean texts the batch decoder writes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolvrin::formats {

// Each word test sets the high bit of a byte where it finds one (and may then set
// others above it: only whether any is set counts).
constexpr std::uint64_t EveryByte(unsigned char b) { return 0x0101010101010101ULL * b; }
// Bytes below n, for n up to 128.
constexpr std::uint64_t BytesBelow(std::uint64_t w, unsigned char n) { return (w - EveryByte(n)) & ~w; }
constexpr std::uint64_t BytesEqual(std::uint64_t w, unsigned char b) { return BytesBelow(w ^ EveryByte(b), 1); }
// Bytes of 0x7f and above.
constexpr std::uint64_t BytesAboveTilde(std::uint64_t w) { return (w + EveryByte(1)) | w; }

// Whether any byte of the text passes: wordTest on whole words, byteTest on the
// bytes after the last whole word.
template <typename WordTest, typename ByteTest>
bool AnyByte(std::string_view text, WordTest wordTest, ByteTest byteTest)
{
    std::uint64_t found = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        found |= wordTest(word);
    }
    if ((found & EveryByte(0x80)) != 0) return true;
    for (; at < text.size(); ++at) {
        if (byteTest(static_cast<unsigned char>(text[at]))) return true;
    }
    return false;
}

}  // namespace tolvrin::formats
