// The image record's drawing context on a QPainter: a bottom-up 24-bit DIB is drawn straight
// from its rows, mirrored by the painter's transform, so nothing is copied per repaint.
#pragma once

#include <functional>

#include "document/ImagenBMP.h"

class QPainter;

namespace tesel::app {

class ContextoDibujoQt final : public ContextoDibujo {
  public:
    // `avisar` shows a message to the user; it is called after painting, never inside it.
    ContextoDibujoQt(QPainter& painter, std::function<void(const std::wstring&)> avisar)
        : painter_(painter), avisar_(std::move(avisar)) {}

    int setDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                          int startScan, int scanLines, const unsigned char* bits,
                          const BitmapInfoHeader& info) override;
    void mostrarMensaje(const std::wstring& texto) override;

  private:
    QPainter& painter_;
    std::function<void(const std::wstring&)> avisar_;
};

}  // namespace tesel::app
