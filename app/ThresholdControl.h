// A threshold as the live tuning panel and the "Regiones" dialog take it: from 0.001 to 1 with
// three decimals, as a slider on a logarithmic scale (each tenfold the same length, so the small
// values the regions method likes get as much room as the large ones) and a box beside it.
#pragma once

#include <QWidget>

class QDoubleSpinBox;
class QSlider;

namespace tesel::app {

class ThresholdControl : public QWidget {
    Q_OBJECT
  public:
    static constexpr double kMinimum = 0.001;
    static constexpr double kMaximum = 1;
    static constexpr int kDecimals = 3;
    static constexpr int kSliderSteps = 300;  // a hundred a tenfold

    explicit ThresholdControl(QWidget* parent = nullptr);

    float value() const;
    // Kept within the range and to three decimals; announced when that changes the value.
    void setValue(float value);
    // The tool tip of the slider and the box.
    void setHint(const QString& text);

    QSlider* slider() const { return slider_; }
    QDoubleSpinBox* box() const { return box_; }

    // The threshold at a slider position, to three decimals, and the position nearest to a
    // threshold.
    static double thresholdAt(int position);
    static int positionOf(double threshold);
    // The tool tips of the grow and the join threshold: which way makes regions larger.
    static QString growHint();
    static QString joinHint();
    // `value` as the control holds it: within the range, to three decimals.
    static float representable(float value);

  signals:
    void valueChanged(float value);

  private:
    QSlider* slider_;
    QDoubleSpinBox* box_;
};

}  // namespace tesel::app
