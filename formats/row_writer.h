#pragma once
// Writing one output row of the batch decoder in place.

#include "decoder/channels.h"
#include "decoder/frame_decoding.h"
#include "decoder/number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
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
    // Again the text already written to [begin, end).
    void PutWritten(std::size_t begin, std::size_t end)
    {
        at_ = std::copy(out_.data() + begin, out_.data() + end, at_);
    }
    void Integer(unsigned long long value) { at_ = std::to_chars(at_, at_ + IntegerBytes, value).ptr; }

    // The values of the channels First to Last, each after the separator,
    // written from the integer each channel's calibration gives (the same text
    // as Number). Spans, when given, get where each value's text begins and ends.
    // The place to write is kept in a register over all 24: stored back after
    // each, it would cost more than the writing.
    template <std::size_t... Index>
    void ChannelValues(const TelemetryRecord& record, char separator, bool separateFirst, std::index_sequence<Index...>,
                       std::array<std::size_t, ChannelCount>* begins = nullptr,
                       std::array<std::size_t, ChannelCount>* ends = nullptr)
    {
        char* at = at_;
        const auto one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
            *at = separator;
            at += I != 0 || separateFirst;
            if (begins != nullptr) (*begins)[I] = static_cast<std::size_t>(at - out_.data());
            at = ChannelNumber<I, false>(at, record.Values[I]);
            if (ends != nullptr) (*ends)[I] = static_cast<std::size_t>(at - out_.data());
        };
        (one(std::integral_constant<std::size_t, Index>{}), ...);
        at_ = at;
    }

    // The channel's value with two decimals, quoted; the same text as
    // QuotedDisplayText for the TwoDecimals rule.
    template <std::size_t Index>
    void QuotedTwoDecimals(double value)
    {
        static_assert(Channels[Index].Display == DisplayRule::TwoDecimals);
        Put('"');
        at_ = ChannelNumber<Index, true>(at_, value);
        Put('"');
    }

    // Quoted, or null where the rule writes nothing.
    void QuotedDisplayText(const Channel& channel, double value)
    {
        char* const start = at_;
        if (char* end = WriteDisplayText(start + 1, channel, value); end != nullptr) {
            if (end == start + 1) {
                Put("null");
            } else {
                *start = '"';
                at_ = end;
                Put('"');
            }
            return;
        }
        Appended([&channel, value](std::string& out) {
            out.push_back('"');
            AppendDisplayText(out, channel, value);
            out.push_back('"');
        });
    }

    void GarbledList(const TelemetryRecord& record, char separator)
    {
        if (record.Garbled.none()) return;  // nearly every frame
        bool first = true;
        for (int index = 0; index < ChannelCount; ++index) {
            if (!record.Garbled[index]) continue;
            if (!first) Put(separator);
            first = false;
            Integer(static_cast<unsigned long long>(index));
        }
    }

    template <std::size_t Index, bool TwoDecimals>
    char* ChannelNumber(char* at, double value)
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
