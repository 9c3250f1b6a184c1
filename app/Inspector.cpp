/*
 * Builds one-line Spanish texts about a pixel and about a segmentation's result. Both functions
 * only read the state passed in, and return an empty string when there is no image, point or
 * region data to describe.
 */
#include "app/Inspector.h"

#include "document/CTeselDoc.h"

namespace tesel::app {

QString Inspector::describePixel(const CTeselDoc& document, const RegionesImagen* regiones, int x,
                                 int y) {
    const ImagenBMP& image = *document.m_image;
    // The colours come from the original, the size and row stride from the current image.
    const EstadoImagen& original = document.original();
    if (!image.tieneImagen() || !original || x < 0 || y < 0 || x >= image.ancho() ||
        y >= image.alto())
        return {};
    const int h = image.alto();
    // Rows are stored bottom-up, blue-green-red, each padded to 4 bytes.
    const size_t at = size_t(h - 1 - y) * image.rowStride() + size_t(3) * x;
    // at + 2 is the red byte, the pixel's last. With width 3, stride 12 and height 2, pixel (1, 0)
    // starts at 12 + 3 = 15.
    if (at + 2 >= original.filas->size()) return {};
    const unsigned char* bgr = original.filas->data() + at;
    const QString text = QStringLiteral("x %1, y %2 · RGB %3, %4, %5")
                             .arg(x)
                             .arg(y)
                             .arg(bgr[2])
                             .arg(bgr[1])
                             .arg(bgr[0]);
    // A point beyond the region map still gets its colour text, and etiquetaEn sees only
    // coordinates inside the map.
    if (!regiones || x >= regiones->ancho || y >= regiones->alto) return text;
    const uint32_t id = regiones->etiquetaEn(x, y);
    const EtiquetaRegion* entry = regiones->buscar(id);
    if (!entry) return text + QStringLiteral(" · sin región");
    return text +
           QStringLiteral(" · región %1: %2 %3, color medio %4, %5, %6")
               .arg(id)
               .arg(entry->pixeles)
               .arg(entry->pixeles == 1 ? QStringLiteral("píxel") : QStringLiteral("píxeles"))
               .arg(int(redondearMedia(entry->mediaR)))
               .arg(int(redondearMedia(entry->mediaG)))
               .arg(int(redondearMedia(entry->mediaB)));
}

QString Inspector::describeRun(const EstadoImagen& result) {
    if (!result.regiones) return {};
    const RegionesImagen& r = *result.regiones;
    long long marked = 0;
    for (const EtiquetaRegion& e : r.tabla) marked += e.pixeles;
    // Multiplied as doubles so that a large picture cannot overflow an integer product.
    const double pixels = double(r.ancho) * double(r.alto);
    const double share = pixels > 0 ? 100.0 * double(marked) / pixels : 0;
    const size_t regions = r.cantidad();
    const double ms = result.milisegundos;
    // Times under 10 ms keep one decimal: 3.42 shows as 3.4, 42.3 as 42.
    return QStringLiteral("%1 %2 · %3 % marcado · %4 ms")
        .arg(regions)
        .arg(regions == 1 ? QStringLiteral("región") : QStringLiteral("regiones"))
        .arg(share, 0, 'f', 1)
        .arg(ms, 0, 'f', ms < 10 ? 1 : 0);
}

}  // namespace tesel::app
