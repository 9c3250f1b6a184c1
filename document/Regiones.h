// The regions of a segmentation run as the user can take them elsewhere: a label per pixel and,
// for every label present, what its pixels and tiles are. Labels repeat every 255 tiles (the
// merge numbers tiles modulo 255), so one label can gather several separate regions: everything
// here is per label, not per connected region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/PixelesRGB.h"
#include "engine/PlanosImagen.h"

// A label's pixels and tiles.
struct EtiquetaRegion {
    int etiqueta = 0;                           // 0 to 254
    long long pixeles = 0;                      // marked pixels with this label
    long long bloques = 0;                      // tiles whose merged label it is
    double mediaR = 0, mediaG = 0, mediaB = 0;  // mean colour of those pixels in the input
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // their bounding box, inclusive, y down from the top row
};

struct RegionesImagen {
    static constexpr uint8_t kSinRegion = 255;  // not marked, or outside the tile grid

    int ancho = 0;
    int alto = 0;
    int nBloquesAncho = 0;
    int nBloquesAlto = 0;
    // ancho × alto, top row first: the pixel's tile's region label (0 to 254) where the pixel
    // joined its tile's region, kSinRegion elsewhere.
    std::vector<uint8_t> mapa;
    std::vector<short> etiquetasBloques;  // each tile's region label, by tile index
    std::vector<EtiquetaRegion> tabla;    // one entry per label present, in label order

    uint8_t etiquetaEn(int x, int y) const { return mapa[static_cast<size_t>(y) * ancho + x]; }
    // The table's entry for `etiqueta`, or null when no pixel carries it.
    const EtiquetaRegion* buscar(int etiqueta) const;
};

// Builds the regions from what the engine left of a run: `marcas` (1 where a pixel joined its
// tile's region, ancho × alto) is turned into the label map in place and moved into the result;
// `entrada` holds the run's input colours, for the means.
void construirRegiones(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PlanosImagen& entrada,
                       RegionesImagen& regiones);

// A BMP's pixel rows: `alto` rows of `paso` bytes, bottom-up, each pixel blue, green, red.
struct FilasBMP {
    const unsigned char* filas = nullptr;
    size_t paso = 0;
    int ancho = 0;
    int alto = 0;
};

// The same, with the run's input colours read from the pixel rows (before the result is written
// into them).
void construirRegiones(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const FilasBMP& entrada,
                       RegionesImagen& regiones);

// The same, with the input colours of an ancho × alto picture held elsewhere.
void construirRegiones(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PixelesRGB& entrada, int ancho,
                       int alto, RegionesImagen& regiones);
