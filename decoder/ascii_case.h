#pragma once
// Capitals of ASCII letters only: beacon text is compared by character code, and
// the C library's toupper would follow the locale and change bytes above 127.

namespace tolvrin {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace tolvrin
