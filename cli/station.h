#pragma once
// The command line's archive options, checked before anything is decoded.

#include "archive/archive.h"
#include "ingest/heard_frame.h"

#include <string>
#include <string_view>

namespace tolvrin::cli {

// The receiving station from --callsign and --locator (ingest::ReadStation);
// a message naming the option when one is no call sign or locator, else empty.
[[nodiscard]] std::string ReadStationOptions(std::string_view callSign, std::string_view locator,
                                             archive::Station& station);

// An archive location that is plainly an input instead (a recording, a text
// file: "--archive pass.txt" meant for the default archive) is refused with a
// message, before it could be taken for a damaged archive.
[[nodiscard]] std::string CheckArchiveLocation(const std::string& location);

// "5 frames stored in archive.sqlite; 1 seen again (a sighting added to a stored
// frame); 994 stored before": what a run made of its frames.
std::string StoredSummary(const archive::StoreCounts& counts, std::string_view location);

// "2 frames were not stored: the log gives no time for them; give ...": for
// frames of a text (`what`) that came without a time.
std::string NoTimeNotStored(std::int64_t frames, std::string_view what);

// A password written in a postgresql:// URL on the command line can be read by
// every user of the machine (ps): says so on standard error, naming the ways
// libpq takes it instead.
void WarnOfPasswordInUrl(const std::string& location, const char* program);

}  // namespace tolvrin::cli
