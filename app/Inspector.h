// The status bar's words for what the user points at and for a finished run: a pixel's
// coordinates, its original colour and its label; a run's labels, marked share and time.
#pragma once

#include <QString>

class CTeselDoc;
struct EstadoImagen;
struct RegionesImagen;

namespace tesel::app {

class Inspector {
  public:
    // Pixel (x, y), counted from the image's top-left corner. `regiones`: the labels of the
    // result on show, null before any segmentation.
    static QString describePixel(const CTeselDoc& document, const RegionesImagen* regiones, int x,
                                 int y);
    // A segmentation's result: its distinct labels, the share of pixels marked, the time taken.
    static QString describeRun(const EstadoImagen& result);
};

}  // namespace tesel::app
