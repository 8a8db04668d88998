#pragma once
// Telling a file that is neither beacon text nor a recording by its first block.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvrin::cli {

// How much of an input is looked at before it is read as text.
inline constexpr std::size_t FirstBlockBytes = 8192;

// What the input looks like when its first block shows it is no text: "PNG
// image", "ZIP archive", "binary data (NUL bytes)", ...; no value for text,
// however garbled (invalid UTF-8, stray control characters). Recordings are told
// apart before, by the audio reader.
[[nodiscard]] std::optional<std::string> BinaryKind(std::string_view firstBlock);

}  // namespace tolvrin::cli
