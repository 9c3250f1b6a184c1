// Colours that show a run's regions other than as the run painted them: each region in its mean
// colour, or neighbouring regions in colours that never look alike. Display only: the result's
// own picture stays as it was made.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "document/Regiones.h"

namespace tesel {

struct RegionColour {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const RegionColour&) const = default;
};

// The colours distinctRegionColours hands out first, well apart from each other and from the
// view's yellow boundaries.
std::span<const RegionColour> distinctPalette();

// The colour of palette index `index`: the palette's own below its size, and beyond it colours
// made up for the rare region whose neighbours took the whole palette, each different from every
// other index's (though not far from each other).
RegionColour distinctColour(uint32_t index);

// One palette index per region id (result[id − 1]): the region adjacency graph (two ids are
// neighbours where their pixels touch left-right or up-down) coloured greedily in id order, each
// region taking the lowest index none of its lower-id neighbours has. Two neighbouring regions
// never share an index; the same regions always get the same indices.
std::vector<uint32_t> distinctColourIndices(const RegionesImagen& regiones);
// The same as colours: result[id − 1].
std::vector<RegionColour> distinctRegionColours(const RegionesImagen& regiones);

// Each region's mean colour, rounded as the regions method paints it: result[id − 1].
std::vector<RegionColour> meanRegionColours(const RegionesImagen& regiones);

// Writes into `salida` (rows laid out as `foto`'s: bottom-up, blue, green, red, padded) every
// pixel with a region id in its region's colour, `colores[id − 1]`, and every other pixel as
// `foto` has it. `foto` must be of the regions' size; `colores` must have one entry per id.
void paintRegionColours(const RegionesImagen& regiones, std::span<const RegionColour> colores,
                        const FilasBMP& foto, unsigned char* salida);

}  // namespace tesel
