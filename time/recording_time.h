#pragma once
// When a recording began and which observation it is, read from its file name or
// from the date its metadata carries. Times in names are taken as UTC, as SatNOGS
// and most SDR programs write them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvrin::archive {

struct RecordingName {
    std::optional<std::int64_t> StartMs;  // UTC, milliseconds since 1970
    std::optional<std::int64_t> Observation;  // a SatNOGS observation number
};

// Reads the last path component: "satnogs_<observation>_<YYYY-MM-DDTHH-MM-SS>.ogg",
// and a date and time standing on its own anywhere in a name as
// YYYY-MM-DDTHH-MM-SS, YYYY-MM-DD_HH-MM-SS, YYYYMMDD_HHMMSS or YYYYMMDDTHHMMSS,
// with or without a trailing Z. A date that does not exist gives no start.
RecordingName ReadRecordingName(std::string_view path);

// The start written in a recording's date tag (Vorbis DATE, RIFF ICRD, ...), when
// it holds a full date and time: "2026-12-13T10:15:02Z", "2026-12-13 10:15:02",
// with an offset honoured. A date alone says too little and gives no value.
std::optional<std::int64_t> StartFromDateTag(std::string_view tag);

// How frames of an observation are named as their source in the archive.
std::string ObservationSource(std::int64_t observation);
// The observation number of such a source name.
std::optional<std::int64_t> ObservationOfSource(std::string_view source);

}  // namespace tolvrin::archive
