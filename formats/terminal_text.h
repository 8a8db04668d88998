#pragma once
// Text from the input made safe to show on a terminal.

#include <string>
#include <string_view>

namespace tolvrin::formats {

// Appends the text with every byte a terminal could act on written as \xHH: the
// control characters but tab (ESC above all, which starts escape sequences), DEL,
// the C1 controls in UTF-8 form, and bytes that are not valid UTF-8 (a terminal
// in another encoding might read them as controls). Printable ASCII and valid
// UTF-8 stay as they are. Used for the table and text formats and for messages;
// CSV and JSON carry the data itself.
void AppendForTerminal(std::string& out, std::string_view text);
std::string ForTerminal(std::string_view text);

// "1 frame", "3 frames".
inline std::string Plural(long long count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace tolvrin::formats
