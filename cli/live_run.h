#pragma once
// The batch decoder listening live: audio from a UDP stream or standard input,
// each frame printed as soon as it is heard, until the stream ends or the run is
// interrupted.

#include "cli/batch_decoder.h"

#include <string>

namespace tolvrin::cli {

struct LiveOptions {
    std::string Listen;  // udp:[ADDRESS:]PORT, or empty
    std::string UdpFormat = "s16le:48000";  // of the UDP stream
    std::string AudioStdin;  // FORMAT:RATE of raw samples on standard input, or empty
};

// Runs until standard input ends, or SIGINT or SIGTERM; then the frame being
// heard is finished and written. Exit status 0, or ExitTrouble when the input
// could not be opened or read or the output not written.
[[nodiscard]] int RunLiveDecoder(const Options& options, const LiveOptions& live, const Streams& streams);

}  // namespace tolvrin::cli
