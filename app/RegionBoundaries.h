// The borders between pixels of different region labels (a marked pixel and an unmarked one
// differ too), traced once per label map and drawn over the view at any zoom. Zoomed in, a border
// runs along the pixel edges; at 1:1 and below, a pixel of the view is marked where any border
// lies in the part of the image it shows, so borders stay visible however small the image.
#pragma once

#include <QImage>
#include <QPointF>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/Regiones.h"

namespace tesel::app {

class RegionBoundaries {
  public:
    // Throws std::bad_alloc when the memory for the trace cannot be had: see trace().
    explicit RegionBoundaries(std::shared_ptr<const RegionesImagen> regiones);

    // The borders of `regiones`, traced; null, with `why` saying so, when the memory for them
    // cannot be had (a view goes on without them).
    static std::shared_ptr<const RegionBoundaries> trace(
        std::shared_ptr<const RegionesImagen> regiones, std::wstring& why);

    const std::shared_ptr<const RegionesImagen>& regiones() const { return regiones_; }

    // Whether image pixel (x, y) differs in label from its right or its lower neighbour.
    bool marked(int x, int y) const;

    // Clears `overlay` and paints the borders in `colour` for a view that shows image point p at
    // overlay point p × zoom − offset.
    void paint(QImage& overlay, double zoom, QPointF offset, QRgb colour) const;

  private:
    struct Level {
        int width = 0, height = 0;
        std::vector<uint8_t> bits;  // 1 where a border lies in the level's 2^k × 2^k block
    };
    void paintZoomedIn(QImage& overlay, double zoom, QPointF offset, QRgb colour) const;
    void paintFromLevels(QImage& overlay, double zoom, QPointF offset, QRgb colour) const;

    std::shared_ptr<const RegionesImagen> regiones_;
    std::vector<Level> levels_;  // level 0: one entry per pixel; each next one halves both sides
};

}  // namespace tesel::app
