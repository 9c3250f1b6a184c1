// The colours that show a run's regions in the view: neighbouring regions never share a colour
// (also where the palette runs out), the choice is the same every time, the means are rounded
// as the regions method paints them, and the painting keeps the photograph where there is no
// region.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "document/RegionColours.h"

namespace {

using tesel::RegionColour;

// A map of `w` × `h` ids, top row first, with a table of as many entries as its largest id.
RegionesImagen regionsOf(int w, int h, std::vector<uint32_t> ids) {
    RegionesImagen r;
    r.metodo = SegmentationMethod::Regions;
    r.ancho = w;
    r.alto = h;
    r.mapa = std::move(ids);
    uint32_t top = 0;
    for (uint32_t id : r.mapa) top = std::max(top, id);
    r.tabla.resize(top);
    for (uint32_t id = 1; id <= top; ++id) r.tabla[id - 1].etiqueta = id;
    for (uint32_t id : r.mapa)
        if (id) ++r.tabla[id - 1].pixeles;
    return r;
}

struct MapCase {
    std::string name;
    RegionesImagen regions;
};

std::vector<MapCase> mapCases() {
    std::vector<MapCase> cases;
    cases.push_back({"TwoRegionsAndNoRegionBetween", regionsOf(5, 2,
                                                               {1, 1, 0, 2, 2,  //
                                                                1, 0, 0, 2, 3})});
    // Every pixel a region of its own, numbered in raster order.
    std::vector<uint32_t> board(16 * 12);
    for (size_t i = 0; i < board.size(); ++i) board[i] = uint32_t(i + 1);
    cases.push_back({"OnePixelRegions", regionsOf(16, 12, board)});
    // Vertical stripes three pixels wide, with ids that grow downwards in each stripe's pieces.
    std::vector<uint32_t> stripes(30 * 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            stripes[size_t(y) * 30 + x] = uint32_t(1 + x / 3 + 10 * (y / 5));
    cases.push_back({"Stripes", regionsOf(30, 20, stripes)});
    // A few ids scattered over the picture: each touches nearly every other, more than the
    // palette can keep apart.
    std::mt19937 random(7);
    std::vector<uint32_t> scattered(48 * 48);
    for (uint32_t& id : scattered) id = 1 + random() % 40;
    cases.push_back({"ScatteredIdsBeyondThePalette", regionsOf(48, 48, scattered)});
    return cases;
}

TEST(RegionColours, FourAdjacentRegionsNeverShareAColour) {
    for (const MapCase& c : mapCases()) {
        SCOPED_TRACE(c.name);
        const RegionesImagen& r = c.regions;
        const std::vector<RegionColour> colours = tesel::distinctRegionColours(r);
        ASSERT_EQ(colours.size(), r.cantidad());
        int pairs = 0;
        const auto check = [&](uint32_t a, uint32_t b, int x, int y) {
            if (a == b || a == 0 || b == 0) return;
            ++pairs;
            EXPECT_NE(colours[a - 1], colours[b - 1])
                << "ids " << a << " and " << b << " at " << x << "," << y;
        };
        for (int y = 0; y < r.alto; ++y)
            for (int x = 0; x < r.ancho; ++x) {
                if (x + 1 < r.ancho) check(r.etiquetaEn(x, y), r.etiquetaEn(x + 1, y), x, y);
                if (y + 1 < r.alto) check(r.etiquetaEn(x, y), r.etiquetaEn(x, y + 1), x, y);
            }
        EXPECT_GT(pairs, 0);
        EXPECT_EQ(tesel::distinctRegionColours(r), colours) << "the same every time";
    }
}

TEST(RegionColours, GreedyInIdOrderTakesTheLowestIndexItsLowerNeighboursLeave) {
    const std::vector<MapCase> cases = mapCases();
    // Id 1 and id 2 are apart (id 0 between): both take the first colour; 3 touches 2.
    const std::vector<uint32_t> indices = tesel::distinctColourIndices(cases[0].regions);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 0, 1}));
    // One-pixel regions in raster order: a checkerboard of two colours.
    const RegionesImagen& board = cases[1].regions;
    const std::vector<uint32_t> boardIndices = tesel::distinctColourIndices(board);
    for (int y = 0; y < board.alto; ++y)
        for (int x = 0; x < board.ancho; ++x)
            EXPECT_EQ(boardIndices[board.etiquetaEn(x, y) - 1], uint32_t((x + y) % 2))
                << x << "," << y;
    // The scattered ids need more than the palette.
    const std::vector<uint32_t> many = tesel::distinctColourIndices(cases[3].regions);
    EXPECT_GE(*std::max_element(many.begin(), many.end()), tesel::distinctPalette().size());
}

TEST(RegionColours, ThePaletteIsWellSeparatedAndTheColoursBeyondItAreAllDifferent) {
    const auto palette = tesel::distinctPalette();
    ASSERT_GE(palette.size(), 8u);
    const auto distance = [](RegionColour a, RegionColour b) {
        return std::hypot(double(a.r) - b.r, double(a.g) - b.g, double(a.b) - b.b);
    };
    const RegionColour boundaryYellow{255, 224, 0};
    for (size_t i = 0; i < palette.size(); ++i) {
        EXPECT_EQ(tesel::distinctColour(uint32_t(i)), palette[i]);
        EXPECT_GT(distance(palette[i], boundaryYellow), 100) << i;
        for (size_t j = i + 1; j < palette.size(); ++j)
            EXPECT_GT(distance(palette[i], palette[j]), 70) << i << " " << j;
    }
    std::set<uint32_t> seen;
    constexpr uint32_t kIndices = 300000;
    for (uint32_t i = 0; i < kIndices; ++i) {
        const RegionColour c = tesel::distinctColour(i);
        seen.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
    }
    EXPECT_EQ(seen.size(), kIndices);
}

TEST(RegionColours, MeansAreRoundedHalfUpAndPaintedWherePixelsHaveAnId) {
    // 3 × 2, rows padded to 12 bytes: id 2 on the top row's right, no region at (0, 1).
    RegionesImagen r = regionsOf(3, 2,
                                 {1, 2, 2,  //
                                  0, 1, 1});
    r.tabla[0].mediaR = 12.5;
    r.tabla[0].mediaG = 12.49;
    r.tabla[0].mediaB = 254.5;
    r.tabla[1].mediaR = 0.5;
    r.tabla[1].mediaG = 100;
    r.tabla[1].mediaB = 0.4;
    const std::vector<RegionColour> means = tesel::meanRegionColours(r);
    EXPECT_EQ(means, (std::vector<RegionColour>{{13, 12, 255}, {1, 100, 0}}));

    constexpr size_t kStride = 12;
    std::vector<unsigned char> photo(2 * kStride);
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<unsigned char>(200 + i);
    std::vector<unsigned char> out(photo.size(), 0);
    tesel::paintRegionColours(r, means, {photo.data(), kStride, 3, 2}, out.data());
    // Bottom row first in the rows: (0, 1) keeps the photograph, then id 1 twice; the padding
    // stays the photograph's.
    const std::vector<unsigned char> expected = {
        200, 201, 202, 255, 12,  13, 255, 12,  13, 209, 210, 211,  // bottom row (y 1)
        255, 12,  13,  0,   100, 1,  0,   100, 1,  221, 222, 223,  // top row (y 0)
    };
    EXPECT_EQ(out, expected);
}

}  // namespace
