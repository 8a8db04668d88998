#pragma once
// tolvrin-archive forward: sends the archive's waiting frames to a telemetry
// server (SiDS), or with --dry-run shows what it would send.

#include "cli/batch_decoder.h"
#include "forward/sids_client.h"

#include <atomic>
#include <string>

namespace tolvrin::archive::tool {

struct ForwardRequest {
    std::string Location;  // empty: the default file
    std::string Url = std::string(DefaultSidsUrl);
    std::string CallSign;
    std::string Latitude, Longitude;  // degrees, as typed
    std::string Since;  // also frames heard since then; empty: only new ones
    bool DryRun = false;
    bool ResendUnconfirmed = false;
    int WaitSeconds = 0;  // how long to stay for frames waiting after a failed try
    std::string Version;
    RetryPolicy Pauses;
    const std::atomic<bool>* Stop = nullptr;  // set by SIGINT / SIGTERM: ends the run between requests
};

// 0 when every frame due was sent (or none was due); 1 when frames were refused or
// cut off in this run, or frames still wait; 2 on wrong settings or an
// archive that cannot be used.
int RunForward(const ForwardRequest& request, const cli::Streams& streams);

}  // namespace tolvrin::archive::tool
