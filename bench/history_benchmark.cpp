// Opens the History window on a large archive and measures how long it takes to
// show and draw: the window as it opens, a year of one channel, a year of four,
// and everything of four. Run it under /usr/bin/time -v for the window's memory;
// bench/history_bench.sh fills the archive and does both.
// Usage: history_benchmark ARCHIVE

#include "archive/history.h"
#include "window/history_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>

using tolvrin::HistoryWindow;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: history_benchmark ARCHIVE\n");
        return 2;
    }
    const std::string location = argv[1];
    const std::string satellite = "CAS-4A (BJ1SK)";
    std::int64_t firstMs = 0, lastMs = 0;
    {
        tolvrin::archive::Archive archive(location);
        std::optional<tolvrin::archive::TimeRange> range;
        if (const std::string failed = tolvrin::archive::FrameTimes(archive, satellite, range);
            !failed.empty() || !range) {
            std::fprintf(stderr, "history_benchmark: %s\n", failed.empty() ? "no frame of CAS-4A" : failed.c_str());
            return 2;
        }
        firstMs = range->FirstMs;
        lastMs = range->LastMs;
    }
    constexpr std::int64_t Year = 365LL * 86'400'000;
    const auto draw = [](HistoryWindow& window) { window.Plot()->grab(); };
    const auto report = [](const char* what, const QElapsedTimer& clock, const HistoryWindow& window) {
        std::size_t spans = 0;
        for (const auto& lane : window.Plot()->Lanes()) spans += lane.Series.Spans.size();
        std::printf("%-44s %7.1f ms  (%zu spans drawn)\n", what, static_cast<double>(clock.nsecsElapsed()) / 1e6,
                    spans);
    };

    QElapsedTimer clock;
    clock.start();
    HistoryWindow window(location);
    window.SetClock([lastMs] { return lastMs; });
    window.resize(1600, 900);
    window.show();
    window.Refresh();  // the default: the last 24 hours of the clock set
    draw(window);
    report("open, last 24 hours of 2 channels", clock, window);

    const struct {
        const char* Name;
        std::int64_t From;
        std::vector<int> Channels;
    } runs[] = {
        {"a year of 1 channel", lastMs - Year, {1}},
        {"a year of 4 channels", lastMs - Year, {1, 2, 6, 7}},
        {"everything of 4 channels", firstMs, {1, 2, 6, 7}},
        {"a year of another channel", lastMs - Year, {2}},
    };
    for (const auto& run : runs) {
        clock.restart();
        window.ShowPeriod(run.From, lastMs, run.Channels);
        draw(window);
        report(run.Name, clock, window);
    }
    // Zoom in by the wheel's steps: each asks the archive for the new view.
    clock.restart();
    for (int i = 0; i < 10; ++i) {
        const std::int64_t from = window.Plot()->ViewFromMs(), to = window.Plot()->ViewToMs();
        window.Plot()->SetView(from + (to - from) / 4, to - (to - from) / 4);
        emit window.Plot()->ViewChanged(window.Plot()->ViewFromMs(), window.Plot()->ViewToMs());
        draw(window);
    }
    std::printf("%-44s %7.1f ms each\n", "zoom step (4 channels, year to minutes)",
                static_cast<double>(clock.nsecsElapsed()) / 1e6 / 10);
    return 0;
}
