/*
 * Sends the archive's waiting frames to a telemetry server, or prints the requests for them.
 * Control runs through one function in a fixed order: settings are checked, the archive is opened,
 * the queue is brought up to date, and rounds of sending follow until nothing more can go out in
 * this run. The queue in the archive holds the lasting state, so the closing summary sets this
 * run's totals beside the archive's own counts. Errors travel as strings, where an empty one means
 * success, and the exit status is worked out from both sets of numbers at the end.
 */
#include "cli/forward_command.h"

#include "cli/archive_tool.h"
#include "formats/terminal_text.h"
#include "time/utc_time.h"

#include <filesystem>
#include <thread>

namespace tolvrin::archive::tool {
namespace {

using formats::Plural;

void Complain(const cli::Streams& streams, const std::string& message)
{
    std::fprintf(streams.Err, "tolvrin-archive forward: %s\n", message.c_str());
}

// The request as it would go out: the URL, then one field a line.
void ShowRequest(const std::string& url, const FormFields& fields, const cli::Streams& streams)
{
    std::fprintf(streams.Out, "POST %s\n", url.c_str());
    for (const auto& [name, value] : fields) std::fprintf(streams.Out, "  %s=%s\n", name.c_str(), value.c_str());
}

}  // namespace

int RunForward(const ForwardRequest& request, const cli::Streams& streams)
{
    // Everything sent is checked before the archive is even opened.
    SidsStation station;
    std::string wrong;
    // The braced list is built in full before the loop body starts, so all four checks run and a
    // user with two wrong settings sees both messages at once. The first three also fill in the
    // station as they go. The last message is kept only as a sign that something failed.
    for (const std::string& failed :
         {CheckCallSign(request.CallSign, station.CallSign), ParseLatitude(request.Latitude, station.Latitude),
          ParseLongitude(request.Longitude, station.Longitude), CheckEndpoint(request.Url)}) {
        if (!failed.empty()) {
            Complain(streams, failed);
            wrong = failed;
        }
    }
    if (!wrong.empty()) return ExitTrouble;
    // Stays without a value when no --since was given, which keeps that case apart from a time of
    // 0 ms.
    std::optional<std::int64_t> since;
    if (!request.Since.empty()) {
        const auto parsed = ParseUtcTime(request.Since);
        if (!parsed) {
            Complain(streams, archive::NotATime("--since " + request.Since, true));
            return ExitTrouble;
        }
        since = parsed->Ms;
    }
    const std::string location = request.Location.empty() ? DefaultLocation() : request.Location;
    // A file must exist already, so a mistyped path ends the run here. A PostgreSQL URL is no path
    // and is first tried by Open below.
    if (!IsPostgresUrl(location) && !std::filesystem::exists(location)) {
        Complain(streams, "there is no archive " + location);
        return ExitTrouble;
    }
    Archive archive(location);
    if (const std::string failed = archive.Open(); !failed.empty()) {
        Complain(streams, failed);
        return ExitTrouble;
    }
    ForwardQueue queue(archive);
    bool started = false;
    if (const std::string failed = queue.Started(started); !failed.empty()) {
        Complain(streams, failed);
        return ExitTrouble;
    }

    // Returns before Start, AddHeardSince and ResendUnconfirmed are reached, so a dry run leaves
    // the queue's starting point unset and a later real run still counts as the first.
    if (request.DryRun) {
        std::int64_t frames = 0;
        const std::string failed = queue.Preview(since, [&](const QueuedFrame& frame) {
            ++frames;
            ShowRequest(request.Url, SidsFields(frame, station, request.Version), streams);
        });
        if (!failed.empty()) {
            Complain(streams, failed);
            return ExitTrouble;
        }
        std::fprintf(streams.Out, "dry run: %s would be sent; nothing was sent and nothing changed\n",
                     Plural(frames, "frame", "frames").c_str());
        if (!started && !since) {
            std::fprintf(streams.Out,
                         "forwarding has not begun on this archive: the first real run begins it with "
                         "the frames stored from then on (--since TIME also takes those heard since)\n");
        }
        return ExitFrames;
    }

    std::string failed;
    // Read once and shared by the steps below, so the start of forwarding, the frames added and
    // the deadline all refer to the same moment.
    const std::int64_t now = SystemNowMs();
    if (!started) {
        failed = queue.Start(now);
        if (failed.empty()) {
            std::fprintf(streams.Out, "forwarding begins on this archive: frames stored from now on are sent%s\n",
                         since ? "" : "; frames stored before are not (--since TIME sends those heard since TIME)");
        }
    }
    // Each step runs only if those before it succeeded, and the first error is reported once after
    // the last step. This one is not tied to the first run: --since can add older frames on a
    // later run too.
    if (failed.empty() && since) {
        std::int64_t added = 0;
        failed = queue.AddHeardSince(*since, now, added);
        if (failed.empty() && added > 0) {
            std::fprintf(streams.Out, "%s heard since %s queued\n", Plural(added, "frame", "frames").c_str(),
                         FormatUtcTime(*since).c_str());
        }
    }
    if (failed.empty() && request.ResendUnconfirmed) {
        std::int64_t requeued = 0;
        failed = queue.ResendUnconfirmed(now, requeued);
        if (failed.empty()) {
            std::fprintf(streams.Out, "%s queued again\n",
                         Plural(requeued, "unconfirmed frame", "unconfirmed frames").c_str());
        }
    }
    if (!failed.empty()) {
        Complain(streams, failed);
        return ExitTrouble;
    }

    SidsClient client(request.Url);
    RoundReport report;
    // Counted from the start of the run, not from the last failed try: 90 seconds allow tries up
    // to now + 90000 ms. The factor is widened to 64 bits first, because an int product would
    // overflow above 2147483 seconds. With 0 seconds the deadline is now itself, so a try due
    // later is left for another run.
    const std::int64_t deadline = now + std::int64_t{request.WaitSeconds} * 1000;
    for (;;) {
        RoundReport round;
        failed = ForwardDue(queue, client, station, request.Version, request.Pauses, round, request.Stop);
        // Counts and messages add up over the rounds, while Waiting and Stopped describe the
        // latest round only. If one round sends 3 frames and leaves some waiting, and the next
        // sends 2 and leaves none, the report says 5 sent and nothing waiting.
        report.Sent += round.Sent;
        report.Refused += round.Refused;
        report.Unconfirmed += round.Unconfirmed;
        report.Refusals.insert(report.Refusals.end(), round.Refusals.begin(), round.Refusals.end());
        report.NotSent.insert(report.NotSent.end(), round.NotSent.begin(), round.NotSent.end());
        report.Waiting = round.Waiting;
        if (round.Waiting) report.LastFailure = round.LastFailure;
        report.Stopped = round.Stopped;
        if (!failed.empty() || !round.Stopped.empty() || !round.Waiting ||
            (request.Stop != nullptr && request.Stop->load()))
            break;
        // Stay for the next try while it falls before the deadline.
        std::optional<std::int64_t> next;
        // Ends the loop on a read error, when no try is planned, or when the next one falls after
        // the deadline.
        if (failed = queue.NextTry(next); !failed.empty() || !next || *next > deadline) break;
        // Sleeps in slices of at most 200 ms so that Stop is noticed soon: a try due in 450 ms is
        // reached by sleeps of about 200, 200 and 50 ms. Once Stop is set, ForwardDue is called
        // one more time with the flag raised, and the check after it leaves the loop.
        while (SystemNowMs() < *next && (request.Stop == nullptr || !request.Stop->load())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(200, *next - SystemNowMs())));
        }
    }
    // Reported but not returned yet, so that the frames already sent still appear in the summary.
    // The status for it follows near the end.
    if (!failed.empty()) Complain(streams, failed);

    for (const std::string& refusal : report.Refusals) Complain(streams, "refused: " + refusal);
    for (const std::string& held : report.NotSent) Complain(streams, "not sent: " + held);
    ForwardCounts counts;
    std::optional<std::int64_t> next;
    if (const std::string unread = queue.Counts(SystemNowMs(), counts); !unread.empty()) {
        Complain(streams, unread);
        return ExitTrouble;
    }
    // A failure here is reported without changing the exit status, since the time serves only the
    // messages below.
    if (const std::string unread = queue.NextTry(next); !unread.empty()) Complain(streams, unread);
    std::fprintf(streams.Out, "sent %s this run; in the archive: %lld sent, %lld waiting, %lld refused",
                 Plural(report.Sent, "frame", "frames").c_str(), static_cast<long long>(counts.Sent),
                 static_cast<long long>(counts.Waiting), static_cast<long long>(counts.Refused));
    if (counts.Unconfirmed > 0)
        std::fprintf(streams.Out, ", %lld unconfirmed", static_cast<long long>(counts.Unconfirmed));
    std::fprintf(streams.Out, "\n");
    if (!report.Stopped.empty()) {
        Complain(streams, "forwarding stopped: " + report.Stopped);
        return ExitTrouble;
    }
    if (report.Waiting) {
        Complain(streams, "the server could not take frames: " + report.LastFailure +
                              (next ? "; the next try is due at " + FormatUtcTime(*next) : std::string()));
    } else if (counts.Waiting > 0 && next && *next > SystemNowMs()) {
        Complain(streams, "frames wait after an earlier failed try; the next try is due at " + FormatUtcTime(*next));
    }
    if (report.Unconfirmed > 0 || counts.Unconfirmed > 0) {
        Complain(streams, Plural(counts.Unconfirmed, "frame went", "frames went") +
                              " out without an answer (cut off or timed out): the server may have them, so they are "
                              "not sent again (--resend-unconfirmed sends them once more)");
    }
    if (!failed.empty()) return ExitTrouble;
    // Unconfirmed frames count against this run only if it produced them; older ones are mentioned
    // above but leave the status alone. Waiting frames count whichever run queued them. So 4 sent
    // with one old unconfirmed frame is settled, while 4 sent and 1 refused is not.
    const bool settled = !report.Waiting && report.Refused == 0 && report.Unconfirmed == 0 && counts.Waiting == 0;
    return settled ? ExitFrames : ExitNoFrame;
}

}  // namespace tolvrin::archive::tool
