// Writes realistic beacon logs for the archive import benchmark: passes of both
// satellites a day apart in time, values drifting, cut-number letters and damaged
// fields mixed in, some frames heard twice. Two files of the same frames: a log
// with time stamps, as tolvrin-archive import reads it, and a CSV with the
// archive's frame columns, as the sqlite3 shell's .import reads it.
// Usage: archive_framegen COUNT LOG CSV

#include "archive/frame_storage.h"
#include "decoder/frame_decoding.h"
#include "support/frames.h"
#include "time/utc_time.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

void Put(std::string& frame, int position, int value, int digits, bool hex = false)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    const int base = hex ? 16 : 10;
    for (int i = digits - 1; i >= 0; --i) {
        frame[static_cast<std::size_t>(position - 1 + i)] = Digits[value % base];
        value /= base;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: archive_framegen COUNT LOG CSV\n");
        return 2;
    }
    const long count = std::atol(argv[1]);
    std::FILE* log = std::fopen(argv[2], "w");
    std::FILE* csv = std::fopen(argv[3], "w");
    if (log == nullptr || csv == nullptr) {
        std::perror("archive_framegen");
        return 2;
    }
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> unit(0, 1);
    const std::string base =
        "BJ1SK123456100123045100100325170025250150123321"
        "01A0FFA5C123ABC912CAMSATCAMSAT";
    // The archive's frame columns in their order: the satellite, source and
    // station by their ids, the line as heard, its 24 values and damage marks.
    std::fprintf(csv, "id,received_ms,satellite_id,line_hash,source_id,source_offset_ms,station_id,confidence,"
                      "forwardable,line");
    for (int i = 0; i < tolvrin::ChannelCount; ++i) std::fprintf(csv, ",ch%d", i);
    std::fprintf(csv, ",garbled\n");
    tolvrin::TelemetryRecord record;

    std::int64_t t = 1'797'156'902'000;  // 2026-12-13T10:15:02Z
    double volt = 123, current = 45, temperature = 25;
    int counter = 0, inPass = 0;
    std::string normalised, capitals;
    for (long n = 0; n < count; ++n) {
        // Passes of about 120 frames, 6 s apart, every 100 minutes or so.
        if (++inPass > 120) {
            inPass = 0;
            t += 100 * 60'000 + static_cast<std::int64_t>(unit(random) * 600'000);
        }
        t += 6000 + static_cast<std::int64_t>(unit(random) * 500);
        volt = std::clamp(volt + (unit(random) - 0.5) * 2, 100.0, 140.0);
        current = std::clamp(current + (unit(random) - 0.5) * 4, 10.0, 300.0);
        temperature = std::clamp(temperature + (unit(random) - 0.5), 0.0, 60.0);
        counter = (counter + 1) % 4096;
        std::string frame = base;
        if ((n / 120) % 3 == 2) {  // every third pass is CAS-4B's
            frame[4] = 'L';
            frame[63] = '2';
        }
        Put(frame, 15, static_cast<int>(volt), 3);
        Put(frame, 18, static_cast<int>(current), 3);
        Put(frame, 34, static_cast<int>(temperature), 2);
        Put(frame, 48, counter, 3, true);
        std::string line = tolvrin::testing::WithBlanks(frame);
        const double luck = unit(random);
        if (luck < 0.08) {  // cut-number letters in the digits: T for 0, N for 9, U for 2
            for (char& c : line) {
                if (&c - line.data() > 12 && (c == '0' || c == '9' || c == '2') && unit(random) < 0.5) {
                    c = c == '0' ? 'T' : c == '9' ? 'N' : 'U';
                }
            }
        } else if (luck < 0.12) {  // a misheard field
            line[16 + static_cast<std::size_t>(unit(random) * 40)] = unit(random) < 0.5 ? '?' : 'E';
        }
        tolvrin::NormaliseLine(line, normalised, capitals);
        if (!tolvrin::IsBeaconFrame(normalised)) continue;  // a blank became a letter's place
        const int copies = unit(random) < 0.02 ? 2 : 1;  // also heard by a second station
        for (int copy = 0; copy < copies; ++copy) {
            const std::int64_t heard = t + copy * 30'000;
            std::fprintf(log, "%s %s\n", tolvrin::archive::FormatUtcTime(heard).c_str(), line.c_str());
            tolvrin::DecodeFrame(normalised, record);
            std::fprintf(csv, "%ld,%lld,%d,%lld,1,,1,,1,%s", n * 2 + copy + 1, static_cast<long long>(heard),
                         frame[4] == 'L' ? 2 : 1, static_cast<long long>(tolvrin::archive::LineHash(normalised)),
                         line.c_str());
            for (int i = 0; i < tolvrin::ChannelCount; ++i) std::fprintf(csv, ",%.15g", record.Values[i]);
            std::fprintf(csv, ",%lu\n", record.Garbled.to_ulong());
        }
    }
    if (std::fclose(log) != 0 || std::fclose(csv) != 0) {
        std::perror("archive_framegen");
        return 2;
    }
    return 0;
}
