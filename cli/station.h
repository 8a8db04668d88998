#pragma once
// The command line's archive options, checked before anything is decoded.

#include "archive/archive.h"

#include <string>
#include <string_view>

namespace tolvrin::cli {

// The receiving station as it is stored: the call sign in capitals (letters,
// digits and /), the Maidenhead locator as AA00, AA00aa or AA00aa00. Either may
// be empty. A message when one is no call sign or locator, else empty.
[[nodiscard]] std::string ReadStation(std::string_view callSign, std::string_view locator, archive::Station& station);

// An archive location that is plainly an input instead (a recording, a text
// file: "--archive pass.txt" meant for the default archive) is refused with a
// message, before it could be taken for a damaged archive.
[[nodiscard]] std::string CheckArchiveLocation(const std::string& location);

}  // namespace tolvrin::cli
