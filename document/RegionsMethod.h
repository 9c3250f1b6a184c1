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

// The tiles joined into regions, to the end, nearest first, on the regions' running means: each
// tile starts as a region whose mean is its grown pixels' mean (`tileSums`, four values a tile:
// the sums of their Y, Cb and Cr samples and their count). Every pair of 4-adjacent tiles is
// measured, and the pair measured nearest joins when its regions' colour distance (`kChromaWeight`
// times the chroma differences, relative to the longer mean) lies below `threshold`, widened for
// small regions by 1 + 3 / √(the smaller one's tiles), whose means say little; the joined
// region's mean is its pixels' mean. A pair measured before one of its regions changed is
// measured again on the regions as they stand and waits its turn. Unlike joining every pair of
// alike tiles, this does not chain along a gradient from one region into another. Returns every
// tile's region, regions numbered 0… in order of their least tile index; `regions` receives how
// many there are. The same on every machine: one order, no threads.
std::vector<uint32_t> joinTiles(const std::vector<int64_t>& tileSums, int Bx, int By,
                                float threshold, uint32_t& regions);

// Chroma counts three times in the joins' colour distance: regions of one lightness told apart by
// hue alone (a face before a pale wall) are as far apart as the eye finds them, where the
// converted samples' plain distance puts them closer than a shade of grey.
inline constexpr double kChromaWeight = 3.0;
// The flooded regions' second join compares the two sides of each boundary against a third of
// the join threshold.
inline constexpr double kBoundaryShare = 1.0 / 3.0;

// What the growth left: the map (W × H, top row first) holds the tile index + 1 where a pixel
// grew into its tile's region and 0 elsewhere; `tileSums` four values a tile: the sums of its
// grown pixels' Y, Cb and Cr samples and their count. The map is `mapa`, or rows `stride` values
// apart at `inPlace` (the engine's block of labels, widened where it lies: no second map of a
// photograph's size is made). Where the converted picture can be read in this process, `ycc`
// and `pitch` name its planes (valid in the conversion grid, the first 20 × ⌊W / 20⌋ columns of
// the first 20 × ⌊H / 20⌋ rows), and the flood reads its samples there; elsewhere it converts the
// input's colours itself.
struct Growth {
    std::vector<uint32_t> mapa;
    uint32_t* inPlace = nullptr;
    size_t stride = 0;
    std::vector<int64_t> tileSums;
    float joinThreshold = 0;
    // The flooded regions' second join compares their boundaries' sides against this share of
    // the join threshold (0: no second join).
    double boundaryShare = kBoundaryShare;
    std::vector<uint32_t> regionOfTile;  // set by the join
    uint32_t regions = 0;
    int nBloquesAncho = 0;
    int nBloquesAlto = 0;
    tagYCbCrTriplet ycc{};
    size_t pitch = 0;

    uint32_t* ids() { return inPlace ? inPlace : mapa.data(); }
    size_t idStride(int W) const { return inPlace ? stride : static_cast<size_t>(W); }
};

// Joins, floods and numbers: the growth's map becomes the picture's region ids (every pixel one)
// where it lies, and `regiones` gets their table, its means taken from the input's colours (its
// `mapa` is left alone: keepMap puts the ids there). A region's mean, against which the flood
// measures, is the truncated integer mean of its tiles' grown pixels' samples.
void regionsFromGrowth(Growth& growth, const PlanosImagen& input, RegionesImagen& regiones);
void regionsFromGrowth(Growth& growth, const FilasBMP& input, RegionesImagen& regiones);
void regionsFromGrowth(Growth& growth, const PixelesRGB& input, int W, int H,
                       RegionesImagen& regiones);

// The ids into regiones.mapa: moved when the growth holds them, copied out of the engine's block.
void keepMap(Growth&& growth, RegionesImagen& regiones);

// Paints every pixel with its region's mean colour (rounded to nearest, halves up), the ids read
// from `ids` (rows `stride` apart, regiones' size): into BMP rows (bottom-up, blue, green, red,
// `rowStride` bytes apart; each row's padding and whatever follows the last row, up to `bytes`,
// become 0), into an H × W × 3 block of red, green, blue (rows top down, unpadded), or into the
// three channel planes.
void paintRegionMeans(const RegionesImagen& regiones, const uint32_t* ids, size_t stride,
                      unsigned char* rows, size_t rowStride, size_t bytes);
void paintRegionMeansRGB(const RegionesImagen& regiones, const uint32_t* ids, size_t stride,
                         unsigned char* rgb);
void paintRegionMeans(const RegionesImagen& regiones, const uint32_t* ids, size_t stride,
                      const PlanosImagen& planes);

}  // namespace tesel
