// The two steps every method's regions end with: a map of region values becomes region ids (the
// 4-connected pieces of equal values, numbered 1…R in raster order of their first pixel), and the
// ids get their table (pixels, tiles, mean input colour, bounding box).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/InputColours.h"
#include "document/Regiones.h"

namespace tesel::detail {

// A map of one 32-bit value a pixel, W × H, rows `stride` values apart, top row first.
struct MapView {
    uint32_t* data = nullptr;
    size_t stride = 0;
    int W = 0;
    int H = 0;
    uint32_t* row(int y) const { return data + static_cast<size_t>(y) * stride; }
    uint32_t& at(int x, int y) const { return row(y)[x]; }
};
inline MapView viewOf(std::vector<uint32_t>& map, int W, int H) {
    return {map.data(), static_cast<size_t>(W), W, H};
}

// Replaces every non-zero value of `map` (W × H, top row first) by the id of its piece: pixels
// that are 4-adjacent and hold the same value are one piece. 0 stays 0. Returns R. The result
// does not depend on how the rows are shared among the threads.
uint32_t numberPieces(const MapView& map);
inline uint32_t numberPieces(std::vector<uint32_t>& map, int W, int H) {
    return numberPieces(viewOf(map, W, H));
}

// What a pixel of a gap holds after numberGaps: this bit and its gap's number.
inline constexpr uint32_t kGap = 0x80000000u;

// The gaps: the 4-connected pieces of pixels that hold 0, numbered 1…P in raster order of their
// first pixel; each such pixel then holds kGap | its gap's number, and firstPixels[g − 1] the
// index (y · W + x) of gap g's first pixel, and sizes[g − 1] its count of pixels. Every other
// value stays as it is and must lie below kGap. Returns P.
// With `valueOf`, every other value v first becomes valueOf[v − 1], on the same pass.
uint32_t numberGaps(const MapView& map, std::vector<size_t>& firstPixels,
                    std::vector<uint32_t>& sizes, const uint32_t* valueOf = nullptr);

// `map` holds ids 1…R (numberPieces): fills regiones.tabla from the input's colours (regiones'
// size and tile grid are set). A tile counts for the id its seed pixel holds.
void buildTable(const MapView& map, RegionesImagen& regiones, uint32_t R,
                const ColoursOfPlanes& input);
void buildTable(const MapView& map, RegionesImagen& regiones, uint32_t R,
                const ColoursOfRows& input);
void buildTable(const MapView& map, RegionesImagen& regiones, uint32_t R,
                const ColoursOfView& input);

}  // namespace tesel::detail
