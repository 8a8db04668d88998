// tolvrin-archive: reads the telemetry archive, and imports beacon logs into it.

#include "cli/archive_tool.h"
#include "cli/forward_command.h"
#include "cli/station.h"
#include "morse/memory_reuse.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <map>

namespace {
// A signal handler gets no context argument, so the flag has to be a global. It is atomic because
// the handler may set it at any point while the forwarding code reads it through ForwardRequest's
// Stop.
std::atomic<bool> stopForwarding{false};
// C linkage suits the handler type std::signal takes. It only sets the flag: output, allocation or
// closing the archive here would not be allowed inside a signal handler.
extern "C" void StopForwarding(int) { stopForwarding = true; }
}  // namespace

// Binds each subcommand's options to a request struct, parses once, then hands the struct to the
// one Run function chosen, whose result becomes the exit status.
int main(int argc, char** argv)
{
#ifdef SIGPIPE
    // A reader that closes the pipe early ends the run through a failed write.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    tolvrin::morse::KeepFreedMemoryForReuse();  // observations may bring recordings to decode
    using namespace tolvrin::archive::tool;

    CLI::App app{
        "Reads the telemetry archive of CAS-4A and CAS-4B: frames of a period as CSV or JSON\n"
        "Lines, statistics per channel, the passes heard; and imports beacon logs into it.\n"
        "LOCATION is an archive file or a postgresql:// URL; without it, the default file\n"
        "($XDG_DATA_HOME/tolvrin/archive.sqlite, else ~/.local/share/tolvrin/archive.sqlite).\n"
        "Times are UTC unless an offset is written: 2026-12-13, 2026-12-13 10:15:02,\n"
        "2026-12-13T10:15:02.250Z, 2026-12-13T12:15:02+02:00.\n"
        "Exit status: 0 when frames were found or stored, 1 when none were, 2 on a usage\n"
        "error, an archive or file that cannot be used, or output that cannot be written.",
        "tolvrin-archive"};
    // Exactly one subcommand must be given; the chain of tests at the end relies on this when it
    // falls through to the import.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tolvrin-archive ") + TOLVRIN_VERSION);
    // The options below write into this object through references, so it must outlive the parse.
    // Export, stats, passes and import can share it because only one of them runs.
    Request request;

    // The options the three reading commands have in common. Import adds --archive by itself,
    // since it takes no period and no satellite.
    const auto period = [&request](CLI::App* command) {
        command->add_option("--archive", request.Location, "Archive file or postgresql:// URL");
        command->add_option("--from", request.From, "Start of the period, UTC unless an offset is written");
        command->add_option("--to", request.To, "End of the period, inclusive; a date alone takes in the whole day");
        command->add_option("--satellite", request.Satellite, "CAS-4A, CAS-4B, BJ1SK or BJ1SL; all when not given");
    };
    CLI::App* exportCommand = app.add_subcommand("export", "Writes the frames of a period, oldest first");
    period(exportCommand);
    // The transformer replaces the word given by the enum's value before it is stored in Format.
    // With ignore_case "CSV" works like "csv"; a word outside the map is a parse error and so ends
    // as a usage error.
    const std::map<std::string, ExportFormat> formats{{"csv", ExportFormat::Csv}, {"jsonl", ExportFormat::Jsonl}};
    exportCommand
        ->add_option("--format", request.Format,
                     "csv (default) or jsonl: tolvrin-decode's fields, with received (UTC), source and sightings")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
    CLI::App* statsCommand = app.add_subcommand(
        "stats", "Per channel: the latest value and when, minimum, maximum and mean of the period");
    period(statsCommand);
    CLI::App* passesCommand = app.add_subcommand(
        "passes", "The passes: frames of a satellite no more than 20 minutes apart, with first and last time");
    period(passesCommand);
    CLI::App* importCommand = app.add_subcommand(
        "import", "Stores the frames of beacon logs; a line may begin with its time, as Morse decoders log it");
    importCommand->add_option("--archive", request.Location, "Archive file or postgresql:// URL");
    importCommand->add_option(
        "--start-time", request.StartTime,
        "UTC time of the lines without one (2026-12-13T10:15:02Z); without it they are not stored");
    // Both spellings fill the same field.
    importCommand->add_option("--callsign,--call", request.By.CallSign, "Call sign of the receiving station");
    importCommand->add_option("--locator", request.By.Locator, "Maidenhead locator of the receiving station");
    importCommand->add_option("files", request.Files, "Beacon logs; - or none for standard input");
    // Forwarding has its own request, with its own Location, so the --archive of this subcommand
    // does not reach the other struct.
    ForwardRequest forward;
    forward.Version = TOLVRIN_VERSION;
    CLI::App* forwardCommand = app.add_subcommand(
        "forward",
        "Sends the waiting frames to a telemetry server (SiDS), each once; a summary, and why any was "
        "refused.\nForwarding begins with the frames stored after its first run; exit status 1 when "
        "frames were refused or still wait");
    forwardCommand->add_option("--archive", forward.Location, "Archive file or postgresql:// URL");
    // capture_default_str reads Url at this moment for the help text, so a default has to be in
    // place before this line.
    forwardCommand->add_option("--url", forward.Url, "The server's telemetry endpoint")->capture_default_str();
    forwardCommand->add_option("--callsign", forward.CallSign, "Call sign of the receiving station")->required();
    forwardCommand->add_option("--latitude", forward.Latitude, "Station latitude in degrees, north positive")
        ->required();
    forwardCommand->add_option("--longitude", forward.Longitude, "Station longitude in degrees, east positive")
        ->required();
    forwardCommand->add_option("--since", forward.Since,
                               "Also send frames stored earlier that were heard since this time");
    // Accepts 0 to 86400 seconds, a whole day; 86401 is refused while parsing, before the archive
    // is touched.
    forwardCommand
        ->add_option("--wait", forward.WaitSeconds,
                     "Stay up to this many seconds to try again frames the server could not take")
        ->check(CLI::Range(0, 86400));
    forwardCommand->add_flag("--resend-unconfirmed", forward.ResendUnconfirmed,
                             "Send again the frames whose sending was cut off (the server may have them)");
    forwardCommand->add_flag("--dry-run", forward.DryRun,
                             "Prints each request that would be sent; sends and changes nothing");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help and --version arrive here as exceptions too. CLI::Success derives from
        // CLI::ParseError, so it must be caught first, or asking for help would end with the
        // status of a usage error.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for the message it prints. Its return value, CLI11's own error number, is dropped
        // so that the status stays within those the help text lists.
        app.exit(e);
        return ExitTrouble;
    }
    // A subcommand converts to true when it was the one parsed; that decides which of the two
    // structs holds the location in use.
    tolvrin::cli::WarnOfPasswordInUrl(*forwardCommand ? forward.Location : request.Location, "tolvrin-archive");
    if (*exportCommand) return RunExport(request, {});
    if (*statsCommand) return RunStats(request, {});
    if (*passesCommand) return RunPasses(request, {});
    if (*forwardCommand) {
        // Ends the run between two requests, so that no frame is left half sent.
        std::signal(SIGINT, StopForwarding);
        // The handlers are set for forwarding alone, so Ctrl+C ends the other commands in the
        // default way. A signal that comes before Stop is assigned is not lost, as the flag keeps
        // it.
        std::signal(SIGTERM, StopForwarding);
        forward.Stop = &stopForwarding;
        return RunForward(forward, {});
    }
    // Only import is left here, because the parse has already refused a command line without a
    // subcommand.
    return RunImport(request, {});
}
