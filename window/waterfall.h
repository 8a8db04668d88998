#pragma once
// The audio band over time: the newest spectrum line on top, older ones moving
// down, the tones being decoded marked, and a scale in hertz.

#include "live/live_decoder.h"

#include <QImage>
#include <QWidget>

#include <vector>

namespace tolvrin {

class Waterfall : public QWidget {
    Q_OBJECT
public:
    static constexpr int Rows = 240;
    static constexpr float RangeDb = 50;  // from the noise floor to full colour

    explicit Waterfall(QWidget* parent = nullptr);
    void AddLines(const std::vector<live::SpectrumLine>& lines);
    void Clear();
    const QImage& Image() const { return image_; }
    const std::vector<double>& MarkedHz() const { return marked_; }
    double TopHz() const { return static_cast<double>(image_.width()) * binHz_; }
    QSize sizeHint() const override { return {640, Rows}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    double binHz_ = 0;
    std::vector<double> marked_;
    std::vector<float> scratch_;
    float floorDb_ = -100;
};

}  // namespace tolvrin
