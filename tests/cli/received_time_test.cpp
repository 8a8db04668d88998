// Times of frames in tolvrin-decode's output: time stamps before the frame,
// --start-time, and the receiving station's options.

#include "cli/batch_decoder.h"
#include "cli/station.h"

#include "support/batch_run.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvrin::cli {
namespace {

using testing::BaseFrame;
using testing::Decode;
using testing::DecodeRun;
using testing::Lines;

// Sets the output format and --start-time and leaves the other options at their defaults, so that
// a result depends on nothing else. An empty startTime stands for the option not being given.
Options WithStart(OutputFormat format, std::string startTime)
{
    Options options;
    options.Format = format;
    options.StartTime = std::move(startTime);
    return options;
}

TEST(ReceivedTime, TimeStampBeforeAFrameIsItsTimeAndNoPartOfIt)
{
    const std::string frame(BaseFrame);
    // Offsets are taken off to reach UTC: 12:15:02+02:00 and 05:45:02-04:30 are both 10:15:02Z,
    // and 01:15:02+03:00 on the 14th falls on the 13th at 22:15:02Z. Digits beyond milliseconds
    // are cut, not rounded, so .2509 gives .250 and not .251.
    struct Case {
        const char* Name;
        std::string Line;
        std::string StartTime;
        std::string Received;  // empty: not known
    } cases[] = {
        {"date and time with a blank", "2026-12-13 10:15:02 " + frame, "", "2026-12-13T10:15:02.000Z"},
        {"T and Z", "2026-12-13T10:15:02Z " + frame, "", "2026-12-13T10:15:02.000Z"},
        {"milliseconds, then a tab", "2026-12-13T10:15:02.250Z\t" + frame, "", "2026-12-13T10:15:02.250Z"},
        {"an offset east", "2026-12-13T12:15:02+02:00 " + frame, "", "2026-12-13T10:15:02.000Z"},
        {"an offset west, digits beyond milliseconds", "2026-12-13T05:45:02.2509-04:30  " + frame, "",
         "2026-12-13T10:15:02.250Z"},
        {"across midnight", "2026-12-14T01:15:02+03:00 " + frame, "", "2026-12-13T22:15:02.000Z"},
        {"a stamp wins over --start-time", "2026-12-13 10:15:02 " + frame, "2026-01-01T00:00:00Z",
         "2026-12-13T10:15:02.000Z"},
        {"no stamp: --start-time", frame, "2026-12-13T11:15:02+01:00", "2026-12-13T10:15:02.000Z"},
        {"no stamp, no --start-time: not known", frame, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The line ends in CRLF here and in a bare LF for the JSON run below. Both must give the
        // same raw frame, so neither the carriage return nor the stamp may end up in it.
        const DecodeRun csv = Decode(WithStart(OutputFormat::Csv, c.StartTime), c.Line + "\r\n");
        ASSERT_EQ(csv.Status, ExitFramesDecoded) << csv.Err;
        const auto rows = Lines(csv.Out);
        // A header and one record. ASSERT, because the checks below index both rows.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows[0].ends_with(",garbled,received\r")) << rows[0];
        // The raw field is the frame alone, and received stands last.
        EXPECT_TRUE(rows[1].starts_with("1,-,1," + frame + ",100,")) << rows[1];
        // With nothing garbled the column before received is empty, hence the two commas. A time
        // that is not known leaves the last column empty too, and the row then ends in ",,\r".
        EXPECT_TRUE(rows[1].ends_with(",," + c.Received + "\r")) << rows[1];

        const DecodeRun jsonl = Decode(WithStart(OutputFormat::Jsonl, c.StartTime), c.Line + "\n");
        // One record makes one JSON object, so the whole output parses as a single document; a
        // second object would make parse throw.
        const auto json = nlohmann::json::parse(jsonl.Out);
        EXPECT_EQ(json["raw"], frame);
        if (c.Received.empty()) {
            EXPECT_TRUE(json["received"].is_null()) << jsonl.Out;
        } else {
            EXPECT_EQ(json["received"], c.Received);
        }
    }
}

TEST(ReceivedTime, TimesOfManyLinesAreWrittenRightAcrossDaysAndMilliseconds)
{
    // One run, so that each time is written after another: within a day, across
    // midnight, and before 1970.
    const std::vector<std::string> times{
        "2026-12-13T23:59:59.999Z", "2026-12-14T00:00:00.000Z", "2026-12-14T00:00:00.001Z", "2026-12-14T12:34:56.789Z",
        "2026-12-14T09:05:07.050Z", "2026-12-14T09:05:07.050Z", "2026-12-14T23:00:10.100Z", "1969-12-31T23:59:59.999Z",
        "1969-12-31T00:00:00.010Z", "1970-01-01T00:00:00.000Z", "2026-12-14T00:00:00.000Z"};
    std::string input;
    for (const std::string& time : times) input += time + " " + std::string(BaseFrame) + "\n";
    const auto rows = Lines(Decode(WithStart(OutputFormat::Csv, ""), input).Out);
    // The extra row is the header, hence rows[i + 1] below.
    ASSERT_EQ(rows.size(), times.size() + 1);
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_TRUE(rows[i + 1].ends_with("," + times[i] + "\r")) << rows[i + 1];
    }
}

TEST(ReceivedTime, StampThatIsNoTimeIsNamedAndGivesTheFrameNone)
{
    // February 30th, and an hour of 25: the frame is read, without a time (not
    // even --start-time's), and the stamp is named.
    for (const std::string stamp : {"2026-02-30 10:15:02", "2026-12-13T25:15:02Z"}) {
        SCOPED_TRACE(stamp);
        // The start time is a valid one, so falling back to it would show in the last column. The
        // noise line gives no row but is counted, which puts the frame at -:2.
        const DecodeRun run = Decode(WithStart(OutputFormat::Csv, "2026-12-13T10:15:02Z"),
                                     "noise\n" + stamp + " " + std::string(BaseFrame) + "\n");
        // The frame is still written, yet the status is not ExitFramesDecoded: one unreadable
        // stamp is enough to change it.
        EXPECT_EQ(run.Status, ExitTrouble);
        const auto rows = Lines(run.Out);
        ASSERT_EQ(rows.size(), 2u) << run.Out;
        EXPECT_TRUE(rows[1].ends_with(",\r")) << rows[1];  // received: empty
        EXPECT_NE(run.Err.find("-:2: " + stamp + " is no time (no such day or hour), so its frame has none"),
                  std::string::npos)
            << run.Err;
    }
}

TEST(ReceivedTime, StartTimeThatIsNoTimeIsAUsageError)
{
    for (const std::string bad : {"yesterday", "2026-12-13", "2026-12-13T10:15:02+25:00"}) {
        SCOPED_TRACE(bad);
        // The input is a good frame, so the empty output comes from the option alone: the run ends
        // before even the CSV header is written.
        const DecodeRun run = Decode(WithStart(OutputFormat::Csv, bad), std::string(BaseFrame) + "\n");
        EXPECT_EQ(run.Status, ExitTrouble);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("--start-time " + bad + " is no time; write 2026-12-13T10:15:02Z"), std::string::npos)
            << run.Err;
    }
}

TEST(ReceivedTime, TableShowsTheTimeWhenItIsKnown)
{
    const DecodeRun run = Decode(WithStart(OutputFormat::Table, ""), "2026-12-13T10:15:02Z " + std::string(BaseFrame) +
                                                                         "\n" + std::string(BaseFrame) + "\n");
    const auto lines = Lines(run.Out);
    EXPECT_EQ(lines[0], "Record 1   -:1   CAS-4A (BJ1SK)   received 2026-12-13T10:15:02.000Z");
    // The whole line is matched, so an unknown time must leave out the word "received" as well,
    // not just the time after it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Record 2   -:2   CAS-4A (BJ1SK)"), lines.end());
}

TEST(Station, CallSignAndLocatorAreCheckedAndWrittenAsStored)
{
    // An empty string and nullptr differ here: "" is accepted and stored as it is, nullptr marks a
    // refusal. Letter case is put right instead of refused, so jo62QM becomes JO62qm.
    struct Case {
        const char* CallSign;
        const char* Locator;
        const char* StoredCall;  // nullptr: refused
        const char* StoredLocator;
    } cases[] = {
        {"", "", "", ""},
        {"dl1abc", "jo62QM", "DL1ABC", "JO62qm"},
        {"DL1ABC/P", "JO62", "DL1ABC/P", "JO62"},
        {"BA1ABC", "OM89ab12", "BA1ABC", "OM89ab12"},
        {"DL1 ABC", "", nullptr, ""},
        {"ABCDEF", "", nullptr, ""},  // no digit
        {"DL1ABC", "JO6", "DL1ABC", nullptr},  // too short
        {"DL1ABC", "ZZ00", "DL1ABC", nullptr},  // fields go from A to R
        {"DL1ABC", "JO62zz", "DL1ABC", nullptr},  // subsquares from a to x
        {"DL1ABC", "JO62qm1", "DL1ABC", nullptr},
        {"DL1ABC'; DROP TABLE frames; --", "", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.CallSign) + " " + c.Locator);
        archive::Station station;
        // The returned text is the error message; an empty one means that both options were
        // accepted.
        const std::string failed = ReadStationOptions(c.CallSign, c.Locator, station);
        if (c.StoredCall == nullptr || c.StoredLocator == nullptr) {
            EXPECT_NE(failed, "");
            // Each refused case has one bad option and one good or empty one, so the message must
            // name the bad one.
            EXPECT_NE(failed.find(c.StoredCall == nullptr ? "is no call sign" : "is no Maidenhead locator"),
                      std::string::npos)
                << failed;
            continue;
        }
        EXPECT_EQ(failed, "");
        EXPECT_EQ(station.CallSign, c.StoredCall);
        EXPECT_EQ(station.Locator, c.StoredLocator);
    }
}

TEST(Station, InputGivenWhereTheArchiveBelongsIsRefusedBeforeAnythingIsRead)
{
    testing::TempDir dir;
    const auto text = dir.Write("pass.txt", std::string(BaseFrame) + "\n");
    // The length is given because the text holds zero bytes; without it the string would end after
    // five characters.
    const auto recording = dir.Write("pass.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
    for (const auto& input : {text, recording}) {
        Options options;
        options.Format = OutputFormat::Csv;
        options.Archive = input.string();
        // A good frame waits on the input, so empty output shows that the refusal comes before
        // decoding.
        const DecodeRun run = Decode(options, std::string(BaseFrame) + "\n");
        EXPECT_EQ(run.Status, ExitTrouble);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("--archive " + input.string() + " is no archive but an input"), std::string::npos)
            << run.Err;
    }
    Options options;
    options.Archive = dir.Path().string();
    EXPECT_NE(Decode(options).Err.find("is a folder"), std::string::npos);
}

}  // namespace
}  // namespace tolvrin::cli
