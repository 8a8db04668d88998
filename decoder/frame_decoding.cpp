#include "decoder/frame_decoding.h"

#include "decoder/ascii_case.h"
#include "decoder/field_conversion.h"

#include <array>
#include <cstdint>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <limits>
#include <utility>

namespace tolvrin {
namespace {

// Each character's value as a digit of a clean field, cut-number letters read as
// their digits; -1 for a character that marks the field as damaged.
constexpr std::array<std::int8_t, 256> DigitValues(Reading reading)
{
    std::array<std::int8_t, 256> values{};
    for (int code = 0; code < 256; ++code) {
        char c = static_cast<char>(code);
        if (auto digit = CutNumberDigit(c)) c = *digit;
        if (c >= '0' && c <= '9') {
            values[code] = static_cast<std::int8_t>(c - '0');
        } else if (reading == Reading::Hex && c >= 'A' && c <= 'F') {
            values[code] = static_cast<std::int8_t>(c - 'A' + 10);
        } else {
            values[code] = -1;
        }
    }
    return values;
}
constexpr std::array<std::int8_t, 256> DecimalDigitValues = DigitValues(Reading::Decimal);
constexpr std::array<std::int8_t, 256> HexDigitValues = DigitValues(Reading::Hex);

struct FieldResult {
    FieldReading Reading;
    bool Damaged = false;
};

// A clean field, as nearly all are, read digit by digit; false for a field
// with a character that is no digit of its reading.
template <Reading FieldReading, int Length>
bool ReadCleanField(const char* field, std::int32_t& value)
{
    constexpr bool hex = FieldReading == Reading::Hex;
    constexpr const std::array<std::int8_t, 256>& digits = hex ? HexDigitValues : DecimalDigitValues;
    constexpr int base = hex ? 16 : 10;
    value = 0;
    int damaged = 0;  // negative once a character is no digit: one branch a field
    for (int i = 0; i < Length; ++i) {
        const int digit = digits[static_cast<unsigned char>(field[i])];
        damaged |= digit;
        value = value * base + digit;
    }
    return damaged >= 0;
}

// The sign character negates the value when it is the digit 0. In Morse copy it
// mostly arrives as a cut-number letter, so T counts as 0 too.
enum class Sign { Keep, Negate, Unreadable };

Sign ReadSign(char c)
{
    const int digit = DecimalDigitValues[static_cast<unsigned char>(c)];
    if (digit < 0) return Sign::Unreadable;
    return digit == 0 ? Sign::Negate : Sign::Keep;
}

bool InInt32(std::int64_t x)
{
    return x >= std::numeric_limits<std::int32_t>::min() && x <= std::numeric_limits<std::int32_t>::max();
}

// The integer steps of the calibration, (v And Mask) * Multiply + Add, without
// the optional, so that the decoding loop keeps the result in a register; false
// when a step leaves the signed 32-bit range.
bool CalibrationSteps(const Calibration& s, std::int32_t v, std::int32_t& stepped)
{
    const std::int64_t scaled = static_cast<std::int64_t>(v & s.Mask) * s.Multiply;
    if (!InInt32(scaled)) return false;
    const std::int64_t shifted = scaled + s.Add;
    if (!InInt32(shifted)) return false;
    stepped = static_cast<std::int32_t>(shifted);
    return true;
}

// The value the steps give: their division in double precision.
double DividedSteps(const Calibration& s, std::int32_t stepped)
{
    double value = static_cast<double>(stepped);
    if (s.Divisor != 1) value /= s.Divisor;
    return value;
}

// One channel's value and mark from its field's reading, with the channel's
// calibration and sign known at compile time. Returns the garbled mark.
template <int Index>
[[gnu::always_inline]] inline bool StoreChannel(const char* normalised, const FieldResult& read, double& stored,
                                                std::int32_t& storedScaled)
{
    constexpr const Channel& channel = Channels[Index];
    constexpr int scale = DecimalScale(channel.Scale);
    constexpr auto divisor = static_cast<std::int64_t>(channel.Scale.Divisor);
    static_assert(scale == 0 || (divisor == channel.Scale.Divisor && scale <= divisor),
                  "a whole divisor no smaller than the scale, so the scaled value fits where the steps did");
    std::int32_t stepped = 0;
    const bool calibrated = CalibrationSteps(channel.Scale, read.Reading.Value, stepped);
    double value = DividedSteps(channel.Scale, stepped);
    // The steps divided by the divisor are a whole number of 1/scale, so integer
    // steps give it exactly.
    std::int32_t scaled = scale == 0 ? 0 : static_cast<std::int32_t>(std::int64_t{stepped} * scale / divisor);
    bool garbled = read.Damaged | read.Reading.Failed | !calibrated;
    if constexpr (channel.SignPosition != 0) {
        switch (ReadSign(normalised[channel.SignPosition - 1])) {
        case Sign::Negate:
            value = value * -1;
            scaled = -scaled;
            break;
        case Sign::Keep:
            break;
        case Sign::Unreadable:
            garbled = true;
            break;
        }
    }
    // A failed reading (a field beyond 32 bits, 7E9) or arithmetic gives the
    // channel 0, marked, rather than the arithmetic done on a 0. Chosen without a
    // branch, as failures are rare.
    const bool failed = read.Reading.Failed | !calibrated;
    stored = failed ? 0.0 : value;
    storedScaled = failed ? 0 : scaled;
    return garbled;
}

// A damaged field takes the general reading, out of line, so that the clean
// fields' code is short and knows their readings never fail.
template <int Index>
[[gnu::noinline]] bool StoreDamagedChannel(const char* normalised, double& stored, std::int32_t& storedScaled)
{
    constexpr const Channel& channel = Channels[Index];
    const std::string_view text(normalised + channel.FieldStart - 1, channel.FieldLength);
    const FieldReading reading = channel.FieldReading == Reading::Hex ? ReadHexField(text) : ReadDecimal(text);
    return StoreChannel<Index>(normalised, {reading, true}, stored, storedScaled);
}

// One channel, with its field's place, reading and calibration known at compile
// time: the same work for every frame, so nothing of it is looked up per frame.
// The general reading gives the same value for clean fields, only slower.
template <int Index>
bool DecodeChannel(const char* normalised, double& stored, std::int32_t& storedScaled)
{
    constexpr const Channel& channel = Channels[Index];
    std::int32_t value = 0;
    if (!ReadCleanField<channel.FieldReading, channel.FieldLength>(normalised + channel.FieldStart - 1, value))
        [[unlikely]]
        return StoreDamagedChannel<Index>(normalised, stored, storedScaled);
    return StoreChannel<Index>(normalised, {{value, false}, false}, stored, storedScaled);
}

template <std::size_t... Index>
void DecodeChannels(const char* normalised, TelemetryRecord& record, ScaledValues& scaled,
                    std::index_sequence<Index...>)
{
    std::uint32_t garbled = 0;
    ((garbled |= static_cast<std::uint32_t>(DecodeChannel<Index>(normalised, record.Values[Index], scaled[Index]))
                 << Index),
     ...);
    record.Garbled = std::bitset<ChannelCount>(garbled);
}

constexpr int MinAttemptLength = 70;
constexpr int MaxAttemptLength = 85;

}  // namespace

std::string ToCapitals(std::string_view line)
{
    std::string result(line);
    for (char& c : result) c = AsciiUpper(c);
    return result;
}

namespace {

// Capitals and the blanks removed in one pass, for line[from, size): every
// character is stored and the next one overwrites a blank, so the loop takes no
// branch on blanks, which frames hold at random places. Returns the end of the
// normalised characters.
char* NormaliseBytes(std::string_view line, std::size_t from, char* capitals, char* normalised)
{
    for (std::size_t i = from; i < line.size(); ++i) {
        const char c = AsciiUpper(line[i]);
        capitals[i] = c;
        *normalised = c;
        normalised += c != ' ';
    }
    return normalised;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// With SSSE3, 16 characters at a time: the blanks of each half are squeezed out
// by one byte shuffle, chosen by the half's pattern of blanks. Three times the
// speed of the byte loop, which the batch decoder spends a fifth of its time in.
struct HalfShuffles {
    alignas(16) std::array<std::array<std::uint8_t, 16>, 256> Order{};  // 0x80: no byte
    std::array<std::uint8_t, 256> Kept{};
};

constexpr HalfShuffles MakeHalfShuffles()
{
    HalfShuffles table;
    for (int keep = 0; keep < 256; ++keep) {
        int n = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if ((keep & (1 << bit)) != 0) table.Order[keep][n++] = static_cast<std::uint8_t>(bit);
        }
        table.Kept[keep] = static_cast<std::uint8_t>(n);
        for (int rest = n; rest < 16; ++rest) table.Order[keep][rest] = 0x80;
    }
    return table;
}
constexpr HalfShuffles Shuffles = MakeHalfShuffles();

// normalised has room for 16 bytes beyond the line's length.
__attribute__((target("ssse3"))) char* NormaliseWithShuffles(std::string_view line, char* capitals, char* normalised)
{
    const __m128i blank = _mm_set1_epi8(' ');
    const __m128i beforeA = _mm_set1_epi8('a' - 1);
    const __m128i afterZ = _mm_set1_epi8('z' + 1);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i upperHalf = _mm_set1_epi8(8);
    std::size_t i = 0;
    for (; i + 16 <= line.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
        // Signed compares: bytes above 127 are no letter.
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, beforeA), _mm_cmplt_epi8(v, afterZ));
        v = _mm_sub_epi8(v, _mm_and_si128(lower, caseBit));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(capitals + i), v);
        const unsigned keep = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank))) & 0xFFFFU;
        const unsigned low = keep & 0xFFU;
        const unsigned high = keep >> 8;
        const __m128i lowOrder = _mm_load_si128(reinterpret_cast<const __m128i*>(Shuffles.Order[low].data()));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(normalised), _mm_shuffle_epi8(v, lowOrder));
        normalised += Shuffles.Kept[low];
        const __m128i highOrder = _mm_add_epi8(
            _mm_load_si128(reinterpret_cast<const __m128i*>(Shuffles.Order[high].data())), upperHalf);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(normalised), _mm_shuffle_epi8(v, highOrder));
        normalised += Shuffles.Kept[high];
    }
    return NormaliseBytes(line, i, capitals, normalised);
}

// Asked once; the CPU's facts are read first, as this may run before the
// constructors that would read them.
const bool HaveShuffles = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

}  // namespace

void NormaliseLine(std::string_view line, std::string& normalised, std::string& capitals)
{
    capitals.resize(line.size());
    // Room for the last 8-byte store of the shuffles.
    normalised.resize(line.size() + 16);
    char* end = nullptr;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (HaveShuffles) end = NormaliseWithShuffles(line, capitals.data(), normalised.data());
#endif
    if (end == nullptr) end = NormaliseBytes(line, 0, capitals.data(), normalised.data());
    normalised.resize(static_cast<std::size_t>(end - normalised.data()));
}

std::string NormaliseLine(std::string_view line)
{
    std::string normalised;
    std::string capitals;
    NormaliseLine(line, normalised, capitals);
    return normalised;
}

bool IsBeaconFrame(std::string_view normalised)
{
    return normalised.size() == FrameLength && normalised.substr(0, FramePrefix.size()) == FramePrefix;
}

std::optional<double> Calibrate(const Channel& channel, std::int32_t v)
{
    std::int32_t stepped = 0;
    if (!CalibrationSteps(channel.Scale, v, stepped)) return std::nullopt;
    return DividedSteps(channel.Scale, stepped);
}

void DecodeFrame(std::string_view normalised, TelemetryRecord& record)
{
    ScaledValues scaled;
    DecodeFrame(normalised, record, scaled);
}

void DecodeFrame(std::string_view normalised, TelemetryRecord& record, ScaledValues& scaled)
{
    if (normalised.size() < FrameLength) {  // not a frame: nothing to read, nothing to trust
        record.Values.fill(0);
        scaled.fill(0);
        record.Garbled.set();
        return;
    }
    DecodeChannels(normalised.data(), record, scaled, std::make_index_sequence<ChannelCount>{});
    // The call sign names the satellite; a Satellite Number that disagrees with it
    // was misread.
    if (const SatelliteFacts* satellite = SatelliteOfLine(normalised.substr(0, FramePrefix.size() + 1));
        satellite != nullptr && record.Values[SatelliteChannel] != satellite->Number) {
        record.Garbled.set(SatelliteChannel);
    }
}

const SatelliteFacts* SatelliteOfFrame(const TelemetryRecord& record)
{
    if (const SatelliteFacts* satellite = SatelliteOfLine(record.RawLine)) return satellite;
    return record.Garbled[SatelliteChannel] ? nullptr : SatelliteOfNumber(record.Values[SatelliteChannel]);
}

LineShape ShapeOf(std::string_view normalised)
{
    return {normalised.size(), normalised.substr(0, FramePrefix.size()) == FramePrefix};
}

LineShape ShapeOfLine(std::string_view line)
{
    LineShape shape;
    bool prefixSoFar = true;
    for (char c : line) {
        if (c == ' ') continue;
        if (shape.Length < FramePrefix.size()) prefixSoFar = prefixSoFar && AsciiUpper(c) == FramePrefix[shape.Length];
        ++shape.Length;
    }
    shape.BeginsWithPrefix = prefixSoFar && shape.Length >= FramePrefix.size();
    return shape;
}

bool IsFrameShape(const LineShape& shape)
{
    return shape.Length == static_cast<std::size_t>(FrameLength) && shape.BeginsWithPrefix;
}

std::string_view SourceCharacters(std::string_view normalised, const Channel& channel)
{
    const int start = channel.SignPosition != 0 ? channel.SignPosition : channel.FieldStart;
    const int end = channel.FieldStart + channel.FieldLength;
    if (normalised.size() < static_cast<std::size_t>(end - 1)) return {};
    return normalised.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start));
}

std::string NearMissReason(const LineShape& shape)
{
    const bool lengthIsClose = shape.Length >= MinAttemptLength && shape.Length <= MaxAttemptLength;
    if (!shape.BeginsWithPrefix && !lengthIsClose) return {};
    if (shape.BeginsWithPrefix && shape.Length == FrameLength) return {};

    std::string reason;
    if (shape.Length != FrameLength) {
        reason = std::to_string(shape.Length) + (shape.Length == 1 ? " character" : " characters") + ", a frame has " +
                 std::to_string(FrameLength);
    }
    if (!shape.BeginsWithPrefix) {
        if (!reason.empty()) reason += "; ";
        reason += "does not begin with " + std::string(FramePrefix);
    }
    return reason;
}

}  // namespace tolvrin
