#include "cli/input_kind.h"

#include <array>

namespace tolvrin::cli {
namespace {

struct Signature {
    std::string_view Bytes;
    std::size_t Offset;
    std::string_view Kind;
};

using namespace std::string_view_literals;

// Signatures of files that land in a folder of beacon copy by mistake. Each is
// long enough, or holds bytes that no text holds, not to match text.
constexpr std::array Signatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, "PNG image"},
    Signature{"\xff\xd8\xff"sv, 0, "JPEG image"},
    Signature{"GIF87a"sv, 0, "GIF image"},
    Signature{"GIF89a"sv, 0, "GIF image"},
    Signature{"II*\0"sv, 0, "TIFF image"},
    Signature{"MM\0*"sv, 0, "TIFF image"},
    Signature{"%PDF-"sv, 0, "PDF document"},
    Signature{"PK\x03\x04"sv, 0, "ZIP archive"},
    Signature{"PK\x05\x06"sv, 0, "ZIP archive"},
    Signature{"\x1f\x8b"sv, 0, "gzip archive"},
    Signature{"BZh"sv, 0, "bzip2 archive"},
    Signature{"\xfd"
              "7zXZ\0"sv,
              0, "xz archive"},
    Signature{"\x28\xb5\x2f\xfd"sv, 0, "Zstandard archive"},
    Signature{"7z\xbc\xaf\x27\x1c"sv, 0, "7-Zip archive"},
    Signature{"Rar!\x1a\x07"sv, 0, "RAR archive"},
    Signature{"ustar"sv, 257, "tar archive"},
    Signature{"\x7f"
              "ELF"sv,
              0, "ELF executable"},
    Signature{"\xca\xfe\xba\xbe"sv, 0, "Java class or Mach-O executable"},
    Signature{"SQLite format 3\0"sv, 0, "SQLite database"},
    Signature{"\xff\xfe"sv, 0, "UTF-16 text, which is read only as 8-bit text (convert it to UTF-8 first)"},
    Signature{"\xfe\xff"sv, 0, "UTF-16 text, which is read only as 8-bit text (convert it to UTF-8 first)"},
};

bool HasAt(std::string_view block, std::size_t offset, std::string_view bytes)
{
    return block.size() >= offset + bytes.size() && block.substr(offset, bytes.size()) == bytes;
}

// Control characters that text holds (tab, line ends, form feed) and ESC, which
// terminal copy holds, do not count.
bool IsBinaryControl(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1b) || c == 0x7f;
}

}  // namespace

std::optional<std::string> BinaryKind(std::string_view firstBlock)
{
    for (const Signature& signature : Signatures) {
        if (HasAt(firstBlock, signature.Offset, signature.Bytes)) return std::string(signature.Kind);
    }
    // RIFF containers other than WAVE (which is a recording): AVI, WEBP, ...
    if (HasAt(firstBlock, 0, "RIFF") && firstBlock.size() >= 12) {
        std::string kind = "RIFF file of type ";
        for (char c : firstBlock.substr(8, 4)) kind.push_back(c >= 0x20 && c < 0x7f ? c : '?');
        return kind;
    }
    if (HasAt(firstBlock, 0, "MZ") && firstBlock.find('\0') != std::string_view::npos)
        return "Windows or DOS executable";
    if (firstBlock.find('\0') != std::string_view::npos) return "binary data (NUL bytes)";
    std::size_t controls = 0;
    for (char c : firstBlock) controls += IsBinaryControl(static_cast<unsigned char>(c));
    // Random bytes hold about one control character in ten; text copy hardly any.
    if (controls * 20 > firstBlock.size()) return "binary data (control bytes)";
    return std::nullopt;
}

}  // namespace tolvrin::cli
