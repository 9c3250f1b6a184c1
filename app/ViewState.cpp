/*
 * Stores the zoom factor and display modes and works out zoom steps, fit and label. Each setter
 * returns early on an unchanged value and stores a new one before it signals, so slots read the
 * new state and controls tied both ways do not loop.
 */
#include "app/ViewState.h"

#include <algorithm>
#include <cmath>

namespace tesel::app {
namespace {

constexpr double kSteps[] = {1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4,
                             1.0 / 3,  1.0 / 2,  1,        2,        3,       4,       6,
                             8,        12,       16,       24,       32};
constexpr double kSame = 1e-9;  // factors this close (relatively) are one step

}  // namespace

std::span<const double> ViewState::zoomSteps() {
    return kSteps;
}

// From 2.5 this goes to 3, and from 32 it stays there. The slack makes a factor a rounding error
// below 1/3 count as 1/3, so the next step is 1/2.
double ViewState::stepIn(double zoom) {
    for (double s : kSteps)
        if (s > zoom * (1 + kSame)) return s;
    return kMaxZoom;
}

double ViewState::stepOut(double zoom) {
    for (auto it = std::rbegin(kSteps); it != std::rend(kSteps); ++it)
        if (*it < zoom * (1 - kSame)) return *it;
    return kMinZoom;
}

// A 300 × 200 image in 840 × 640 with margin 20 gives 2.67 and 3, so 2. An area smaller than its
// margins gives a negative factor, raised to kMinZoom.
double ViewState::fitting(QSize image, QSize area, int margin) {
    if (image.isEmpty()) return 1;
    const double fx = double(area.width() - 2 * margin) / image.width();
    const double fy = double(area.height() - 2 * margin) / image.height();
    double z = std::min(fx, fy);
    if (z > 1) z = std::floor(z);
    return std::clamp(z, kMinZoom, kMaxZoom);
}

// 1/32 is 3.125 percent and reads "3.1 %"; 1/4 reads "25 %", without a decimal.
QString ViewState::zoomText(double zoom) {
    const double percent = zoom * 100;
    if (std::abs(percent - std::round(percent)) < 0.05)
        return QStringLiteral("%1 %").arg(qRound64(percent));
    return QStringLiteral("%1 %").arg(percent, 0, 'f', 1);
}

void ViewState::setZoom(double zoom) {
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == zoom_) return;
    zoom_ = zoom;
    emit zoomChanged(zoom_);
}

void ViewState::setShowOriginal(bool on) {
    if (on == showOriginal_) return;
    showOriginal_ = on;
    emit displayChanged();
}

void ViewState::setBoundaries(bool on) {
    if (on == boundaries_) return;
    boundaries_ = on;
    emit displayChanged();
}

void ViewState::setOpacity(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == opacity_) return;
    opacity_ = percent;
    emit displayChanged();
}

void ViewState::setRegionColouring(RegionColouring colouring) {
    if (colouring == colouring_) return;
    colouring_ = colouring;
    emit displayChanged();
}

}  // namespace tesel::app
