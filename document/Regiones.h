// The regions of a segmentation run as the user can take them elsewhere: a region id per pixel
// and, for every id, what its pixels and tiles are. Ids run 1…R in raster order of each region's
// first pixel; every id is one 4-connected piece of the picture, so a region never gathers areas
// apart. Id 0 is no region: with the tiles method, the pixels that did not grow into their tile's
// region (and those outside the tile grid); the regions method leaves none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "document/PixelesRGB.h"
#include "engine/PlanosImagen.h"

// How a run turns the tiles' grown regions into the picture's regions.
enum class SegmentationMethod {
    // The kernels' own: tiles joined by the merge's labels, grown pixels painted with a colour
    // per label, every other pixel as it was.
    Tiles,
    // Tiles joined while they look alike, to the end; every pixel flooded into a region; each
    // region painted with its mean colour.
    Regions,
};

// "tiles" and "regions", as the programs' options and the module take them.
const char* methodName(SegmentationMethod method);
bool parseMethod(std::string_view name, SegmentationMethod& method);

// One region id's pixels and tiles.
struct EtiquetaRegion {
    uint32_t etiqueta = 0;                      // the region id, 1 to R
    long long pixeles = 0;                      // its pixels
    long long bloques = 0;                      // tiles whose seed pixel lies in it
    double mediaR = 0, mediaG = 0, mediaB = 0;  // mean colour of its pixels in the input
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // their bounding box, inclusive, y down from the top row
};

// A mean sample rounded to nearest, halves up: the colour the regions method paints.
unsigned char redondearMedia(double media);

struct RegionesImagen {
    static constexpr uint32_t kSinRegion = 0;

    SegmentationMethod metodo = SegmentationMethod::Tiles;
    int ancho = 0;
    int alto = 0;
    int nBloquesAncho = 0;
    int nBloquesAlto = 0;
    // ancho × alto, top row first: each pixel's region id, kSinRegion where it has none.
    std::vector<uint32_t> mapa;
    // One entry per region id: tabla[id − 1].
    std::vector<EtiquetaRegion> tabla;

    uint32_t etiquetaEn(int x, int y) const { return mapa[static_cast<size_t>(y) * ancho + x]; }
    size_t cantidad() const { return tabla.size(); }
    // The table's entry for region id `id`, or null for kSinRegion and ids beyond R.
    const EtiquetaRegion* buscar(uint32_t id) const {
        return id >= 1 && id <= tabla.size() ? &tabla[id - 1] : nullptr;
    }
};

// A BMP's pixel rows: `alto` rows of `paso` bytes, bottom-up, each pixel blue, green, red.
struct FilasBMP {
    const unsigned char* filas = nullptr;
    size_t paso = 0;
    int ancho = 0;
    int alto = 0;
};

// The tiles method's regions, from what the engine left of a run: `mapa` (ancho × alto, top row
// first) holds the tile index + 1 where a pixel grew into its tile's region and 0 elsewhere; it
// is turned into the region ids in place and moved into the result. `etiquetasBloques` is every
// tile's merged label; `entrada` the run's input colours, for the means (planes, BMP rows, or a
// picture held elsewhere).
void construirRegiones(std::vector<uint32_t>&& mapa, const std::vector<short>& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PlanosImagen& entrada,
                       RegionesImagen& regiones);
void construirRegiones(std::vector<uint32_t>&& mapa, const std::vector<short>& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const FilasBMP& entrada,
                       RegionesImagen& regiones);
void construirRegiones(std::vector<uint32_t>&& mapa, const std::vector<short>& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PixelesRGB& entrada, int ancho,
                       int alto, RegionesImagen& regiones);
