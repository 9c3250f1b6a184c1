// The status bar's words for what the user points at and for a finished run: a pixel's
// coordinates, its original colour and its region; a run's regions, marked share and time.
#pragma once

#include <QString>

class CTeselDoc;
struct EstadoImagen;
struct RegionesImagen;

namespace tesel::app {

class Inspector {
  public:
    // Pixel (x, y), counted from the image's top-left corner. `regiones`: the regions of the
    // result on show, null before any segmentation.
    static QString describePixel(const CTeselDoc& document, const RegionesImagen* regiones, int x,
                                 int y);
    // A segmentation's result: its regions, the share of pixels in one, the time taken.
    static QString describeRun(const EstadoImagen& result);
};

}  // namespace tesel::app
