// Reads a label map written as a TIFF back with libtiff, as another program would: a 32-bit
// unsigned grey picture, its samples top row first.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesel::test {

struct MuestrasTIFF {
    int ancho = 0;
    int alto = 0;
    std::vector<uint32_t> muestras;  // empty when the file is no such picture
};

inline MuestrasTIFF leerMuestrasTIFF(const std::string& ruta) {
    MuestrasTIFF r;
    TIFF* tif = TIFFOpen(ruta.c_str(), "r");
    if (tif == nullptr) return r;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, porPixel = 0, formato = 0, fotometria = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &porPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &formato);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &fotometria);
    if (bits == 32 && porPixel == 1 && formato == SAMPLEFORMAT_UINT &&
        fotometria == PHOTOMETRIC_MINISBLACK && TIFFScanlineSize(tif) == 4 * tmsize_t{w}) {
        r.ancho = static_cast<int>(w);
        r.alto = static_cast<int>(h);
        r.muestras.resize(size_t{w} * h);
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tif, r.muestras.data() + size_t{y} * w, y) < 0) {
                r.muestras.clear();
                break;
            }
    }
    TIFFClose(tif);
    return r;
}

}  // namespace tesel::test
