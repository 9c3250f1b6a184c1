#include "app/ContextoDibujoQt.h"

#include <QImage>
#include <QPainter>
#include <algorithm>

#include "document/BmpLayout.h"

namespace tesel::app {

int ContextoDibujoQt::setDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc,
                                        int ySrc, int startScan, int scanLines,
                                        const unsigned char* bits, const BitmapInfoHeader& info) {
    if (!painter_.isActive() || bits == nullptr || info.biBitCount != 24 ||
        info.biCompression != 0 || info.biWidth <= 0 || info.biHeight <= 0 || width <= 0 ||
        height <= 0 || scanLines <= 0 || startScan < 0 || xSrc < 0 || ySrc < 0)
        return 0;
    const qsizetype stride = tesel::bmp::rowStride(info.biWidth);
    // Row 0 of this image is the lowest of the given scan lines (the DIB is bottom-up).
    const QImage rows(bits, info.biWidth, scanLines, stride, QImage::Format_BGR888);
    if (rows.isNull()) return 0;
    // Source rows counted from the bottom, clipped to the scan lines at hand.
    const int first = std::max(ySrc, startScan);
    const int last = std::min(ySrc + height, startScan + scanLines);
    if (first >= last) return scanLines;
    painter_.save();
    // Flip about the destination's bottom edge: DIB row r lands r rows above it.
    painter_.translate(xDest, yDest + height);
    painter_.scale(1, -1);
    const int w = std::min(width, info.biWidth - std::min(xSrc, info.biWidth));
    painter_.drawImage(QRectF(0, first - ySrc, w, last - first), rows,
                       QRectF(xSrc, first - startScan, w, last - first));
    painter_.restore();
    return scanLines;
}

void ContextoDibujoQt::mostrarMensaje(const std::wstring& texto) {
    if (avisar_) avisar_(texto);
}

}  // namespace tesel::app
