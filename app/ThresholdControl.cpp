/*
 * Couples a slider and a number box so that both show one threshold, with the box holding the
 * value. A slider move writes to the box; the box's change moves the slider with its signals
 * blocked and then emits valueChanged, so a change from either side is announced once.
 */
#include "app/ThresholdControl.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>

namespace tesel::app {
namespace {

// Three tenfolds, from 0.001 to 1; both conversions below divide the slider by it.
const double kDecades = std::log10(ThresholdControl::kMaximum / ThresholdControl::kMinimum);

double toDecimals(double value) {
    const double scale = std::pow(10.0, ThresholdControl::kDecimals);
    return std::round(value * scale) / scale;
}

}  // namespace

// Position 150 is halfway: 0.001 times 10 to the power 1.5 is 0.0316, rounded to 0.032.
double ThresholdControl::thresholdAt(int position) {
    const double at = std::clamp(position, 0, kSliderSteps) / double(kSliderSteps);
    return std::clamp(toDecimals(kMinimum * std::pow(10.0, at * kDecades)), kMinimum, kMaximum);
}

// Clamping first keeps zero and negative values out of the logarithm. For 0.2, log10(200) / 3 *
// 300 is 230.1, so position 230, which thresholdAt turns back into 0.2.
int ThresholdControl::positionOf(double threshold) {
    const double t = std::clamp(threshold, kMinimum, kMaximum);
    return std::clamp(int(std::lround(std::log10(t / kMinimum) / kDecades * kSliderSteps)), 0,
                      kSliderSteps);
}

QString ThresholdControl::growHint() {
    return QString::fromUtf8(
        "Umbral de crecimiento (escala logarítmica, de 0.001 a 1): más alto, cada bloque crece "
        "más lejos.");
}

QString ThresholdControl::joinHint() {
    return QString::fromUtf8(
        "Umbral para juntar regiones (escala logarítmica, de 0.001 a 1): más alto, se juntan más "
        "y las regiones salen más grandes.");
}

float ThresholdControl::representable(float value) {
    return float(std::clamp(toDecimals(double(value)), kMinimum, kMaximum));
}

ThresholdControl::ThresholdControl(QWidget* parent)
    : QWidget(parent), slider_(new QSlider(Qt::Horizontal)), box_(new QDoubleSpinBox) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    slider_->setRange(0, kSliderSteps);
    slider_->setSingleStep(1);
    slider_->setPageStep(kSliderSteps / 10);
    slider_->setMinimumWidth(80);
    box_->setDecimals(kDecimals);
    box_->setRange(kMinimum, kMaximum);
    // The arrows step by a tenth of the value's own order: 0.01 about 0.2, 0.001 about 0.05.
    box_->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    // valueChanged comes while a number is being typed, not only when the box is left.
    box_->setKeyboardTracking(true);
    box_->setAccelerated(true);
    // Whatever the locale, the point: as the options dialog writes numbers.
    box_->setLocale(QLocale::c());
    row->addWidget(slider_, 1);
    row->addWidget(box_);
    setFocusProxy(box_);

    connect(slider_, &QSlider::valueChanged, this,
            [this](int position) { box_->setValue(thresholdAt(position)); });
    connect(box_, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        // Several positions of the lowest tenfold give one value: the slider stays where it was
        // dragged while it shows that value.
        if (thresholdAt(slider_->value()) != value) {
            const QSignalBlocker block(slider_);
            slider_->setValue(positionOf(value));
        }
        emit valueChanged(float(value));
    });
    // The range has lifted the box from 0 to 0.001, so the slider starts at position 0.
    const QSignalBlocker block(slider_);
    slider_->setValue(positionOf(box_->value()));
}

float ThresholdControl::value() const {
    return float(box_->value());
}

void ThresholdControl::setValue(float value) {
    // The box rounds away the float's tail: 0.2f, a little over 0.2 as a double, is held as 0.2.
    box_->setValue(double(value));
}

void ThresholdControl::setHint(const QString& text) {
    slider_->setToolTip(text);
    box_->setToolTip(text);
}

}  // namespace tesel::app
