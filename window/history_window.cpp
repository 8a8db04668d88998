/*
 * Shows a satellite's archived readings over a chosen period as a plot and a table of figures, and
 * writes them out as data, a picture or text. Control runs one way: a choice of satellite or
 * period leads to ChoosePeriod, which settles period_ and then has ReadFigures fill the table and
 * ReadView fill the plot. Zooming and panning go to ReadView alone, so the table and the export
 * keep to period_ while the plot shows a part of it. Setting a control from code raises the same
 * signals as the operator does; filling_ is held true meanwhile so that no read starts halfway.
 */
#include "window/history_window.h"

#include "decoder/number_text.h"
#include "formats/period_export.h"
#include "look/look.h"
#include "time/utc_time.h"
#include "window/history_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tolvrin {
namespace {

// Times are milliseconds since 1970 in UTC throughout; a day is 24 * 3,600,000 = 86,400,000 of
// them.
constexpr std::int64_t HourMs = 3'600'000;
constexpr std::int64_t DayMs = 24 * HourMs;
// Shown first: the supply voltage and current.
constexpr int FirstChannels[] = {1, 2};

// The length is passed along because a string_view need not end in a null character.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Uses the decimal sign of the operator's locale, as Mean does, so that the columns of the table
// agree.
QString Number(double v) { return Text(NumberToText(v, QLocale().decimalPoint().toStdString())); }

// A mean to one decimal finer than the channel's readings: 290.1 mA, 7.654 V,
// not 290.134328358209.
QString Mean(double v, const Channel& channel)
{
    // Counts the tens in the divisor: 1 gives 0, 10 gives 1 and 1000 gives 3, while 25 gives 0
    // because it is no multiple of ten. The extra decimal is added when the text is made, so a
    // divisor of 1 shows 290.1.
    int decimals = 0;
    for (double d = channel.Scale.Divisor; d >= 10 && std::fmod(d, 10) == 0; d /= 10) ++decimals;
    // The display rule overrides the divisor, so such a channel's mean has three decimals.
    if (channel.Display == DisplayRule::TwoDecimals) decimals = 2;
    // QString::number writes a point whatever the locale, hence the replacement.
    return QString::number(v, 'f', decimals + 1).replace(QLatin1Char('.'), QLocale().decimalPoint());
}

}  // namespace

// The clock is a callable member rather than a direct call, and ChoosePeriod takes the present
// from it.
HistoryWindow::HistoryWindow(std::string location, QWidget* parent)
    : QWidget(parent, Qt::Window), now_([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    // The controls must exist before SetLocation, which reads the archive straight into them.
    BuildControls();
    SetLocation(std::move(location));
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);

    satellite_ = new QComboBox(this);
    satellite_->setObjectName(QStringLiteral("Satellite"));
    row->addWidget(new QLabel(QStringLiteral("Satellite:"), this));
    row->addWidget(satellite_);

    periodBox_ = new QComboBox(this);
    periodBox_->setObjectName(QStringLiteral("Period"));
    // The order of these texts must match the constants LastPass to FromTo, since ChoosePeriod
    // switches on the index of the box.
    periodBox_->addItems({QStringLiteral("Last pass"), QStringLiteral("24 hours"), QStringLiteral("7 days"),
                          QStringLiteral("30 days"), QStringLiteral("Everything"), QStringLiteral("From - to")});
    periodBox_->setCurrentIndex(Day);
    row->addWidget(new QLabel(QStringLiteral("Period:"), this));
    row->addWidget(periodBox_);

    const auto timeEdit = [this](const QString& name) {
        auto* edit = new QDateTimeEdit(this);
        edit->setObjectName(name);
        // The editors hold UTC, so their dateTime() converts to archive milliseconds without a
        // shift by the local zone.
        edit->setTimeSpec(Qt::UTC);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Typing is possible only under "From - to"; for the other periods the editors just
        // display what ChoosePeriod worked out.
        edit->setEnabled(false);
        return edit;
    };
    from_ = timeEdit(QStringLiteral("From"));
    to_ = timeEdit(QStringLiteral("To"));
    row->addWidget(from_);
    row->addWidget(new QLabel(QStringLiteral("to"), this));
    row->addWidget(to_);
    row->addWidget(new QLabel(QStringLiteral("UTC"), this));
    row->addStretch();
    // Frames stored since the window opened are read on request (F5).
    refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
    refresh_->setShortcut(QKeySequence::Refresh);
    refresh_->setToolTip(QStringLiteral("Read the archive again (F5)"));
    row->addWidget(refresh_);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter, 1);
    channels_ = new QListWidget(splitter);
    channels_->setObjectName(QStringLiteral("Channels"));
    // One row for each entry of Channels, in the same order: ChosenChannels returns row numbers
    // and ReadFigures uses them as indexes into Channels. Sorting or filtering this list would
    // break that.
    for (const Channel& channel : Channels) {
        auto* item = new QListWidgetItem(Text(channel.Name), channels_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(std::find(std::begin(FirstChannels), std::end(FirstChannels), channel.Index) !=
                                    std::end(FirstChannels)
                                ? Qt::Checked
                                : Qt::Unchecked);
    }
    channels_->setToolTip(QStringLiteral("Tick the channels to plot (Space ticks the current one)"));
    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    plot_ = new HistoryPlot(right);
    plot_->setObjectName(QStringLiteral("Plot"));
    rightLayout->addWidget(plot_, 1);
    hover_ = new QLabel(right);
    hover_->setObjectName(QStringLiteral("Hover"));
    hover_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for two lines is kept from the start, because ShowHover adds the raw frame as a second
    // line and the plot above should not change height under the pointer.
    hover_->setMinimumHeight(hover_->fontMetrics().height() * 2);
    // A long text wraps within the plot's width: as one line it would widen the
    // plot's side and squeeze the channel list (and move the plot under a drag).
    hover_->setWordWrap(true);
    // With the width ignored, the label takes what the splitter gives it and asks for nothing
    // itself.
    hover_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    rightLayout->addWidget(hover_);
    table_ = new QTableWidget(0, 8, right);
    table_->setObjectName(QStringLiteral("Figures"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Unit"), QStringLiteral("Latest"),
                                       QStringLiteral("When (UTC)"), QStringLiteral("Minimum"),
                                       QStringLiteral("Maximum"), QStringLiteral("Mean"), QStringLiteral("Values")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setMaximumHeight(180);
    rightLayout->addWidget(table_);
    // The plot's side takes the extra width when the window grows; the channel list keeps its own.
    splitter->setStretchFactor(1, 1);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("HistoryStatus"));
    status_->setWordWrap(true);
    buttons->addWidget(status_, 1);
    export_ = new QPushButton(QStringLiteral("Export period..."), this);
    savePlot_ = new QPushButton(QStringLiteral("Save plot..."), this);
    copy_ = new QPushButton(QStringLiteral("Copy table"), this);
    buttons->addWidget(export_);
    buttons->addWidget(savePlot_);
    buttons->addWidget(copy_);
    ResizeWithinScreen(*this, QSize(1100, 720));

    // The connections come last, so filling the boxes and ticking the first channels above starts
    // no read while archive_ is still empty.
    connect(satellite_, &QComboBox::currentIndexChanged, this, [this] {
        if (!filling_) ChoosePeriod();
    });
    // The editors are switched even while filling_ is set, so that ShowPeriod leaves them enabled
    // too; only the read is held back.
    connect(periodBox_, &QComboBox::currentIndexChanged, this, [this] {
        from_->setEnabled(periodBox_->currentIndex() == FromTo);
        to_->setEnabled(periodBox_->currentIndex() == FromTo);
        if (!filling_) ChoosePeriod();
    });
    for (QDateTimeEdit* edit : {from_, to_}) {
        // ChoosePeriod writes into these editors itself; without the test each of its writes would
        // call it again.
        connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] {
            if (!filling_ && periodBox_->currentIndex() == FromTo) ChoosePeriod();
        });
    }
    // A tick changes which channels are shown, not the time, so the plot is read again for its
    // present view and a zoom survives.
    connect(channels_, &QListWidget::itemChanged, this, [this] {
        if (filling_) return;
        ReadFigures();
        ReadView(plot_->ViewFromMs(), plot_->ViewToMs());
    });
    connect(plot_, &HistoryPlot::ViewChanged, this, &HistoryWindow::ReadView);
    connect(plot_, &HistoryPlot::Hovered, this, &HistoryWindow::ShowHover);
    connect(export_, &QPushButton::clicked, this, &HistoryWindow::ExportClicked);
    connect(savePlot_, &QPushButton::clicked, this, &HistoryWindow::SavePlotClicked);
    connect(copy_, &QPushButton::clicked, this, &HistoryWindow::CopyTable);
    connect(refresh_, &QPushButton::clicked, this, &HistoryWindow::Refresh);
}

// Replaces the archive in use and reads everything from the new one. It is opened for reading
// only, as this window stores nothing. The satellite chosen before stays chosen if the new archive
// has one of that name.
void HistoryWindow::SetLocation(std::string location)
{
    location_ = std::move(location);
    archive::Options reading;
    reading.ReadingOnly = true;
    archive_ = std::make_unique<archive::Archive>(location_, reading);
    setWindowTitle(QStringLiteral("History - %1").arg(QString::fromStdString(archive_->ShownLocation())));
    Refresh();
}

void HistoryWindow::ShowProblem(const QString& text) { status_->setText(text); }

// The satellites come first because ChoosePeriod works from the text of that box. With no
// satellite, ChoosePeriod returns without touching the status line, so the message from
// ReadSatellites stays readable.
void HistoryWindow::Refresh()
{
    ReadSatellites();
    ChoosePeriod();
}

// Shows a period given by the caller for the satellite already chosen. The channels are row
// numbers of the list, and a row not named is unticked. All controls are set under filling_, so
// the archive is read once at the end and not after each tick.
void HistoryWindow::ShowPeriod(std::int64_t fromMs, std::int64_t toMs, const std::vector<int>& channels)
{
    filling_ = true;
    for (int i = 0; i < channels_->count(); ++i) {
        const bool chosen = std::find(channels.begin(), channels.end(), i) != channels.end();
        channels_->item(i)->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
    periodBox_->setCurrentIndex(FromTo);
    from_->setDateTime(QDateTime::fromMSecsSinceEpoch(fromMs, QTimeZone::utc()));
    to_->setDateTime(QDateTime::fromMSecsSinceEpoch(toMs, QTimeZone::utc()));
    filling_ = false;
    ChoosePeriod();
}

void HistoryWindow::ReadSatellites()
{
    std::vector<std::string> names;
    // A failed read leaves the list of satellites as it was.
    if (const std::string failed = archive::ListSatellites(*archive_, names); !failed.empty()) {
        ShowProblem(QString::fromStdString(failed));
        return;
    }
    filling_ = true;
    // The choice is remembered by name, since its position may shift when a satellite is added. If
    // the name is gone, the first entry stands, which Qt selects when items are added to an empty
    // box.
    const QString chosen = satellite_->currentText();
    satellite_->clear();
    for (const std::string& name : names) satellite_->addItem(QString::fromStdString(name));
    if (const int at = satellite_->findText(chosen); at >= 0) satellite_->setCurrentIndex(at);
    filling_ = false;
    status_->setText(
        names.empty()
            ? QStringLiteral("Archive %1 holds no frame yet.").arg(QString::fromStdString(archive_->ShownLocation()))
            : QString());
}

std::vector<int> HistoryWindow::ChosenChannels() const
{
    std::vector<int> chosen;
    for (int i = 0; i < channels_->count(); ++i) {
        if (channels_->item(i)->checkState() == Qt::Checked) chosen.push_back(i);
    }
    return chosen;
}

// Turns the controls into period_ and shows it. The old period is dropped first, so both ends stay
// unset until the chosen case fills them.
void HistoryWindow::ChoosePeriod()
{
    period_ = {};
    period_.Satellite = satellite_->currentText().toStdString();
    // An empty box means there is nothing to ask for; the plot and the table are cleared so that
    // they show no satellite that is gone.
    if (period_.Satellite.empty()) {
        plot_->SetLanes({});
        table_->setRowCount(0);
        return;
    }
    // The clock is read once, so both ends of a period are measured from the same moment.
    const std::int64_t now = now_();
    std::string failed;
    switch (periodBox_->currentIndex()) {
    case LastPass: {
        std::optional<archive::TimeRange> pass;
        failed = archive::LastPass(*archive_, period_.Satellite, pass);
        // No pass leaves both ends unset, which is dealt with after the switch.
        if (pass) {
            // A little room either side, so that the first and last frames show.
            const std::int64_t room = std::max<std::int64_t>(60'000, (pass->LastMs - pass->FirstMs) / 20);
            // The room is a twentieth of the pass, but at least a minute: a pass of 10 minutes
            // gets 60 s on each side rather than 30 s, one of 40 minutes gets 120 s. A pass of a
            // single frame thus still spans two minutes.
            period_.FromMs = pass->FirstMs - room;
            period_.ToMs = pass->LastMs + room;
        }
        break;
    }
    case Day:
        period_.FromMs = now - DayMs, period_.ToMs = now;
        break;
    case Week:
        period_.FromMs = now - 7 * DayMs, period_.ToMs = now;
        break;
    case Month:
        period_.FromMs = now - 30 * DayMs, period_.ToMs = now;
        break;
    case Everything: {
        std::optional<archive::TimeRange> range;
        failed = archive::FrameTimes(*archive_, period_.Satellite, range);
        if (range) period_.FromMs = range->FirstMs, period_.ToMs = range->LastMs;
        break;
    }
    // This is "From - to": the editors are the source here, while in the other cases they are only
    // written to.
    default:
        period_.FromMs = from_->dateTime().toMSecsSinceEpoch();
        period_.ToMs = to_->dateTime().toMSecsSinceEpoch();
        break;
    }
    // After a failed lookup the plot and the table keep their former contents beside the message.
    if (!failed.empty()) {
        ShowProblem(QString::fromStdString(failed));
        return;
    }
    // A satellite without a pass or a frame gets an empty period at the present moment. From here
    // on both ends are set and may be dereferenced.
    if (!period_.FromMs || !period_.ToMs) {
        period_.FromMs = period_.ToMs = now;
    }
    // Equal ends are let through; only a reversed period is refused.
    if (*period_.FromMs > *period_.ToMs) {
        ShowProblem(QStringLiteral("The period ends before it begins."));
        plot_->SetLanes({});
        table_->setRowCount(0);
        return;
    }
    // The period worked out is copied into the editors, so switching to "From - to" starts from
    // what was just shown.
    if (periodBox_->currentIndex() != FromTo) {
        filling_ = true;
        from_->setDateTime(QDateTime::fromMSecsSinceEpoch(*period_.FromMs, QTimeZone::utc()));
        to_->setDateTime(QDateTime::fromMSecsSinceEpoch(*period_.ToMs, QTimeZone::utc()));
        filling_ = false;
    }
    from_->setToolTip(LocalTimeTip(*period_.FromMs));
    to_->setToolTip(LocalTimeTip(*period_.ToMs));
    plot_->SetPeriod(*period_.FromMs, *period_.ToMs);
    // The figures go first because they write the frame count to the status line; ReadView writes
    // there only when it fails, so its message is not overwritten.
    ReadFigures();
    ReadView(*period_.FromMs, *period_.ToMs);
}

// Fills the table for the whole of period_, whatever part the plot shows. The rows are cleared
// before the read, so after a failure the table is empty rather than out of date.
void HistoryWindow::ReadFigures()
{
    const std::vector<int> chosen = ChosenChannels();
    table_->setRowCount(0);
    if (period_.Satellite.empty() || !period_.FromMs) return;
    archive::PeriodFigures figures;
    if (const std::string failed = archive::ChannelStatistics(*archive_, period_, figures); !failed.empty()) {
        ShowProblem(QString::fromStdString(failed));
        return;
    }
    table_->setRowCount(static_cast<int>(chosen.size()));
    int row = 0;
    // The statistics cover the channels by index, and only the ticked ones get a row, in the order
    // of the list.
    for (const int channel : chosen) {
        const Channel& c = Channels[static_cast<std::size_t>(channel)];
        const archive::ChannelFigures& f = figures.Channels[static_cast<std::size_t>(channel)];
        // The table takes ownership of the item in setItem.
        const auto put = [&](int column, const QString& text, const QString& tip = {}) {
            auto* item = new QTableWidgetItem(text);
            if (!tip.isEmpty()) item->setToolTip(tip);
            table_->setItem(row, column, item);
        };
        put(0, Text(c.Name));
        put(1, Text(c.Unit).trimmed());
        // Without a value there is no latest, minimum, maximum or mean, so columns 2 to 6 get a
        // dash; the count in column 7 still says 0.
        if (f.Count == 0) {
            for (int column = 2; column < 7; ++column) put(column, QStringLiteral("-"));
        } else {
            put(2, Number(f.Latest));
            put(3, UtcText(f.LatestMs), LocalTimeTip(f.LatestMs));
            put(4, Number(f.Min));
            put(5, Number(f.Max));
            put(6, Mean(f.Mean(), c));
        }
        put(7, QString::number(f.Count));
        ++row;
    }
    // The three texts go in with a single arg call, so a percent sign in a satellite's name is not
    // taken for a placeholder.
    status_->setText(
        QStringLiteral("%1 frames of %2 from %3 to %4")
            .arg(figures.Frames)
            .arg(QString::fromStdString(period_.Satellite), UtcText(*period_.FromMs), UtcText(*period_.ToMs)));
}

// Reads the ticked channels for the given span and hands them to the plot. It also answers the
// plot's own zoom and pan, and leaves period_ alone. The read runs in the window's thread, so the
// plot waits for it.
void HistoryWindow::ReadView(std::int64_t fromMs, std::int64_t toMs)
{
    if (period_.Satellite.empty()) return;
    const std::vector<int> chosen = ChosenChannels();
    archive::Period view{fromMs, toMs, period_.Satellite};
    std::vector<archive::ChannelSeries> series;
    // The number of columns limits the detail asked for: a view of many days comes back reduced to
    // what the plot's width can show.
    if (const std::string failed = archive::ReducePeriod(*archive_, view, chosen, plot_->PlotColumns(), series);
        !failed.empty()) {
        ShowProblem(QString::fromStdString(failed));
        return;
    }
    std::vector<HistoryPlot::Lane> lanes;
    for (archive::ChannelSeries& s : series) {
        // Name and unit are looked up by the channel the series carries, not by its place in the
        // result, and before the series is moved into the lane.
        const Channel& c = Channels[static_cast<std::size_t>(s.Channel)];
        lanes.push_back({Text(c.Name), Text(c.Unit), std::move(s)});
    }
    // View and lanes change only after a successful read, so the time axis and the data drawn
    // belong together.
    plot_->SetView(fromMs, toMs);
    plot_->SetLanes(std::move(lanes));
}

// Resizing before the window is visible reads nothing, which spares a query for each step of the
// first layout.
void HistoryWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The columns follow the plot's width.
    if (isVisible()) ReadView(plot_->ViewFromMs(), plot_->ViewToMs());
}

// A single frame is named as it is; a column of many, by the frame behind its
// peak nearer the pointer (its maximum or its minimum).
void HistoryWindow::ShowHover(std::int64_t ms, int lane, double value)
{
    // The plot sends lane -1 when the pointer leaves it; the upper bound guards the index into the
    // lanes now held.
    if (lane < 0 || lane >= static_cast<int>(plot_->Lanes().size())) {
        hover_->clear();
        hover_->setToolTip({});
        return;
    }
    const HistoryPlot::Lane& shown = plot_->Lanes()[static_cast<std::size_t>(lane)];
    const archive::PlotSpan* span = plot_->SpanNear(lane, ms);
    const QString unit = shown.Unit.trimmed().isEmpty() ? QString() : QLatin1Char(' ') + shown.Unit.trimmed();
    if (!span) {
        hover_->setText(UtcText(ms) + QStringLiteral("   ") + shown.Name + QStringLiteral(": no value here"));
        hover_->setToolTip(LocalTimeTip(ms));
        return;
    }
    std::optional<archive::NearFrame> frame;
    // With a column from 7.1 to 7.9 and the pointer at 7.6, the distances are 0.3 and 0.5, so the
    // maximum's frame is sought. A tie goes to the maximum.
    const bool highest = std::abs(value - span->Max) <= std::abs(value - span->Min);
    // The plot holds only the reduced spans, so the frame behind one has to be fetched from the
    // archive at each hover.
    const std::string failed = archive::PeakFrame(*archive_, period_.Satellite, shown.Series.Channel, span->StartMs,
                                                  span->EndMs, highest, frame);
    if (!failed.empty()) {
        hover_->setText(QString::fromStdString(failed));
        return;
    }
    QString text;
    // With one value the minimum and maximum are the same, so either names it. A column whose
    // frame was not found is also shown this way, by its maximum and, for want of an exact time,
    // its start.
    if (span->Count == 1 || !frame) {
        text = UtcText(frame ? frame->ReceivedMs : span->StartMs, true) + QStringLiteral("   ") + shown.Name +
               QStringLiteral(": ") + Number(span->Max) + unit;
    } else {
        // The value comes from the frame itself, so it belongs to the time and the raw line shown
        // with it. The arg calls apply to the last literal alone, and leave the lane's name and
        // unit untouched.
        text = UtcText(frame->ReceivedMs, true) + QStringLiteral("   ") + shown.Name + QStringLiteral(": ") +
               Number(frame->Record.Values[static_cast<std::size_t>(shown.Series.Channel)]) + unit +
               QStringLiteral("   (%1 to %2 over %3 values from %4 to %5)")
                   .arg(Number(span->Min), Number(span->Max))
                   .arg(span->Count)
                   .arg(UtcText(span->StartMs), UtcText(span->EndMs));
    }
    if (frame) text += QStringLiteral("\nframe: ") + Text(frame->Record.RawLine);
    hover_->setText(text);
    hover_->setToolTip(LocalTimeTip(frame ? frame->ReceivedMs : span->StartMs));
}

// Writes the whole of period_, not the zoomed view, and passes on no choice of channels. Returns
// an empty text on success, else what to tell the operator.
QString HistoryWindow::ExportPeriod(const QString& path, bool jsonLines)
{
    if (!archive_ || period_.Satellite.empty() || !period_.FromMs)
        return QStringLiteral("There is no period to export.");
    // encodeName gives the file name in the form the system's own calls expect, and binary mode
    // keeps line ends as the exporter writes them.
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (file == nullptr)
        return QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    formats::OutputSink out(file);
    std::int64_t frames = 0;
    const std::string failed = formats::ExportPeriod(
        *archive_, period_, jsonLines ? formats::OutputFormat::Jsonl : formats::OutputFormat::Csv, out, frames);
    // A failed write is the sink's; closing may still find the disk full.
    const bool closed = std::fclose(file) == 0;
    // The sink's error comes first, as the earlier one; errno is consulted only when the writes
    // went well and closing failed.
    const int writeError = out.Failed() ? out.Error() : closed ? 0 : errno;
    // A fault of the archive is reported ahead of one of the file.
    if (!failed.empty()) return QString::fromStdString(failed);
    if (writeError != 0)
        return QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(writeError)));
    return {};
}

// What a saved picture shows, for whoever opens the file later: the satellite,
// the channels and the period.
QString HistoryWindow::PlotDescription() const
{
    QStringList channels;
    for (const int channel : ChosenChannels()) channels << Text(Channels[static_cast<std::size_t>(channel)].Name);
    const QString from = period_.FromMs ? UtcText(*period_.FromMs) : QStringLiteral("the first frame");
    const QString to = period_.ToMs ? UtcText(*period_.ToMs) : QStringLiteral("the last frame");
    return QStringLiteral("%1: %2, from %3 to %4")
        .arg(QString::fromStdString(period_.Satellite), channels.join(QStringLiteral(", ")), from, to);
}

// The suffix alone decides the format: "pass.SVG" becomes a drawing, while any other name, even
// one without a suffix, gets a PNG. Both are drawn by the plot's Render at its size on screen.
// Returns an empty text on success.
QString HistoryWindow::SavePlot(const QString& path)
{
    const QSize size = plot_->size();
    if (QFileInfo(path).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0) {
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(size);
        // A view box equal to the size makes one unit of the painter one pixel of the drawing.
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(windowTitle());
        svg.setDescription(PlotDescription());
        QPainter painter;
        if (!painter.begin(&svg)) return QStringLiteral("Cannot write %1").arg(path);
        plot_->Render(painter, size);
        // Ending the painter finishes the document, so the file can be judged only after this.
        painter.end();
        // Drawing reports no write error here, so a missing or empty file is taken as the sign of
        // one.
        if (!QFileInfo(path).exists() || QFileInfo(path).size() == 0)
            return QStringLiteral("Cannot write %1").arg(path);
        return {};
    }
    // A new QImage holds undefined pixels, so Render has to paint the whole area, background
    // included.
    QImage image(size, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image is labelled and saved.
        QPainter painter(&image);
        plot_->Render(painter, size);
    }
    image.setText(QStringLiteral("Title"), windowTitle());
    image.setText(QStringLiteral("Description"), PlotDescription());
    // The format is named outright, so the suffix of the path does not change it.
    if (!image.save(path, "PNG")) return QStringLiteral("Cannot write %1").arg(path);
    return {};
}

// Gives the table as a spreadsheet pastes it: tabs between cells, a line end after each row, the
// headings first. An empty table still gives the heading line.
QString HistoryWindow::TableText() const
{
    QStringList lines;
    QStringList header;
    for (int c = 0; c < table_->columnCount(); ++c) header << table_->horizontalHeaderItem(c)->text();
    lines << header.join(QLatin1Char('\t'));
    for (int r = 0; r < table_->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table_->columnCount(); ++c) {
            const QTableWidgetItem* item = table_->item(r, c);
            // A cell never set has no item; an empty text in its place keeps the later columns
            // aligned.
            cells << (item ? item->text() : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void HistoryWindow::CopyTable()
{
    QApplication::clipboard()->setText(TableText());
    status_->setText(QStringLiteral("The table is copied."));
}

void HistoryWindow::ExportClicked()
{
    QString filter;
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export period"), QString(),
                                                      QStringLiteral("CSV (*.csv);;JSON Lines (*.jsonl)"), &filter);
    // An empty path means the dialog was cancelled, and the status line stays as it is.
    if (path.isEmpty()) return;
    // Either sign is enough for JSON Lines: "week" saved under the JSON filter, or "week.jsonl"
    // under the CSV one. Everything else is written as CSV.
    const bool jsonLines = filter.startsWith(QStringLiteral("JSON")) || path.endsWith(QStringLiteral(".jsonl"));
    const QString failed = ExportPeriod(path, jsonLines);
    status_->setText(failed.isEmpty() ? QStringLiteral("%1 written.").arg(path) : failed);
}

void HistoryWindow::SavePlotClicked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save plot"), QString(),
                                                      QStringLiteral("PNG picture (*.png);;SVG drawing (*.svg)"));
    if (path.isEmpty()) return;
    // Only the path is handed on, and SavePlot takes the format from its suffix.
    const QString failed = SavePlot(path);
    status_->setText(failed.isEmpty() ? QStringLiteral("%1 saved.").arg(path) : failed);
}

}  // namespace tolvrin
