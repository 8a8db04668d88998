/*
 * Draws stacked lanes of channel values against UTC time and turns wheel, mouse and key input into
 * a new view. Zoom, Pan, the band drag and Home all end in MoveView, which sets the view and emits
 * ViewChanged so that the owner can read data for it and hand it back through SetLanes. SetView
 * and SetLanes only store and repaint, so the owner can call them in answer to ViewChanged without
 * starting a loop. Render leaves the value scale of each lane in scales_, and YOf and the hover
 * value read it back, so both speak of the plot as last drawn.
 */
#include "window/history_plot.h"

#include "decoder/number_text.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvrin {
namespace {

// The left margin holds the value labels. The bottom one holds two rows of text, the tick labels
// from 2 pixels below the area and the corner note from 15, each 14 high, which ends at 29 of the
// 30.
constexpr double LeftMargin = 70, RightMargin = 12, TopMargin = 6, BottomMargin = 30, LaneGap = 8;
// Enforced in MoveView alone; SetPeriod and SetView accept views down to 1 ms.
constexpr std::int64_t SmallestViewMs = 10'000;

// Taken by lane number modulo six, so a seventh lane has the colour of the first.
const std::array<QColor, 6> LaneColours{QColor(0x1f, 0x5f, 0xa8), QColor(0xc0, 0x39, 0x2b), QColor(0x27, 0x8e, 0x4b),
                                        QColor(0x8e, 0x44, 0xad), QColor(0xd3, 0x7a, 0x00), QColor(0x16, 0x7f, 0x85)};

// A tick step for the time axis and how its labels are written.
struct TimeStep {
    std::int64_t Ms;
    const char* Format;
};
// Must stay in rising order, because TimeAxisFor takes the first step that fits. The LL suffix is
// needed from 30 days on: 30 * 86,400,000 is 2,592,000,000, more than a 32-bit int holds.
constexpr TimeStep Steps[] = {
    {1'000, "HH:mm:ss"},
    {5'000, "HH:mm:ss"},
    {15'000, "HH:mm:ss"},
    {60'000, "HH:mm"},
    {300'000, "HH:mm"},
    {900'000, "HH:mm"},
    {3'600'000, "HH:mm"},
    {3 * 3'600'000, "MM-dd HH:mm"},
    {6 * 3'600'000, "MM-dd HH:mm"},
    {12 * 3'600'000, "MM-dd HH:mm"},
    {86'400'000, "yyyy-MM-dd"},
    {2 * 86'400'000LL, "yyyy-MM-dd"},
    {7 * 86'400'000LL, "yyyy-MM-dd"},
    {14 * 86'400'000LL, "yyyy-MM-dd"},
    {30 * 86'400'000LL, "yyyy-MM-dd"},
    {91 * 86'400'000LL, "yyyy-MM"},
    {365 * 86'400'000LL, "yyyy"},
    {5 * 365 * 86'400'000LL, "yyyy"},
};

QString ValueText(double v) { return QString::fromStdString(NumberToText(v)); }

}  // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends mouse moves only while a button is held, and Hovered would not
    // follow a free pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(300, 160);
    // Render fills the whole widget with white first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Resets the view to the whole period, which drops any zoom. It asks for no repaint; SetView and
// SetLanes do.
void HistoryPlot::SetPeriod(std::int64_t fromMs, std::int64_t toMs)
{
    periodFrom_ = fromMs;
    // At least 1 ms long, since the view's length is a divisor in XOf and Render. A period with
    // equal ends is therefore accepted.
    periodTo_ = std::max(toMs, fromMs + 1);
    viewFrom_ = periodFrom_;
    viewTo_ = periodTo_;
}

// Emits nothing, unlike MoveView: the caller is expected to bring the data for this view itself.
void HistoryPlot::SetView(std::int64_t fromMs, std::int64_t toMs)
{
    viewFrom_ = fromMs;
    viewTo_ = std::max(toMs, fromMs + 1);
    update();
}

void HistoryPlot::SetLanes(std::vector<Lane> lanes)
{
    lanes_ = std::move(lanes);
    update();
}

// Takes the size as an argument so that Render can lay out a picture of another size than the
// widget. Width and height stay at 1 or more, however small the widget, because both are divided
// by.
QRectF HistoryPlot::PlotArea(const QSize& size) const
{
    return QRectF(LeftMargin, TopMargin, std::max(1.0, size.width() - LeftMargin - RightMargin),
                  std::max(1.0, size.height() - TopMargin - BottomMargin));
}

int HistoryPlot::PlotColumns() const { return std::max(1, static_cast<int>(PlotArea(size()).width())); }

// The inverse of XOf, for the widget's present size. In a widget 900 wide the area is 900 - 70 -
// 12 = 818 wide, so x = 479 gives the share 409 / 818 = 0.5, the middle of the view. An x in the
// margins gives a time outside the view.
std::int64_t HistoryPlot::TimeAt(double x) const
{
    const QRectF area = PlotArea(size());
    const double share = (x - area.left()) / area.width();
    return viewFrom_ + static_cast<std::int64_t>(std::llround(share * static_cast<double>(viewTo_ - viewFrom_)));
}

double HistoryPlot::XOf(std::int64_t ms) const
{
    const QRectF area = PlotArea(size());
    return area.left() + static_cast<double>(ms - viewFrom_) / static_cast<double>(viewTo_ - viewFrom_) * area.width();
}

double HistoryPlot::YOf(int lane, double value) const
{
    // Before the first drawing with lanes there is no scale yet, and the answer is 0.
    if (lane < 0 || lane >= static_cast<int>(scales_.size())) return 0;
    const Scale& scale = scales_[static_cast<std::size_t>(lane)];
    return scale.Bottom - (value - scale.Low) * scale.PerUnit;
}

int HistoryPlot::LaneAt(double y) const
{
    if (lanes_.empty()) return -1;
    const QRectF area = PlotArea(size());
    if (y < area.top() || y > area.bottom()) return -1;
    const double height = area.height() / static_cast<double>(lanes_.size());
    // The lanes share the height equally here, the gaps between them included. On the bottom edge
    // itself the division gives the lane count, which the minimum brings back to the last lane.
    return std::min(static_cast<int>(lanes_.size()) - 1, static_cast<int>((y - area.top()) / height));
}

// Needs the spans in order of EndMs for the binary search. Just two can be nearest: the first that
// ends at or after the time, and the one before it. The pointer leads into lanes_ and is dead
// after the next SetLanes.
const archive::PlotSpan* HistoryPlot::SpanNear(int lane, std::int64_t ms) const
{
    if (lane < 0 || lane >= static_cast<int>(lanes_.size())) return nullptr;
    const auto& spans = lanes_[static_cast<std::size_t>(lane)].Series.Spans;
    const auto after = std::lower_bound(spans.begin(), spans.end(), ms,
                                        [](const archive::PlotSpan& s, std::int64_t t) { return s.EndMs < t; });
    // Four pixel columns as milliseconds: a view of 818 s over 818 columns has 1,000 ms per column
    // and so reaches 4,000 ms.
    const double reach = 4.0 * static_cast<double>(viewTo_ - viewFrom_) / PlotColumns();
    const archive::PlotSpan* best = nullptr;
    double bestDistance = reach;
    const auto consider = [&](const archive::PlotSpan& s) {
        // Zero inside the span, otherwise the distance to its nearer end.
        const double d = ms < s.StartMs ? static_cast<double>(s.StartMs - ms)
                         : ms > s.EndMs ? static_cast<double>(ms - s.EndMs)
                                        : 0.0;
        if (d <= bestDistance) {
            bestDistance = d;
            best = &s;
        }
    };
    if (after != spans.end()) consider(*after);
    if (after != spans.begin()) consider(*std::prev(after));
    return best;
}

void HistoryPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Render(painter, size());
    // The band is drawn here and not in Render, so it stays out of saved pictures.
    if (drag_ == Drag::Band) {
        const QRectF area = PlotArea(size());
        const QRectF band(QPointF(std::min(dragStartX_, dragX_), area.top()),
                          QPointF(std::max(dragStartX_, dragX_), area.bottom()));
        painter.fillRect(band, QColor(0x1f, 0x5f, 0xa8, 40));
        painter.setPen(QColor(0x1f, 0x5f, 0xa8));
        painter.drawRect(band);
    }
}

// Picks the smallest step whose tick count fits the width. With labels 120 wide, 818 pixels allow
// 6.8 ticks: a view of 24 hours would need 8 at three hours but 4 at six, so six hours is taken.
HistoryPlot::TimeAxis HistoryPlot::TimeAxisFor(double width, const QFontMetricsF& metrics) const
{
    // Steps chosen so that labels do not meet.
    TimeAxis axis;
    axis.LabelWidth = metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00")) + 16;
    const double span = static_cast<double>(viewTo_ - viewFrom_);
    const double maxTicks = std::max(2.0, width / axis.LabelWidth);
    // The largest step stands when none of them fits.
    const TimeStep* step = &Steps[std::size(Steps) - 1];
    for (const TimeStep& s : Steps) {
        if (span / static_cast<double>(s.Ms) <= maxTicks) {
            step = &s;
            break;
        }
    }
    const std::int64_t firstTick = archive::SpanStart(viewFrom_, step->Ms) + step->Ms;
    // The limit of 200 bounds the loop when even the largest step is short against the view.
    for (std::int64_t t = firstTick; t < viewTo_ && axis.Ticks.size() < 200; t += step->Ms) {
        axis.Ticks.push_back(t);
        axis.Labels << QDateTime::fromMSecsSinceEpoch(t, QTimeZone::utc()).toString(QString::fromLatin1(step->Format));
    }
    // Labels of times of day alone: the corner names the day, or the days.
    axis.Corner = QStringLiteral("UTC");
    // The test looks for the letter d, so labels of year and month, or of the year alone, also get
    // the full days in the corner.
    if (!QByteArray(step->Format).contains('d')) {
        const auto day = [](std::int64_t ms) {
            return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd"));
        };
        const QString first = day(viewFrom_), last = day(viewTo_);
        axis.Corner = (first == last ? first : first + QStringLiteral(" to ") + last) + QStringLiteral(" UTC");
    }
    return axis;
}

// Lays out by the given size, not the widget's, and so has its own x mapping in place of XOf. It
// is const but rewrites scales_: after a call with another size, YOf and the hover value would
// follow that picture until the next paint.
void HistoryPlot::Render(QPainter& painter, const QSize& size) const
{
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    const QRectF area = PlotArea(size);
    const double span = static_cast<double>(viewTo_ - viewFrom_);
    const auto x = [&](std::int64_t ms) {
        return area.left() + static_cast<double>(ms - viewFrom_) / span * area.width();
    };
    const QFontMetricsF metrics(painter.font());

    const TimeAxis axis = TimeAxisFor(area.width(), metrics);
    painter.setPen(QColor(0xdd, 0xdd, 0xdd));
    for (const std::int64_t t : axis.Ticks) painter.drawLine(QPointF(x(t), area.top()), QPointF(x(t), area.bottom()));
    painter.setPen(Qt::black);
    for (std::size_t i = 0; i < axis.Ticks.size(); ++i) {
        painter.drawText(QRectF(x(axis.Ticks[i]) - axis.LabelWidth / 2, area.bottom() + 2, axis.LabelWidth, 14),
                         Qt::AlignHCenter, axis.Labels[static_cast<qsizetype>(i)]);
    }
    painter.drawText(QRectF(area.left(), area.bottom() + 15, area.width(), 14), Qt::AlignRight, axis.Corner);

    if (lanes_.empty()) {
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No channel chosen, or no frame in this period"));
        return;
    }
    const double laneHeight = area.height() / static_cast<double>(lanes_.size());
    // Reset before drawing, so a lane without values keeps the default scale, whose PerUnit of 1
    // can be divided by.
    scales_.assign(lanes_.size(), Scale{});
    // Clips above and below only; the full width stays open for the value labels in the left
    // margin.
    painter.setClipRect(QRectF(0, area.top(), size.width(), area.height()));
    for (std::size_t l = 0; l < lanes_.size(); ++l) {
        const Lane& lane = lanes_[l];
        // Half the gap is taken from each side between two lanes. With an area 384 high from y = 6
        // and two lanes, the first box covers 6 to 194 and the second begins at 202, which leaves
        // 8 between them.
        const QRectF box(area.left(), area.top() + laneHeight * static_cast<double>(l) + (l > 0 ? LaneGap / 2 : 0),
                         area.width(), laneHeight - (l > 0 ? LaneGap / 2 : 0) - LaneGap / 2);
        painter.setPen(QColor(0x99, 0x99, 0x99));
        painter.drawRect(box);
        const QColor colour = LaneColours[l % LaneColours.size()];
        painter.setPen(colour);
        painter.drawText(
            box.adjusted(6, 2, -6, -2), Qt::AlignTop | Qt::AlignLeft,
            lane.Name + (lane.Unit.trimmed().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(lane.Unit.trimmed())));
        const auto& spans = lane.Series.Spans;
        if (spans.empty()) {
            painter.setPen(Qt::gray);
            painter.drawText(box, Qt::AlignCenter, QStringLiteral("no value in this view"));
            continue;
        }
        double low = spans.front().Min, high = spans.front().Max;
        for (const archive::PlotSpan& s : spans) {
            low = std::min(low, s.Min);
            high = std::max(high, s.Max);
        }
        // A flat series would make the range zero and the scale a division by zero. A constant 5
        // becomes 4 to 6, and with the padding below 3.84 to 6.16.
        if (high - low < 1e-9) {
            low -= 1;
            high += 1;
        }
        const double pad = (high - low) * 0.08;
        low -= pad;
        high += pad;
        // The 16 pixels at the top keep the curve clear of the lane's name.
        const QRectF inner = box.adjusted(0, 16, 0, -2);
        const auto y = [&](double v) { return inner.bottom() - (v - low) / (high - low) * inner.height(); };
        // The same mapping as y above, kept for YOf and mouseMoveEvent; the two must change
        // together.
        scales_[l] = {low, inner.bottom(), inner.height() / (high - low)};
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, inner.top() - 7, LeftMargin - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         ValueText(high - pad));
        painter.drawText(QRectF(0, inner.bottom() - 7, LeftMargin - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         ValueText(low + pad));

        painter.setRenderHint(QPainter::Antialiasing, lane.Series.EachFrame);
        QPen pen(colour);
        pen.setWidthF(lane.Series.EachFrame ? 1.5 : 1.0);
        painter.setPen(pen);
        QPainterPath path;
        const archive::PlotSpan* before = nullptr;
        for (const archive::PlotSpan& s : spans) {
            const double x0 = x(s.StartMs), x1 = std::max(x0, x(s.EndMs));
            const double middle = (s.Min + s.Max) / 2;
            // Only neighbours without a gap are joined; after a gap the path starts anew and
            // leaves the space empty.
            if (before && !archive::IsGap(*before, s)) {
                path.lineTo(x0, y(middle));
            } else {
                path.moveTo(x0, y(middle));
            }
            // Every peak of the column: its whole range is drawn.
            if (s.Max > s.Min || x1 > x0) {
                painter.drawLine(QPointF(x0, y(s.Min)), QPointF(x0, y(s.Max)));
                // The extra pixel of height keeps a column with equal minimum and maximum visible.
                if (x1 > x0) painter.fillRect(QRectF(x0, y(s.Max), x1 - x0, y(s.Min) - y(s.Max) + 1), colour);
                // The next joining line starts at the column's right end, not across the block
                // just filled.
                path.moveTo(x1, y(middle));
            }
            if (lane.Series.EachFrame) painter.drawEllipse(QPointF(x0, y(s.Min)), 2, 2);
            before = &s;
        }
        // The path is an open curve; with a brush set, Qt would fill it.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.setClipping(false);
}

// The way for every change of view the user makes. A range under 10 s, a reversed one too, is
// widened about its middle: 100,000 to 104,000 becomes 97,000 to 107,000. The ends are halved
// before adding so that the sum cannot overflow.
void HistoryPlot::MoveView(std::int64_t fromMs, std::int64_t toMs)
{
    if (toMs - fromMs < SmallestViewMs) {
        const std::int64_t middle = fromMs / 2 + toMs / 2;
        fromMs = middle - SmallestViewMs / 2;
        toMs = middle + SmallestViewMs / 2;
    }
    SetView(fromMs, toMs);
    emit ViewChanged(viewFrom_, viewTo_);
}

// Scales both sides about the time under aboutX, which so keeps its place. For a view of 0 to
// 100,000, a pointer at 25,000 and factor 0.8, the new view is 5,000 to 85,000, and 25,000 is
// still a quarter of the way in.
void HistoryPlot::Zoom(double factor, double aboutX)
{
    const std::int64_t about = TimeAt(aboutX);
    const double from = static_cast<double>(about) - static_cast<double>(about - viewFrom_) * factor;
    const double to = static_cast<double>(about) + static_cast<double>(viewTo_ - about) * factor;
    MoveView(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
}

// Positive pixels move the view to earlier times, so the curve follows a pointer that drags to the
// right.
void HistoryPlot::Pan(double pixels)
{
    const auto shift = static_cast<std::int64_t>(pixels / PlotArea(size()).width() *
                                                 static_cast<double>(viewTo_ - viewFrom_));
    MoveView(viewFrom_ - shift, viewTo_ - shift);
}

void HistoryPlot::wheelEvent(QWheelEvent* event)
{
    // Qt reports 120 units for one notch of a common wheel. Each notch forward multiplies the
    // view's length by 0.8, each notch back divides by it, so equal turns cancel out.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    Zoom(std::pow(0.8, steps), event->position().x());
    event->accept();
}

void HistoryPlot::mousePressEvent(QMouseEvent* event)
{
    dragStartX_ = dragX_ = event->position().x();
    const bool pan = event->button() == Qt::RightButton || event->button() == Qt::MiddleButton ||
                     (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    drag_ = pan ? Drag::Pan : event->button() == Qt::LeftButton ? Drag::Band : Drag::None;
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event)
{
    const double px = event->position().x();
    if (drag_ == Drag::Pan) {
        const double moved = px - dragX_;
        // Each move pans by the distance since the last one, because the view has already moved by
        // the earlier ones.
        dragX_ = px;
        Pan(moved);
        return;
    }
    if (drag_ == Drag::Band) {
        dragX_ = px;
        update();
    }
    const QRectF area = PlotArea(size());
    if (px < area.left() || px > area.right()) {
        emit Hovered(0, -1, 0);
        return;
    }
    const double py = event->position().y();
    const int lane = LaneAt(py);
    // A lane not drawn yet, or none, gets the default scale, so the division below has a divisor
    // of 1.
    const Scale scale = lane >= 0 && lane < static_cast<int>(scales_.size()) ? scales_[static_cast<std::size_t>(lane)]
                                                                             : Scale{};
    emit Hovered(TimeAt(px), lane, scale.Low + (scale.Bottom - py) / scale.PerUnit);
}

void HistoryPlot::mouseReleaseEvent(QMouseEvent* event)
{
    const Drag drag = drag_;
    // Cleared for every kind of drag; while it says Band, paintEvent goes on drawing the band.
    drag_ = Drag::None;
    if (drag == Drag::Band) {
        const double a = std::min(dragStartX_, event->position().x()), b = std::max(dragStartX_, event->position().x());
        // Under 4 pixels it counts as a click: the view stays, and the repaint only removes the
        // band.
        if (b - a >= 4) {
            MoveView(TimeAt(a), TimeAt(b));
        } else {
            update();
        }
    }
}

void HistoryPlot::keyPressEvent(QKeyEvent* event)
{
    const QRectF area = PlotArea(size());
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboards + is Shift and =, so the plain key zooms in as well.
    case Qt::Key_Equal:
        Zoom(0.5, area.center().x());
        break;
    case Qt::Key_Minus:
        Zoom(2.0, area.center().x());
        break;
    case Qt::Key_Left:
        Pan(area.width() / 4);
        break;
    case Qt::Key_Right:
        Pan(-area.width() / 4);
        break;
    case Qt::Key_Home:
        MoveView(periodFrom_, periodTo_);
        break;
    default:
        // Keys not used here go on to QWidget, so that parents can still act on them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void HistoryPlot::leaveEvent(QEvent*) { emit Hovered(0, -1, 0); }

}  // namespace tolvrin
