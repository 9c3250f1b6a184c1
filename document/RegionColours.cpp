#include "document/RegionColours.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tesel {
namespace {

// Twelve colours far apart in hue and lightness, none of them near the boundaries' yellow. Every
// blue here is even: the colours made up beyond the palette have an odd blue, so that the two
// kinds never meet.
constexpr RegionColour kPalette[] = {
    {230, 25, 74},  {60, 180, 74},  {0, 130, 200}, {245, 130, 48}, {145, 30, 180},  {70, 240, 240},
    {240, 50, 230}, {170, 110, 40}, {128, 0, 0},   {0, 0, 128},    {170, 255, 194}, {220, 190, 254},
};
constexpr uint32_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];

}  // namespace

std::span<const RegionColour> distinctPalette() {
    return kPalette;
}

RegionColour distinctColour(uint32_t index) {
    if (index < kPaletteSize) return kPalette[index];
    // An odd multiplier is a bijection of the 23-bit numbers, so every extra index gets a colour
    // of its own (only a region with more than eight million neighbours could see one again);
    // the multiplication spreads consecutive indices over the colours.
    constexpr uint32_t kMask = (uint32_t(1) << 23) - 1;
    const uint32_t k = ((index - kPaletteSize) * 0x5BD1E9u) & kMask;
    return {uint8_t(k >> 15), uint8_t(k >> 7), uint8_t(((k & 0x7F) << 1) | 1)};
}

std::vector<uint32_t> distinctColourIndices(const RegionesImagen& regiones) {
    const uint32_t count = static_cast<uint32_t>(regiones.cantidad());
    std::vector<uint32_t> indices(count, 0);
    const int w = regiones.ancho, h = regiones.alto;
    if (count == 0 || w <= 0 || h <= 0 || regiones.mapa.size() < size_t(w) * size_t(h))
        return indices;

    // Every pair of touching regions once, the higher id in the upper half: sorted, each region's
    // lower neighbours (the ones coloured before it) lie together.
    std::vector<uint64_t> pairs;
    uint64_t last = 0;
    const auto touch = [&](uint32_t a, uint32_t b) {
        if (a == b || a == RegionesImagen::kSinRegion || b == RegionesImagen::kSinRegion ||
            a > count || b > count)
            return;
        if (a < b) std::swap(a, b);
        const uint64_t pair = uint64_t(a) << 32 | b;
        if (pair == last) return;  // along a border the same pair comes again and again
        last = pair;
        pairs.push_back(pair);
    };
    const uint32_t* map = regiones.mapa.data();
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = map + size_t(y) * size_t(w);
        for (int x = 0; x + 1 < w; ++x) touch(row[x], row[x + 1]);
        if (y + 1 < h)
            for (int x = 0; x < w; ++x) touch(row[x], row[x + size_t(w)]);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    // taken[c] == id: a lower neighbour of region id has index c.
    std::vector<uint32_t> taken;
    size_t at = 0;
    for (uint32_t id = 1; id <= count; ++id) {
        for (; at < pairs.size() && uint32_t(pairs[at] >> 32) == id; ++at) {
            const uint32_t c = indices[uint32_t(pairs[at]) - 1];
            if (c >= taken.size()) taken.resize(size_t(c) + 1, 0);
            taken[c] = id;
        }
        uint32_t c = 0;
        while (c < taken.size() && taken[c] == id) ++c;
        indices[id - 1] = c;
    }
    return indices;
}

std::vector<RegionColour> distinctRegionColours(const RegionesImagen& regiones) {
    const std::vector<uint32_t> indices = distinctColourIndices(regiones);
    std::vector<RegionColour> colours(indices.size());
    for (size_t i = 0; i < indices.size(); ++i) colours[i] = distinctColour(indices[i]);
    return colours;
}

std::vector<RegionColour> meanRegionColours(const RegionesImagen& regiones) {
    std::vector<RegionColour> colours(regiones.cantidad());
    for (size_t i = 0; i < colours.size(); ++i) {
        const EtiquetaRegion& e = regiones.tabla[i];
        colours[i] = {redondearMedia(e.mediaR), redondearMedia(e.mediaG), redondearMedia(e.mediaB)};
    }
    return colours;
}

void paintRegionColours(const RegionesImagen& regiones, std::span<const RegionColour> colores,
                        const FilasBMP& foto, unsigned char* salida) {
    const int w = foto.ancho, h = foto.alto;
    if (w != regiones.ancho || h != regiones.alto || regiones.mapa.size() < size_t(w) * size_t(h))
        return;
    for (int y = 0; y < h; ++y) {
        // The rows are stored bottom-up; the map runs top down.
        const size_t offset = size_t(h - 1 - y) * foto.paso;
        const unsigned char* in = foto.filas + offset;
        unsigned char* out = salida + offset;
        const uint32_t* ids = regiones.mapa.data() + size_t(y) * size_t(w);
        std::memcpy(out, in, foto.paso);  // the pixels without a region, and the padding
        for (int x = 0; x < w; ++x) {
            const uint32_t id = ids[x];
            if (id == RegionesImagen::kSinRegion || id > colores.size()) continue;
            const RegionColour& c = colores[id - 1];
            out[3 * size_t(x)] = c.b;
            out[3 * size_t(x) + 1] = c.g;
            out[3 * size_t(x) + 2] = c.r;
        }
    }
}

}  // namespace tesel
