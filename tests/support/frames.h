#pragma once
// Beacon frame lines for tests: a plausible frame, with chosen positions changed.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvrin::testing {

// A frame of CAS-4A whose 24 channels all read cleanly; see BaseFrameValues.
inline constexpr std::string_view BaseFrame =
    "BJ1SK123456"  // call sign and positions 5 to 11
    "100123045100100325"  // channels 0 to 5
    "170025"  // sign and channel 6, sign and channel 7
    "250150123"  // channels 8 to 10
    "3"  // channel 11
    "21"  // channels 12 and 13
    "01A0FF"  // channels 14 and 15
    "A5C"  // channels 16 and 17
    "123ABC"  // channels 18 and 19
    "912"  // channels 20 and 21, 22, 23
    "CAMSATCAMSAT";

// The values DecodeFrame stores for BaseFrame, channel by channel.
inline const std::vector<double> BaseFrameValues = {100, 12.3, 45,    3.56,  356, 6.5, 6,     -25,   2.5, 150, 12.3, 3,
                                                    2,   1,    0x01A, 0x0FF, 10,  87,  0x123, 0xAB7, 1,   1,   1,    2};

// A frame's 77 characters with blanks between its groups, as a Morse decoder
// prints them.
inline std::string WithBlanks(std::string_view frame)
{
    static constexpr int Groups[] = {5, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 2, 3, 3, 3, 3, 3, 3, 6, 6};
    std::string line;
    std::size_t at = 0;
    for (int length : Groups) {
        if (at > 0) line.push_back(' ');
        line += frame.substr(at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
    }
    return line;
}

// BaseFrame with the characters at the given 1-based positions replaced.
inline std::string FrameWith(std::vector<std::pair<int, std::string_view>> patches)
{
    std::string frame(BaseFrame);
    for (const auto& [position, text] : patches)
        frame.replace(static_cast<std::size_t>(position - 1), text.size(), text);
    return frame;
}

}  // namespace tolvrin::testing
