// What the view shows and how: the zoom factor and the display modes (the original instead of
// the result, the result's opacity over the original, the region boundaries, the colours the
// regions are shown in). Display only: nothing here changes the image that Save, Save As and
// Copy take.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <span>

namespace tesel::app {

// How a result's regions are shown.
enum class RegionColouring {
    Result,    // as the run painted them
    Mean,      // every region in its mean colour
    Distinct,  // neighbouring regions in colours that never look alike
};

class ViewState : public QObject {
    Q_OBJECT
  public:
    static constexpr double kMinZoom = 1.0 / 32;
    static constexpr double kMaxZoom = 32;

    explicit ViewState(QObject* parent = nullptr) : QObject(parent) {}

    // The factors Zoom In and Zoom Out step through: whole factors above 1:1 (pixels stay
    // squares of one size), their inverses below.
    static std::span<const double> zoomSteps();
    static double stepIn(double zoom);
    static double stepOut(double zoom);
    // The largest factor at which an image of `image` pixels fits `area` with `margin` on every
    // side, a whole one above 1:1, within the zoom limits.
    static double fitting(QSize image, QSize area, int margin);
    // The factor as the status bar shows it ("100 %", "3.1 %", "800 %").
    static QString zoomText(double zoom);

    double zoom() const { return zoom_; }
    void setZoom(double zoom);
    bool showOriginal() const { return showOriginal_; }
    void setShowOriginal(bool on);
    bool boundaries() const { return boundaries_; }
    void setBoundaries(bool on);
    // How much of the result covers the original, in percent.
    int opacity() const { return opacity_; }
    void setOpacity(int percent);
    RegionColouring regionColouring() const { return colouring_; }
    void setRegionColouring(RegionColouring colouring);

  signals:
    void zoomChanged(double zoom);
    void displayChanged();

  private:
    double zoom_ = 1;
    bool showOriginal_ = false;
    bool boundaries_ = false;
    int opacity_ = 100;
    RegionColouring colouring_ = RegionColouring::Result;
};

}  // namespace tesel::app
