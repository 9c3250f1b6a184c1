// The regions method's host passes over what the growth in every tile left: tiles joined to the
// end while they look alike, every pixel that did not grow flooded into the region it is closest
// to, each region split into its 4-connected pieces, and the picture painted with each piece's
// mean colour. The same on every device, core count and thread order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/PixelesRGB.h"
#include "document/Regiones.h"
#include "engine/Comunes.h"
#include "engine/PlanosImagen.h"

namespace tesel {

// What the growth left, as ImagenCUDA::descargarRegiones gives it: `mapa` (W × H, top row first)
// holds the tile index + 1 where a pixel grew, 0 elsewhere; `medias` the tiles' means.
struct Growth {
    std::vector<uint32_t> mapa;
    std::vector<float3> medias;
    int nBloquesAncho = 0;
    int nBloquesAlto = 0;
};

// Joins, floods and numbers: `growth.mapa` becomes the region ids of `regiones` (every pixel one),
// with the table of their means taken from the input's colours. `joinThreshold` is the merge's
// threshold: two 4-adjacent tiles are in one region when either one's one-sided test passes.
void regionsFromGrowth(Growth&& growth, float joinThreshold, const PlanosImagen& input,
                       RegionesImagen& regiones);
void regionsFromGrowth(Growth&& growth, float joinThreshold, const FilasBMP& input,
                       RegionesImagen& regiones);
void regionsFromGrowth(Growth&& growth, float joinThreshold, const PixelesRGB& input, int W,
                       int H, RegionesImagen& regiones);

// Paints every pixel with its region's mean colour (rounded to nearest, halves up):
// into BMP rows (bottom-up, blue, green, red, `stride` bytes apart; each row's padding and
// whatever follows the last row, up to `bytes`, become 0), into an H × W × 3 block of red, green,
// blue (rows top down, unpadded), or into the three channel planes.
void paintRegionMeans(const RegionesImagen& regiones, unsigned char* rows, size_t stride,
                      size_t bytes);
void paintRegionMeansRGB(const RegionesImagen& regiones, unsigned char* rgb);
void paintRegionMeans(const RegionesImagen& regiones, const PlanosImagen& planes);

}  // namespace tesel
