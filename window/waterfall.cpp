/*
 * Keeps a scrolling picture of the spectrum, one pixel per bin with the newest line in row 0, and
 * stretches it over the widget when painting. AddLines colours each line against a slowly moving
 * noise floor and keeps the last line's tones; paintEvent only reads that state.
 */
#include "window/waterfall.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace tolvrin {
namespace {

// Dark blue through cyan and yellow to white, by level 0 to 1.
QRgb Colour(float level)
{
    level = std::clamp(level, 0.0f, 1.0f);
    const float stops[][3] = {{0, 0, 40}, {0, 60, 160}, {0, 200, 200}, {240, 230, 0}, {255, 255, 255}};
    const float at = level * 4;
    // Five stops make four spans. Level 0.625 gives 2.5, halfway from stop 2 to 3: (120, 215,
    // 100). Level 1 gives 4, held to span 3 so that stop i + 1 exists.
    const int i = std::min(3, static_cast<int>(at));
    const float f = at - static_cast<float>(i);
    auto mix = [&](int c) { return static_cast<int>(stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f); };
    return qRgb(mix(0), mix(1), mix(2));
}

}  // namespace

Waterfall::Waterfall(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(120);
    // Qt then skips erasing the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Waterfall::Clear()
{
    // A null image has width 0, so the next line with data allocates a new one; the noise floor
    // carries over.
    image_ = QImage();
    marked_.clear();
    update();
}

void Waterfall::AddLines(const std::vector<live::SpectrumLine>& lines)
{
    for (const live::SpectrumLine& line : lines) {
        const int width = static_cast<int>(line.PowerDb.size());
        if (width == 0) continue;
        // Rows with another bin count or spacing would not line up, so the history starts afresh.
        if (image_.width() != width || binHz_ != line.BinHz) {
            image_ = QImage(width, Rows, QImage::Format_RGB32);
            image_.fill(Colour(0));
            binHz_ = line.BinHz;
        }
        // The floor follows the median of the line slowly, so that the picture
        // keeps its contrast as the noise changes.
        scratch_.assign(line.PowerDb.begin(), line.PowerDb.end());
        // This reorders its input, hence the copy in scratch_.
        std::nth_element(scratch_.begin(), scratch_.begin() + width / 2, scratch_.end());
        // Moves 5% of the way per line: from -100 with a median of -80 to -99.
        floorDb_ += (scratch_[static_cast<std::size_t>(width / 2)] - floorDb_) * 0.05f;
        // Source and target overlap, which memcpy does not allow; the oldest row drops out.
        std::memmove(image_.scanLine(1), image_.scanLine(0),
                     static_cast<std::size_t>(image_.bytesPerLine()) * (Rows - 1));
        auto* row = reinterpret_cast<QRgb*>(image_.scanLine(0));
        for (int x = 0; x < width; ++x)
            row[x] = Colour((line.PowerDb[static_cast<std::size_t>(x)] - floorDb_) / RangeDb);
        marked_ = line.TonesHz;
    }
    if (!lines.empty()) update();
}

void Waterfall::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Without an image TopHz() is 0, and xOf would divide by it.
    if (image_.isNull()) return;
    const int scaleHeight = fontMetrics().height() + 2;
    const QRect picture(0, scaleHeight, width(), height() - scaleHeight);
    painter.drawImage(picture, image_);
    const double top = TopHz();
    auto xOf = [&](double hz) { return static_cast<int>(hz / top * width()); };
    painter.setPen(Qt::white);
    for (int hz = 500; hz < top; hz += 500) {
        const int x = xOf(hz);
        painter.drawLine(x, scaleHeight - 4, x, scaleHeight);
        painter.drawText(x + 2, scaleHeight - 4, QString::number(hz));
    }
    // The tones being decoded: a red bracket on the scale and a thin line down.
    painter.setPen(QPen(QColor(255, 60, 60), 2));
    for (double hz : marked_) {
        const int x = xOf(hz);
        painter.drawLine(x - 5, 1, x + 5, 1);
        painter.drawLine(x, 1, x, height());
    }
}

}  // namespace tolvrin
