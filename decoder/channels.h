#pragma once
// The 24 telemetry channels of a beacon frame: where each field stands, how it is
// read and calibrated, and how its value is shown. Everything that names a
// channel (window captions, report, CSV header, JSON keys) reads it from here.

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvrin {

inline constexpr int ChannelCount = 24;
inline constexpr int FrameLength = 77;
// A frame begins with the common start of both call signs, BJ1SK and BJ1SL, and
// ends with this suffix; only the prefix decides what a frame is, the suffix
// helps to find frames in Morse copy.
inline constexpr std::string_view FramePrefix = "BJ1S";
inline constexpr std::string_view FrameSuffix = "CAMSATCAMSAT";
// Fields are short enough that their digits always fit 32 bits.
inline constexpr int MaxFieldLength = 3;

enum class Reading { Decimal, Hex };

enum class DisplayRule {
    Number,  // general number text
    TwoDecimals,  // exactly two decimals
    OperatingMode,  // mode text for the six mode codes, else a number
    CheckResult,  // "OK" for 1, "ERR" for 0, nothing for other values
    Flag,  // "True" / "False"
    Satellite,  // number, and the satellite's name for 1 and 2
};

// The stored value is ((v And Mask) * Multiply + Add) / Divisor, the integer steps
// in signed 32 bits and the division in double precision.
struct Calibration {
    std::int32_t Mask = -1;
    std::int32_t Multiply = 1;
    std::int32_t Add = 0;
    double Divisor = 1;
};

// Every value of the calibration is a whole number of 1/scale for the scale
// returned, 1, 10 or 100; 0 where none of these holds. Values are written from
// that integer.
constexpr int DecimalScale(const Calibration& s)
{
    // The smallest step of a masked reading: a mask of 0xF00 steps by 256.
    const std::int64_t step = static_cast<std::int64_t>(s.Mask) & -static_cast<std::int64_t>(s.Mask);
    const auto whole = [](double x) { return x == static_cast<double>(static_cast<std::int64_t>(x)); };
    for (const int scale : {1, 10, 100}) {
        if (whole(static_cast<double>(step * s.Multiply * scale) / s.Divisor) &&
            whole(static_cast<double>(std::int64_t{s.Add} * scale) / s.Divisor))
            return scale;
    }
    return 0;
}

struct Channel {
    int Index;
    std::string_view Name;  // caption of the channel's selector
    std::string_view Unit;  // caption of its unit label: " " and "" both show nothing
    int FieldStart;  // 1-based position in the normalised frame line
    int FieldLength;
    Reading FieldReading;
    Calibration Scale;
    int SignPosition;  // 1-based position of the sign character, 0 when the channel has none
    DisplayRule Display;
};

inline constexpr std::array<Channel, ChannelCount> Channels{{
    {0, "Current Operating Mode", " ", 12, 3, Reading::Decimal, {}, 0, DisplayRule::OperatingMode},
    {1, "Primary Power Supply Volt", "V", 15, 3, Reading::Decimal, {.Divisor = 10}, 0, DisplayRule::TwoDecimals},
    {2, "Primary Power Supply Curr", "mA", 18, 3, Reading::Decimal, {}, 0, DisplayRule::Number},
    {3,
     "DC/DC Converter Voltage",
     "V",
     21,
     3,
     Reading::Decimal,
     {.Add = 256, .Divisor = 100},
     0,
     DisplayRule::TwoDecimals},
    {4, "DC/DC Converter Current", "mA", 24, 3, Reading::Decimal, {.Add = 256}, 0, DisplayRule::Number},
    {5,
     "OBC Power Voltage",
     "V",
     27,
     3,
     Reading::Decimal,
     {.Multiply = 2, .Divisor = 100},
     0,
     DisplayRule::TwoDecimals},
    {6, "OBC Temperature", "C", 31, 2, Reading::Decimal, {.Add = -64}, 30, DisplayRule::Number},
    {7, "RF PA Temperature", "C", 34, 2, Reading::Decimal, {}, 33, DisplayRule::Number},
    {8, "Receiver AGC Voltage", "V", 36, 3, Reading::Decimal, {.Divisor = 100}, 0, DisplayRule::Number},
    {9, "RF Power forward", "mW", 39, 3, Reading::Decimal, {}, 0, DisplayRule::Number},
    {10, "RF Power reflected", "mW", 42, 3, Reading::Decimal, {.Divisor = 10}, 0, DisplayRule::Number},
    {11, "CPU Reset Counter", " ", 45, 1, Reading::Hex, {}, 0, DisplayRule::Number},
    {12, "Cmd Transmission Counter", " ", 46, 1, Reading::Hex, {.Mask = 14}, 0, DisplayRule::Number},
    {13, "CRC Check Result", " ", 46, 2, Reading::Hex, {.Mask = 31}, 0, DisplayRule::CheckResult},
    {14, "Instruction Counter 1", "", 48, 3, Reading::Hex, {}, 0, DisplayRule::Number},
    {15, "Instruction Counter 2", "", 51, 3, Reading::Hex, {}, 0, DisplayRule::Number},
    {16, "Telemetry frames RX", "", 54, 3, Reading::Hex, {.Mask = 0xF00, .Divisor = 256}, 0, DisplayRule::Number},
    {17, "Telemetry frames TX", "", 54, 3, Reading::Hex, {.Mask = 0xFF}, 0, DisplayRule::Number},
    {18, "Instruction Counter 3", "", 57, 3, Reading::Hex, {}, 0, DisplayRule::Number},
    {19, "Instruction Counter 4", "", 60, 3, Reading::Hex, {}, 0, DisplayRule::Number},
    {20, "FLASH success configured", " ", 63, 1, Reading::Hex, {.Mask = 8, .Divisor = 8}, 0, DisplayRule::Flag},
    {21, "Telemetry Data Packets", " ", 63, 1, Reading::Hex, {.Mask = 7}, 0, DisplayRule::Number},
    {22, "Satellite Number", " ", 64, 1, Reading::Decimal, {}, 0, DisplayRule::Satellite},
    {23, "Software Version Number", " ", 65, 1, Reading::Decimal, {}, 0, DisplayRule::Number},
}};

// The channel that says which satellite sent the frame: the one shown with the
// satellite's name.
inline constexpr int SatelliteChannel = [] {
    for (const Channel& channel : Channels) {
        if (channel.Display == DisplayRule::Satellite) return channel.Index;
    }
    return -1;
}();
static_assert(SatelliteChannel >= 0, "one channel names the satellite");

// The two satellites. A frame's call sign (the letter after the prefix) says
// which one sent it; the Satellite Number channel should agree, and a channel
// that does not is taken as misread, never the call sign.
struct SatelliteFacts {
    std::string_view CallSign;  // "BJ1SK"
    std::string_view Name;  // "CAS-4A"
    std::string_view Shown;  // the name as the window, the exports and the archive show it
    int Number;  // what the Satellite Number channel reads for it
    int NoradId;  // its catalogue number, as SatNOGS DB names it
};

inline constexpr std::array<SatelliteFacts, 2> Satellites{{
    {"BJ1SK", "CAS-4A", "CAS-4A (BJ1SK)", 1, 42761},
    {"BJ1SL", "CAS-4B", "CAS-4B (BJ1SL)", 2, 42759},
}};

// The satellite whose call sign begins the line (blanks skipped, any case);
// nullptr when the line does not begin with one.
constexpr const SatelliteFacts* SatelliteOfLine(std::string_view line)
{
    std::size_t matched = 0;
    for (const char c : line) {
        if (c == ' ') continue;
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (matched < FramePrefix.size()) {
            if (upper != FramePrefix[matched]) return nullptr;
            ++matched;
            continue;
        }
        for (const SatelliteFacts& satellite : Satellites) {
            if (satellite.CallSign[FramePrefix.size()] == upper) return &satellite;
        }
        return nullptr;
    }
    return nullptr;
}

// The satellite the Satellite Number channel names; nullptr for any other value.
constexpr const SatelliteFacts* SatelliteOfNumber(double number)
{
    for (const SatelliteFacts& satellite : Satellites) {
        if (satellite.Number == number) return &satellite;
    }
    return nullptr;
}

constexpr bool ChannelTableIsConsistent()
{
    for (int i = 0; i < ChannelCount; ++i) {
        const Channel& c = Channels[i];
        if (c.Index != i) return false;
        if (c.FieldStart < 12 || c.FieldStart + c.FieldLength - 1 > 65) return false;
        if (c.FieldLength < 1 || c.FieldLength > MaxFieldLength) return false;
        if (c.SignPosition != 0 && (c.SignPosition < 12 || c.SignPosition > 65)) return false;
        if (c.Scale.Divisor == 0) return false;
    }
    return true;
}
static_assert(DecimalScale(Channels[1].Scale) == 10 && DecimalScale(Channels[3].Scale) == 100 &&
              DecimalScale(Channels[16].Scale) == 1 && DecimalScale({.Divisor = 3}) == 0);
static_assert(ChannelTableIsConsistent(),
              "every channel in order, its field of 1 to 3 characters within positions 12 to 65");
static_assert(FrameLength - FrameSuffix.size() == 65, "the suffix fills the positions after the last field");
static_assert(Satellites[0].CallSign.substr(0, FramePrefix.size()) == FramePrefix &&
                  Satellites[1].CallSign.substr(0, FramePrefix.size()) == FramePrefix,
              "both call signs begin with the frame prefix");
static_assert(SatelliteOfLine("bj1s l") == &Satellites[1] && SatelliteOfLine("BJ1SX") == nullptr);

}  // namespace tolvrin
