#pragma once
// Where lines end: CR LF, LF and a lone CR each end a line, in the paste box and
// in the batch decoder alike.

#include <bit>
#include <cstdint>
#include <cstring>

namespace tolvrin {

// The first CR or LF in [at, end), or end. Compares sixteen bytes at a time
// (vector code on every target GCC and Clang know), so that a line is found in one
// pass whichever line end the text uses.
inline const char* FindLineEnd(const char* at, const char* end)
{
#if defined(__GNUC__)
    if constexpr (std::endian::native == std::endian::little) {
        using Bytes = unsigned char __attribute__((vector_size(16)));
        for (; end - at >= 16; at += 16) {
            Bytes bytes;
            std::memcpy(&bytes, at, 16);
            const Bytes found = (bytes == '\r') | (bytes == '\n');  // 0xff where found
            std::uint64_t halves[2];
            std::memcpy(halves, &found, 16);
            if (halves[0] != 0) return at + std::countr_zero(halves[0]) / 8;
            if (halves[1] != 0) return at + 8 + std::countr_zero(halves[1]) / 8;
        }
    }
#endif
    for (; at != end; ++at) {
        if (*at == '\r' || *at == '\n') return at;
    }
    return end;
}

}  // namespace tolvrin
