// The field readings on short texts, and the frame decoder's fast digit path
// against them: for any three characters in a field the frame decoder must store
// what the general reading gives.

#include "decoder/field_conversion.h"
#include "decoder/frame_decoding.h"
#include "decoder/number_text.h"
#include "fuzz/require.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tolvrin;
using tolvrin::fuzz::Require;

namespace {

// A clean frame; DecodeFrame reads it in its normalised form.
constexpr std::string_view Frame =
    "BJ1SK123456100123045100100325170025250150123321"
    "01A0FFA5C123ABC912CAMSATCAMSAT";
static_assert(Frame.size() == FrameLength);

void CheckFieldInFrame(const Channel& channel, std::string_view field)
{
    std::string line(Frame);
    line.replace(static_cast<std::size_t>(channel.FieldStart - 1), field.size(), field);
    TelemetryRecord record;
    DecodeFrame(line, record);

    const FieldReading reading = channel.FieldReading == Reading::Decimal ? ReadDecimal(field) : ReadHexField(field);
    const std::optional<double> value = Calibrate(channel, reading.Value);
    // A failed reading or arithmetic gives the channel 0.
    const double expected = reading.Failed ? 0 : value.value_or(0);
    Require(record.Values[channel.Index] == expected, "the frame decoder stores the general reading");
    if (reading.Failed || !value) Require(record.Garbled[channel.Index], "a failed reading is marked garbled");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DecodeDecimal(text);
    DecodeHex(text);
    HexToLong(text);

    const double number = TextToNumber(text);
    Require(!std::isnan(number), "a text gives a number");
    if (std::isfinite(number)) {
        Require(std::fabs(TextToNumber(NumberToText(number)) - number) <= std::fabs(number) * 1e-14,
                "the number text reads back to 15 digits");
        NumberToTwoDecimals(number, ",");
    }

    // The frame sees the field in capitals and without blanks.
    const std::string field = NormaliseLine(text);
    if (field.size() == 3) {
        CheckFieldInFrame(Channels[1], field);  // decimal, divided by 10
        CheckFieldInFrame(Channels[5], field);  // decimal, doubled
        CheckFieldInFrame(Channels[14], field);  // hexadecimal
    }
    return 0;
}
