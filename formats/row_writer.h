#pragma once
// Writing one output row of the batch decoder in place.

#include "decoder/channels.h"
#include "decoder/frame_decoding.h"
#include "decoder/number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolvrin::formats {

// Writes one output row straight into the output's buffer: room for the whole
// row is made once, from a bound on each of its parts, and Finish cuts the string
// to what was written. The rare part that needs more (a number in the general
// form, a text to quote or escape) goes through the ordinary append, after which
// the room that was left is made again.
class RowWriter {
public:
    RowWriter(std::string& out, std::size_t room) : out_(out), at_(out.data() + out.size()) { MakeRoom(room); }

    void Finish()
    {
        left_ = static_cast<std::size_t>(end_ - at_);
        out_.resize(Position());
    }

    std::size_t Position() const { return static_cast<std::size_t>(at_ - out_.data()); }
    void Put(char c) { *at_++ = c; }
    void Put(std::string_view text) { at_ = std::copy(text.begin(), text.end(), at_); }
    void Integer(unsigned long long value)
    {
        at_ = value < 100'000'000 ? WriteBelow10E8(at_, static_cast<std::uint32_t>(value))
                                  : std::to_chars(at_, at_ + IntegerBytes, value).ptr;
    }

    // Where each value's text begins and ends in the output.
    struct ValueSpans {
        std::array<std::size_t, ChannelCount> Begin;
        std::array<std::size_t, ChannelCount> End;
    };

    // The values of the channels, each after the separator, in the general
    // number text: from their integers where the record brings them (scaled),
    // else from the doubles. Spans, when given, get where each text lies.
    template <typename Spans = std::nullptr_t>
    void ChannelValues(const TelemetryRecord& record, const ScaledValues* scaled, char separator, bool separateFirst,
                       Spans spans = nullptr)
    {
        if (scaled != nullptr) [[likely]] {
            WriteValues<true>(record, scaled, separator, separateFirst, spans,
                              std::make_index_sequence<ChannelCount>{});
        } else {
            WriteValues<false>(record, scaled, separator, separateFirst, spans,
                               std::make_index_sequence<ChannelCount>{});
        }
    }

    // The display texts of the channels as JSON strings (plain ASCII, nothing
    // to escape), separated, null where the rule writes nothing. Where a text
    // is the general number text it is the value's, written before at values.
    void ChannelTexts(const TelemetryRecord& record, const ScaledValues* scaled, char separator,
                      const ValueSpans& values)
    {
        if (scaled != nullptr) [[likely]] {
            WriteTexts<true>(record, scaled, separator, values, std::make_index_sequence<ChannelCount>{});
        } else {
            WriteTexts<false>(record, scaled, separator, values, std::make_index_sequence<ChannelCount>{});
        }
    }

    void GarbledList(const TelemetryRecord& record, char separator)
    {
        // The marked channels only, lowest first: most frames have none or one.
        unsigned long marks = record.Garbled.to_ulong();
        for (bool first = true; marks != 0; marks &= marks - 1, first = false) {
            if (!first) Put(separator);
            Integer(static_cast<unsigned long long>(std::countr_zero(marks)));
        }
    }

    template <typename Append>
    void Appended(const Append& append)
    {
        Finish();
        append(out_);
        at_ = out_.data() + out_.size();
        MakeRoom(left_);
    }

    // Bounds of the parts of a row.
    static constexpr std::size_t IntegerBytes = 20;
    static constexpr std::size_t ValuesBytes = ChannelCount * (ShortNumberBytes + 1);  // with separators
    // Display texts, quoted, with separators: only the mode text is longer
    // than a number.
    static constexpr std::size_t TextsBytes = ChannelCount * (ShortNumberBytes + 3) + ShortTextBytes;
    static constexpr std::size_t GarbledBytes = 3 * ChannelCount;

private:
    // The loops over the channels are made once for each source of the
    // numbers (and for spans or none), as a test in them would cost as much as
    // the writing; each channel's rule is known at compile time. The place to
    // write is kept in a register over all 24: stored back after each, it would
    // cost more than the writing.
    template <bool FromIntegers, typename Spans, std::size_t... Index>
    void WriteValues(const TelemetryRecord& record, const ScaledValues* scaled, char separator, bool separateFirst,
                     Spans spans, std::index_sequence<Index...>)
    {
        char* at = at_;
        const auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
            *at = separator;
            at += I != 0 || separateFirst;
            if constexpr (!std::is_null_pointer_v<Spans>) spans->Begin[I] = static_cast<std::size_t>(at - out_.data());
            at = ChannelNumber<I, false, FromIntegers>(at, record, scaled);
            if constexpr (!std::is_null_pointer_v<Spans>) spans->End[I] = static_cast<std::size_t>(at - out_.data());
        };
        (one(std::integral_constant<std::size_t, Index>{}), ...);
        at_ = at;
    }

    template <bool FromIntegers, std::size_t... Index>
    void WriteTexts(const TelemetryRecord& record, const ScaledValues* scaled, char separator, const ValueSpans& values,
                    std::index_sequence<Index...>)
    {
        char* at = at_;
        const auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
            constexpr const Channel& channel = Channels[I];
            *at = separator;
            at += I != 0;
            if constexpr (channel.Display == DisplayRule::Number || channel.Display == DisplayRule::Satellite) {
                at = QuotedWritten(at, values.Begin[I], values.End[I]);
            } else if constexpr (channel.Display == DisplayRule::TwoDecimals) {
                *at++ = '"';
                at = ChannelNumber<I, true, FromIntegers>(at, record, scaled);
                *at++ = '"';
            } else {
                at = QuotedDisplayText(at, channel, record.Values[I]);
            }
        };
        (one(std::integral_constant<std::size_t, Index>{}), ...);
        at_ = at;
    }

    // The value in the text WriteScaledNumber gives, from the channel's integer
    // or from its double.
    template <std::size_t Index, bool TwoDecimals, bool FromInteger>
    char* ChannelNumber(char* at, const TelemetryRecord& record, const ScaledValues* scaled)
    {
        constexpr int scale = DecimalScale(Channels[Index].Scale);
        if constexpr (FromInteger && scale != 0) {
            return WriteScaledInteger<scale, TwoDecimals>(at, (*scaled)[Index]);
        } else {
            return ValueNumber<Index, TwoDecimals>(at, record.Values[Index]);
        }
    }

    // From the double alone, out of line, so that the rows of decoded frames
    // stay short code.
    template <std::size_t Index, bool TwoDecimals>
    [[gnu::noinline]] char* ValueNumber(char* at, double value)
    {
        constexpr int scale = DecimalScale(Channels[Index].Scale);
        if constexpr (scale != 0) {
            if (char* end = WriteScaledNumber<scale, TwoDecimals>(at, value)) [[likely]]
                return end;
        }
        return GeneralNumber(at, value, TwoDecimals);
    }

    // The number forms for values no channel's calibration gives.
    [[gnu::noinline]] char* GeneralNumber(char* at, double value, bool twoDecimals)
    {
        at_ = at;
        Appended([value, twoDecimals](std::string& out) {
            if (twoDecimals) {
                AppendTwoDecimals(out, value);
            } else {
                AppendNumberText(out, value);
            }
        });
        return at_;
    }

    // Again a number's text already written to [begin, end), quoted. The text
    // of a short number is copied as the whole room's worth, a few moves
    // instead of a call; a longer one (a general number text) is appended.
    char* QuotedWritten(char* at, std::size_t begin, std::size_t end)
    {
        if (end - begin > ShortNumberBytes) [[unlikely]]
            return QuotedLongWritten(at, begin, end);
        char text[ShortNumberBytes];
        std::memcpy(text, out_.data() + begin, sizeof text);
        *at = '"';
        std::memcpy(at + 1, text, sizeof text);
        at += 1 + (end - begin);
        *at = '"';
        return at + 1;
    }

    [[gnu::noinline]] char* QuotedLongWritten(char* at, std::size_t begin, std::size_t end)
    {
        at_ = at;
        Appended([begin, end](std::string& out) {
            out.push_back('"');
            out.append(out, begin, end - begin);
            out.push_back('"');
        });
        return at_;
    }

    // Quoted, or null where the rule writes nothing.
    char* QuotedDisplayText(char* at, const Channel& channel, double value)
    {
        if (char* end = WriteDisplayText(at + 1, channel, value); end != nullptr) {
            if (end == at + 1) return std::copy_n("null", 4, at);
            *at = '"';
            *end = '"';
            return end + 1;
        }
        at_ = at;
        Appended([&channel, value](std::string& out) {
            out.push_back('"');
            AppendDisplayText(out, channel, value);
            out.push_back('"');
        });
        return at_;
    }

    // n below 10^8, as the record and line numbers of a run are, without a
    // loop or a branch on its length: the four pairs of digits in the 16-bit
    // lanes of a word, each lane split into tens and ones in bytes (the first
    // digit in the lowest byte), the leading zeros shifted out. The word is
    // stored whole, as the row leaves room for it.
    static char* WriteBelow10E8(char* dest, std::uint32_t n)
    {
        const std::uint64_t halves = n / 10000 | std::uint64_t{n % 10000} << 32;
        // Each 32-bit lane / 100 by a multiply, exact below 10000.
        const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007FULL;
        const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
        // Each 16-bit lane / 10, exact below 179.
        const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000FULL;
        const std::uint64_t digits = (pairs << 8) - tens * 2559;  // (pair - 10 tens) << 8 | tens
        const int zeros = std::countr_zero(digits | std::uint64_t{1} << 56) / 8;
        const std::uint64_t word = (digits + 0x3030303030303030ULL) >> (8 * zeros);
        std::memcpy(dest, &word, sizeof word);
        return dest + 8 - zeros;
    }

    void MakeRoom(std::size_t bytes)
    {
        const std::size_t used = Position();
        out_.resize(used + bytes);
        at_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    std::string& out_;
    char* at_;
    char* end_ = at_;
    std::size_t left_ = 0;
};

}  // namespace tolvrin::formats
