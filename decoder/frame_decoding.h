#pragma once
// Recognising a beacon frame line and decoding it into one record of 24 values.

#include "decoder/channels.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvrin {

struct TelemetryRecord {
    std::array<double, ChannelCount> Values{};
    // The frame's input line in capitals, blanks kept.
    std::string RawLine;
    // Channels whose field looks damaged in the copy: a character that is no digit
    // of the channel's reading, a failed reading, or an unreadable sign. The value
    // is the one the reading gives, and 0 where the reading or the channel's
    // arithmetic failed; the mark says not to trust it.
    std::bitset<ChannelCount> Garbled;
};

// Each channel's value as the whole number of 1/DecimalScale it is, as decoding
// a frame gives it beside the record: writers turn it into digits without
// taking the double apart again. 0 for a channel without a scale.
using ScaledValues = std::array<std::int32_t, ChannelCount>;

// The satellite that sent the frame: the one its call sign names; where the call
// sign's letter is misread, the one an undamaged Satellite Number names; else
// nullptr.
const SatelliteFacts* SatelliteOfFrame(const TelemetryRecord& record);

// The line in capitals (ASCII letters) with every blank removed; tabs and line
// ends stay and count as characters.
std::string NormaliseLine(std::string_view line);
// Both the normalised line and the line in capitals at once, into buffers the
// caller keeps, for callers that decode line after line.
void NormaliseLine(std::string_view line, std::string& normalised, std::string& capitals);

// The line in capitals, blanks kept.
std::string ToCapitals(std::string_view line);

// True for a normalised line of exactly 77 characters that begins with BJ1S.
bool IsBeaconFrame(std::string_view normalised);

// Writes the 24 values and garbled marks of the record from a frame line.
// RawLine is left to the caller.
void DecodeFrame(std::string_view normalised, TelemetryRecord& record);
// The same, with each value also as its integer.
void DecodeFrame(std::string_view normalised, TelemetryRecord& record, ScaledValues& scaled);

// The value a channel stores for the reading v; no value when an integer step
// leaves the signed 32-bit range.
[[nodiscard]] std::optional<double> Calibrate(const Channel& channel, std::int32_t v);

// What a line that is not a frame looks like, enough to say why.
struct LineShape {
    std::size_t Length = 0;  // characters of the normalised line
    bool BeginsWithPrefix = false;  // the normalised line begins with BJ1S
};
LineShape ShapeOf(std::string_view normalised);
// The same, read from the line as typed, without building its normalised form.
LineShape ShapeOfLine(std::string_view line);
bool IsFrameShape(const LineShape& shape);

// The characters of the frame line that a channel's value was read from: the
// field, with the sign character in front for channels 6 and 7.
std::string_view SourceCharacters(std::string_view normalised, const Channel& channel);

// Why a line that looks like an attempt at a frame is none, in one short sentence
// ("76 characters, a frame has 77"); empty for frames and for lines that look like
// no attempt (headers, empty lines).
std::string NearMissReason(const LineShape& shape);

}  // namespace tolvrin
