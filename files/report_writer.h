#pragma once
// Writes the text report so that a failure never leaves a half-written file: the
// new text goes to a temporary file that replaces the old report only when whole.

#include <QString>

#include <string_view>

namespace tolvrin {

// Writes reportText (UTF-8) to path in the system's encoding. Returns an empty
// text on success, else what went wrong, naming the path; the previous report is
// then unchanged.
[[nodiscard]] QString WriteReport(const QString& path, std::string_view reportText);

}  // namespace tolvrin
