#pragma once
// Received text that comes in pieces (the receive window of another Morse
// decoder, read every second) cut into lines. Such text rarely has line ends
// between beacon frames, so a line also ends before each frame's call-sign
// prefix and after its closing suffix.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tolvrin::live {

class TextLineSplitter {
public:
    // A line is given out when it reaches this many characters without an end.
    static constexpr std::size_t LongestLine = 4096;

    // Appends the lines these characters complete; what follows the last one
    // waits for more.
    void Feed(std::string_view text, std::vector<std::string>& lines);
    // The source's text was cleared: what waits is dropped.
    void Reset();
    // The source erased its last characters (a backspace): those still
    // waiting go.
    void DropLast(std::size_t count) { waiting_.resize(waiting_.size() - std::min(count, waiting_.size())); }
    const std::string& Waiting() const { return waiting_; }

private:
    void GiveOut(std::size_t end, std::size_t skip, std::vector<std::string>& lines);
    std::string waiting_;
};

}  // namespace tolvrin::live
