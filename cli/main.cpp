// tolvrin-decode: decodes beacon frames from text files or standard input.

#include "cli/batch_decoder.h"
#include "cli/live_run.h"
#include "cli/station.h"
#include "morse/memory_reuse.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string_view>
#include <vector>

// Sets up the command line, parses it and passes the result to the live or the batch decoder,
// whose return value becomes the exit status. The option variables are bound by reference, so they
// have to live until parsing is done.
int main(int argc, char** argv)
{
#ifdef SIGPIPE
    // A reader that closes the pipe early ends the run through a failed write.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    tolvrin::morse::KeepFreedMemoryForReuse();
    using tolvrin::cli::OutputFormat;

    CLI::App app{
        "Decodes the CW telemetry beacon of CAS-4A (BJ1SK) and CAS-4B (BJ1SL).\n"
        "Reads beacon text, one frame per line, from the files in order, or from\n"
        "standard input when none is given or for \"-\"; lines end at CR LF, LF or\n"
        "CR. A recording of the beacon (WAV, FLAC, Ogg Vorbis, MP3, ...) is decoded\n"
        "from Morse first; a folder stands for its recordings. Files that are neither\n"
        "text nor a recording are refused. A line may begin with its UTC time\n"
        "(2026-12-13 10:15:02, 2026-12-13T10:15:02.250Z, ...+02:00); a recording\n"
        "starts at the time in its name (satnogs_<observation>_2026-12-13T10-15-02.ogg,\n"
        "..._20261213_101502...) or its metadata. --archive stores every frame.\n"
        "Exit status: 0 when a frame was decoded, 1 when none was, 2 on a usage\n"
        "error, a file that cannot be read or is no text, a failed write, or frames\n"
        "that could not be stored in the archive.",
        "tolvrin-decode"};
    tolvrin::cli::Options options;
    // The transformer replaces the word typed with the matching enum value, whatever its case, and
    // turns any other word into a parse error. A new output format has to be added here to be
    // selectable.
    const std::map<std::string, OutputFormat> formats{{"table", OutputFormat::Table},
                                                      {"csv", OutputFormat::Csv},
                                                      {"jsonl", OutputFormat::Jsonl},
                                                      {"text", OutputFormat::Text}};
    app.add_option(
           "--format", options.Format,
           "Output: table (default), csv, jsonl, or text: the lines themselves, for a recording the Morse text heard")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case));
    app.add_flag("--explain", options.Explain,
                 "For lines that look like a frame but are none, print FILE:LINE: reason to standard error; "
                 "for recordings also each line's tone, speed and confidence");
    std::string archive;
    // The option may come with or without a value, so the string alone cannot tell a bare
    // --archive from none at all. The pointer is kept to ask after parsing how often the option
    // was given.
    CLI::Option* archiveOption =
        app.add_option("--archive", archive,
                       "Store every frame in the archive: a file or a postgresql:// URL; without one (--archive=, or "
                       "after the files) the default file")
            ->expected(0, 1);
    app.add_option("--start-time", options.StartTime,
                   "UTC time of lines without a time stamp, and start of recordings whose name and metadata give none "
                   "(2026-12-13T10:15:02Z)");
    app.add_option("--callsign", options.CallSign, "Call sign of the receiving station, stored with the frames");
    app.add_option("--locator", options.Locator, "Maidenhead locator of the receiving station, stored with the frames");
    // A count outside 1 to 256 fails during parsing and ends in the ParseError branch below, so
    // the decoder does not see it.
    app.add_option("--jobs", options.Threads, "Recordings decoded at once (default: one per core)")
        ->check(CLI::Range(1u, 256u));
    app.add_flag("--import-again", options.ImportAgain,
                 "Decode SatNOGS observations that are in the archive already (they are skipped by their number)");
    app.add_option("files", options.Files,
                   "Beacon text files, recordings (WAV, FLAC, Ogg Vorbis, MP3, ...) or folders of recordings; - for "
                   "standard input");
    tolvrin::cli::LiveOptions live;
    app.add_option("--listen", live.Listen,
                   "Listen to raw mono samples over UDP, as SDR programs send them (udp:7355 is 127.0.0.1 port 7355), "
                   "and print each frame as it is heard, with the UTC time as received, until SIGINT or SIGTERM");
    // The default also stands in LiveOptions; the two must be changed together, since this one is
    // what the help shows.
    app.add_option("--udp-format", live.UdpFormat, "Samples of the UDP stream: s16le or f32le, and the rate")
        ->default_val("s16le:48000");
    app.add_option("--audio-stdin", live.AudioStdin,
                   "Decode raw mono samples on standard input live (s16le:48000, f32le:48000, ...), as from parec or "
                   "arecord, until it ends or SIGINT or SIGTERM");
    app.set_version_flag("--version", std::string("tolvrin-decode ") + TOLVRIN_VERSION);

    // "--archive=" names the default archive. CLI11 would take the argument after
    // an empty value as the location, so it is taken out before parsing.
    std::vector<std::string> arguments;
    bool defaultArchive = false;
    // Runs from the last argument to the first, leaving out the program name, because the vector
    // form of parse takes its arguments from the back. For "--archive= a.txt b.txt" the flag is
    // set and the vector holds b.txt, then a.txt, so the files are still read in the order typed.
    for (int i = argc - 1; i >= 1; --i) {
        if (std::string_view(argv[i]) == "--archive=") {
            defaultArchive = true;
        } else {
            arguments.emplace_back(argv[i]);  // CLI11 takes them in reverse order
        }
    }

    try {
        app.parse(arguments);
    } catch (const CLI::Success& e) {
        // --help and --version: their text is the whole output, so a failed
        // write (a full disk) must not end with status 0.
        errno = 0;
        // CLI::Success derives from CLI::ParseError, so its handler has to come first; otherwise
        // --help and --version would end with the status of a usage error.
        const int status = app.exit(e);
        std::cout.flush();
        // The text may still sit in a buffer until now, so both std::cout and stdout are flushed
        // and checked.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout) {
            // A stream can remember a failure without errno being set, in which case EIO gives the
            // message a cause.
            const int error = errno != 0 ? errno : EIO;
            std::fprintf(stderr, "tolvrin-decode: cannot write the output: %s\n", std::strerror(error));
            return tolvrin::cli::ExitTrouble;
        }
        return status;
    } catch (const CLI::ParseError& e) {
        // Prints CLI11's message, but its own error number is ignored so that every usage error
        // ends with the one documented status.
        app.exit(e);
        return tolvrin::cli::ExitTrouble;
    }
    // Set even when the string is empty, which stands for the default archive. Without the option
    // the value stays absent and nothing is stored.
    if (archiveOption->count() > 0) options.Archive = archive;
    if (options.Archive) tolvrin::cli::WarnOfPasswordInUrl(*options.Archive, "tolvrin-decode");
    // A location named elsewhere on the command line wins over the bare "--archive=": with
    // "--archive= --archive x.db" the frames go to x.db.
    if (defaultArchive && !options.Archive) options.Archive = std::string();
    // Either live option selects the live decoder, which itself refuses both together or files
    // beside them.
    if (!live.Listen.empty() || !live.AudioStdin.empty()) return tolvrin::cli::RunLiveDecoder(options, live, {});
    return tolvrin::cli::RunBatchDecoder(options, {});
}
