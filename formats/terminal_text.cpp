#include "formats/terminal_text.h"

#include "formats/byte_scan.h"

#include <cstddef>

namespace tolvrin::formats {
namespace {

// True when every byte is printable ASCII or a tab: nearly every line.
bool IsPlainText(std::string_view text)
{
    return !AnyByte(text, [](ByteBlock b) { return ((b < 0x20) & (b != '\t')) | (b > 0x7e); });
}

void AppendEscaped(std::string& out, unsigned char byte)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(Hex[byte >> 4]);
    out.push_back(Hex[byte & 0xf]);
}

// The length of the valid UTF-8 sequence that starts at text[at], 0 when none
// does (overlong forms, surrogates and code points beyond U+10FFFF are invalid).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;  // bounds of the second byte
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

void AppendForTerminal(std::string& out, std::string_view text)
{
    if (IsPlainText(text)) {
        out += text;
        return;
    }
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if ((c >= 0x20 && c < 0x7f) || c == '\t') {
            out.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        const std::size_t length = c >= 0x80 ? Utf8SequenceLength(text, at) : 0;
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool c1Control = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f;
        if (length == 0 || c1Control) {
            const std::size_t bytes = c1Control ? 2 : 1;
            for (std::size_t i = 0; i < bytes; ++i) AppendEscaped(out, static_cast<unsigned char>(text[at + i]));
            at += bytes;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
}

std::string ForTerminal(std::string_view text)
{
    std::string out;
    AppendForTerminal(out, text);
    return out;
}

}  // namespace tolvrin::formats
