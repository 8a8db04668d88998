// The paste processing on any text, and the display texts of every value it
// decodes, as the window shows them with either decimal separator.

#include "decoder/field_conversion.h"
#include "decoder/number_text.h"
#include "decoder/record_list.h"
#include "fuzz/require.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

using namespace tolvrin;
using tolvrin::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto list = std::make_unique<RecordList>();
    const int frames = RebuildRecords(*list, text);

    Require(list->RecordCount >= 0 && list->RecordCount <= MaxRecords, "RecordCount within 0 to 100");
    Require(list->RecordCount == std::min(frames, MaxRecords), "the first 100 frames are stored");
    for (int n = 1; n <= list->RecordCount; ++n) {
        const TelemetryRecord& record = list->Records(n);
        for (const Channel& channel : Channels) {
            const double value = record.Values[channel.Index];
            Require(std::isfinite(value), "decoded values are finite");
            // The number text is what the report and the batch decoder write: it
            // must read back as the value.
            Require(TextToNumber(NumberToText(value)) == value, "the number text reads back as the value");
            Require(DisplayText(channel, value, ",").has_value() || channel.Display == DisplayRule::CheckResult,
                    "only a check result may show nothing");
            DisplayText(channel, value);
        }
    }
    return 0;
}
