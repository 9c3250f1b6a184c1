// The regions method: tiles joined to the end, every pixel flooded into a region, each region's
// 4-connected pieces numbered in raster order and painted with their mean colour; and the two
// steps it shares with the tiles method's ids, checked against plain references.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <tuple>
#include <vector>

#include "document/ConversionFilas.h"
#include "document/ImagenBMP.h"
#include "document/RegionPieces.h"
#include "document/Regiones.h"
#include "document/RegionsMethod.h"
#include "document/Segmentacion.h"
#include "engine/kernels/ConversionColor.cuh"
#include "platform/gpu/Platform.h"

namespace {

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb&) const = default;
    bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

// A 24-bit BMP file of W × H pixels whose colour at (x, y), y from the top, `colour` gives.
std::vector<unsigned char> bmp(int W, int H, const std::function<Rgb(int, int)>& colour) {
    const int stride = (3 * W + 3) / 4 * 4;
    std::vector<unsigned char> f(54 + static_cast<size_t>(stride) * H, 0);
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'B';
    f[1] = 'M';
    u32(2, static_cast<uint32_t>(f.size()));
    u32(10, 54);
    u32(14, 40);
    u32(18, static_cast<uint32_t>(W));
    u32(22, static_cast<uint32_t>(H));
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Rgb c = colour(x, y);
            unsigned char* p = &f[54 + static_cast<size_t>(H - 1 - y) * stride + 3 * x];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    return f;
}

Rgb pixelOf(const ImagenBMP& image, int x, int y) {
    const size_t stride = 3 * static_cast<size_t>(image.ancho()) + image.rowPadding;
    const unsigned char* p =
        image.pixelRows + static_cast<size_t>(image.alto() - 1 - y) * stride + 3 * size_t(x);
    return {p[2], p[1], p[0]};
}

struct Run {
    ImagenBMP image;
    RegionesImagen regions;
    ResultadoSegmentacion result;
};

// Segments the picture with the regions method (its defaults unless `p` is given).
std::unique_ptr<Run> segment(
    const std::vector<unsigned char>& file,
    ParametrosSegmentacion p = ParametrosSegmentacion::defaultsFor(SegmentationMethod::Regions)) {
    auto run = std::make_unique<Run>();
    EXPECT_TRUE(run->image.loadBMPFromMemory(file.data(), file.size()));
    OpcionesSegmentacion o;
    o.regiones = &run->regions;
    run->result = segmentarImagen(run->image, p, o);
    EXPECT_TRUE(run->result.ok()) << std::string(run->result.motivo.begin(),
                                                 run->result.motivo.end());
    return run;
}

// The colours a picture holds, with how many pixels each.
std::map<Rgb, long long> coloursOf(const ImagenBMP& image) {
    std::map<Rgb, long long> c;
    for (int y = 0; y < image.alto(); ++y)
        for (int x = 0; x < image.ancho(); ++x) ++c[pixelOf(image, x, y)];
    return c;
}

// Plain references: the 4-connected pieces of equal non-zero values by breadth-first search,
// numbered in raster order of their first pixel.
std::vector<uint32_t> piecesByBfs(const std::vector<uint32_t>& values, int W, int H) {
    std::vector<uint32_t> id(values.size(), 0);
    uint32_t next = 0;
    std::vector<size_t> queue;
    for (size_t s = 0; s < values.size(); ++s) {
        if (values[s] == 0 || id[s] != 0) continue;
        id[s] = ++next;
        queue.assign(1, s);
        for (size_t i = 0; i < queue.size(); ++i) {
            const size_t p = queue[i];
            const int x = static_cast<int>(p % W), y = static_cast<int>(p / W);
            const std::array<std::pair<bool, size_t>, 4> nb{
                {{x > 0, p - 1}, {x + 1 < W, p + 1}, {y > 0, p - W}, {y + 1 < H, p + W}}};
            for (const auto& [in, q] : nb)
                if (in && id[q] == 0 && values[q] == values[p]) {
                    id[q] = next;
                    queue.push_back(q);
                }
        }
    }
    return id;
}

// The flood as its rule says, over the whole picture at once: of every (unassigned pixel,
// assigned neighbour) pair, the one of least squared distance to the neighbour's region mean
// goes first, then the smaller pixel index, then the region of smaller least tile index.
std::vector<uint32_t> floodByRule(std::vector<uint32_t> region, int W, int H,
                                  const std::vector<std::array<int, 3>>& means,
                                  const std::vector<std::array<int, 3>>& samples) {
    using Pair = std::tuple<long long, size_t, uint32_t>;  // distance, pixel, region + 1
    std::set<Pair> pairs;
    const auto offer = [&](size_t p, uint32_t r) {
        long long d = 0;
        for (int c = 0; c < 3; ++c) {
            const long long e = samples[p][c] - means[r - 1][c];
            d += e * e;
        }
        pairs.insert({d, p, r});
    };
    const auto neighbours = [&](size_t p) {
        const int x = static_cast<int>(p % W), y = static_cast<int>(p / W);
        std::vector<size_t> n;
        if (x > 0) n.push_back(p - 1);
        if (x + 1 < W) n.push_back(p + 1);
        if (y > 0) n.push_back(p - W);
        if (y + 1 < H) n.push_back(p + W);
        return n;
    };
    for (size_t p = 0; p < region.size(); ++p)
        if (region[p] == 0)
            for (size_t q : neighbours(p))
                if (region[q] != 0) offer(p, region[q]);
    while (!pairs.empty()) {
        const auto [d, p, r] = *pairs.begin();
        pairs.erase(pairs.begin());
        if (region[p] != 0) continue;
        region[p] = r;
        for (size_t q : neighbours(p))
            if (region[q] == 0) offer(q, r);
    }
    return region;
}

TEST(RegionsMethod, RedAndBlueHalvesAreTwoRegionsPaintedInTheirOwnColours) {
    const Rgb red{200, 30, 30}, blue{30, 30, 200};
    const auto run = segment(bmp(801, 401, [&](int x, int) { return x < 400 ? red : blue; }));
    const std::map<Rgb, long long> colours = coloursOf(run->image);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours.at(red), 400 * 401);
    EXPECT_EQ(colours.at(blue), 401 * 401);
    ASSERT_EQ(run->regions.cantidad(), 2u);
    EXPECT_EQ(run->regions.metodo, SegmentationMethod::Regions);
    const EtiquetaRegion& left = run->regions.tabla[0];
    EXPECT_EQ(std::tie(left.pixeles, left.x0, left.y0, left.x1, left.y1),
              std::make_tuple(400LL * 401, 0, 0, 399, 400));
    EXPECT_DOUBLE_EQ(left.mediaR, 200);
    EXPECT_DOUBLE_EQ(run->regions.tabla[1].mediaB, 200);
    EXPECT_EQ(left.bloques + run->regions.tabla[1].bloques, 40 * 20);
    for (int x : {0, 399, 400, 800}) EXPECT_EQ(run->regions.etiquetaEn(x, 200), x < 400 ? 1u : 2u);
}

TEST(RegionsMethod, ASerpentineBandIsOneRegionOnItsBackground) {
    // A band 60 pixels wide winding three times across the picture: the join follows it to the
    // end, where the merge's sweeps stop after a few turns.
    const Rgb ground{90, 110, 100}, band{210, 180, 40};
    const auto inBand = [](int x, int y) {
        const bool rows = (y >= 40 && y < 100) || (y >= 200 && y < 260) || (y >= 360 && y < 420);
        const bool right = x >= 540 && x < 600 && y >= 40 && y < 260;
        const bool left = x >= 40 && x < 100 && y >= 200 && y < 420;
        return (rows && x >= 40 && x < 600) || right || left;
    };
    const auto run =
        segment(bmp(640, 480, [&](int x, int y) { return inBand(x, y) ? band : ground; }));
    ASSERT_EQ(run->regions.cantidad(), 2u);
    const std::map<Rgb, long long> colours = coloursOf(run->image);
    ASSERT_EQ(colours.size(), 2u);
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 7)
            ASSERT_EQ(pixelOf(run->image, x, y), inBand(x, y) ? band : ground) << x << ", " << y;
}

// What the flooded regions' second join is for: a surface the tiles' means split (a ramp of
// light across the picture, a texture of dark and light stripes whose tiles grew on one kind of
// stripe each) comes out whole, and a region told from its ground by hue alone, at the ground's
// lightness, stays apart.
TEST(RegionsMethod, SurfacesTheTilesSplitComeOutWholeAndHueAloneKeepsARegionApart) {
    struct Case {
        const char* name;
        std::function<Rgb(int, int)> colour;
        std::function<bool(int, int)> inside;  // the true region of (x, y): one or the other
    };
    const auto disc = [](int x, int y) {
        return (x - 320) * (x - 320) + (y - 240) * (y - 240) < 120 * 120;
    };
    const Case cases[] = {
        {"a ramp of light, left to right",
         [](int x, int) {
             const auto v = static_cast<unsigned char>(40 + x * 180 / 639);
             return Rgb{v, v, static_cast<unsigned char>(v / 2 + 60)};
         },
         [](int, int) { return true; }},
        {"stripes 12 pixels apart in a disc on a flat ground",
         [&](int x, int y) {
             if (!disc(x, y)) return Rgb{60, 140, 90};
             return (x + y) / 6 % 2 ? Rgb{220, 190, 120} : Rgb{150, 110, 60};
         },
         disc},
        {"a face's hue on a pale wall of its lightness",
         [&](int x, int y) {
             return disc(x, y) ? Rgb{222, 178, 150} : Rgb{196, 186, 182};
         },
         disc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = segment(bmp(640, 480, c.colour));
        // Each true region is one found region, but for a pixel or two along an edge.
        std::map<uint32_t, long long> in, out;
        long long inside = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const bool i = c.inside(x, y);
                inside += i;
                ++(i ? in : out)[run->regions.etiquetaEn(x, y)];
            }
        const auto largest = [](const std::map<uint32_t, long long>& m) {
            return *std::max_element(m.begin(), m.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            });
        };
        const auto [inId, inPixels] = largest(in);
        EXPECT_GT(inPixels, 0.99 * inside) << in.size() << " ids inside";
        if (inside < 640 * 480) {
            const auto [outId, outPixels] = largest(out);
            EXPECT_GT(outPixels, 0.99 * (640 * 480 - inside)) << out.size() << " ids outside";
            EXPECT_NE(outId, inId);
        }
    }
}

TEST(RegionsMethod, AFlatPictureIsOneRegionCoveringEveryPixel) {
    for (const auto& [W, H] : {std::pair{640, 480}, std::pair{20, 15}, std::pair{21, 300}}) {
        SCOPED_TRACE(std::to_string(W) + " × " + std::to_string(H));
        const auto run = segment(bmp(W, H, [](int, int) { return Rgb{120, 60, 200}; }));
        ASSERT_EQ(run->regions.cantidad(), 1u);
        EXPECT_EQ(run->regions.tabla[0].pixeles, static_cast<long long>(W) * H);
        EXPECT_TRUE(std::all_of(run->regions.mapa.begin(), run->regions.mapa.end(),
                                [](uint32_t id) { return id == 1; }));
        EXPECT_EQ(coloursOf(run->image).size(), 1u);
        EXPECT_EQ(pixelOf(run->image, W - 1, H - 1), (Rgb{120, 60, 200}));
    }
}

// A photograph and a noisy synthetic picture: both methods' ids are each one 4-connected piece,
// numbered in raster order of their first pixel; the regions method leaves no pixel without one
// and paints each with its region's rounded mean.
TEST(RegionsMethod, EveryIdIsOne4ConnectedPieceNumberedInRasterOrder) {
    for (const SegmentationMethod method :
         {SegmentationMethod::Tiles, SegmentationMethod::Regions}) {
        SCOPED_TRACE(methodName(method));
        ImagenBMP image;
        ASSERT_TRUE(image.loadBMP(L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp"));
        ImagenBMP input;
        ASSERT_TRUE(input.loadBMP(L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp"));
        RegionesImagen regions;
        OpcionesSegmentacion o;
        o.regiones = &regions;
        ASSERT_TRUE(segmentarImagen(image, ParametrosSegmentacion::defaultsFor(method), o).ok());
        const int W = 600, H = 400;
        EXPECT_EQ(piecesByBfs(regions.mapa, W, H), regions.mapa);
        ASSERT_GT(regions.cantidad(), 3u);
        if (method == SegmentationMethod::Regions) {
            EXPECT_EQ(std::count(regions.mapa.begin(), regions.mapa.end(), 0u), 0);
            std::vector<std::array<double, 3>> sums(regions.cantidad(), {0, 0, 0});
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const Rgb c = pixelOf(input, x, y);
                    auto& s = sums[regions.etiquetaEn(x, y) - 1];
                    s[0] += c.r;
                    s[1] += c.g;
                    s[2] += c.b;
                }
            for (int y = 0; y < H; y += 3)
                for (int x = 0; x < W; x += 3) {
                    const EtiquetaRegion& e = *regions.buscar(regions.etiquetaEn(x, y));
                    const auto& s = sums[e.etiqueta - 1];
                    const double n = static_cast<double>(e.pixeles);
                    ASSERT_EQ(pixelOf(image, x, y),
                              (Rgb{redondearMedia(s[0] / n), redondearMedia(s[1] / n),
                                   redondearMedia(s[2] / n)}))
                        << x << ", " << y;
                }
        }
    }
}

TEST(RegionsMethod, RedondearMediaRoundsHalvesUp) {
    for (const auto& [mean, rounded] : std::vector<std::pair<double, int>>{
             {0, 0}, {0.49, 0}, {0.5, 1}, {199.5, 200}, {254.5, 255}, {255, 255}, {30.4999, 30}})
        EXPECT_EQ(redondearMedia(mean), rounded) << mean;
}

// A noisy picture with soft regions: the same ids on one thread and on many, in whatever order
// the gaps are flooded.
TEST(RegionsMethod, TheSameRegionsOnOneThreadAndOnMany) {
    unsigned long long state = 99;
    const auto noise = [&state] { return (state = state * 6364136223846793005ull + 1) >> 59; };
    const auto file = bmp(1237, 911, [&](int x, int y) {
        const int dx = x - 600, dy = y - 450;
        const bool disc = dx * dx + dy * dy < 300 * 300;
        const int n = static_cast<int>(noise());
        return disc ? Rgb{static_cast<unsigned char>(180 + n), 90,
                          static_cast<unsigned char>(x / 10)}
                    : Rgb{40, static_cast<unsigned char>(120 + n + y / 20), 160};
    });
    std::vector<uint32_t> first;
    std::vector<unsigned char> firstRows;
    for (int threads : {1, 2, 7, 16, 0}) {
        tesel::gpu::setCpuThreads(threads);
        const auto run = segment(file);
        tesel::gpu::setCpuThreads(0);
        const std::vector<unsigned char> rows(
            run->image.pixelRows, run->image.pixelRows + run->image.infoHeader->biSizeImage);
        if (first.empty()) {
            first = run->regions.mapa;
            firstRows = rows;
            EXPECT_GT(run->regions.cantidad(), 1u);
            continue;
        }
        EXPECT_EQ(run->regions.mapa, first) << threads << " threads";
        EXPECT_EQ(rows, firstRows) << threads << " threads";
    }
}

// Random growth on random colours: the means and the flood, gap by gap on several threads, give
// what their rules give done plainly over the whole picture at once.
TEST(RegionsMethod, TheJoinAndTheFloodFollowTheirRulesOverThePictureAtOnce) {
    // Small pictures where two pixels in three grew, so that the gaps are many and small; and
    // larger ones where one in three grew, so that the gaps join into one of many thousands of
    // pixels, which is listed on every thread before it is flooded (the last is large enough to
    // be shared among threads).
    struct Case {
        unsigned seed;
        int W, H;
        bool fewGrew;
    };
    for (const Case c :
         {Case{1, 88, 65, false}, Case{2, 89, 64, false}, Case{3, 90, 63, false},
          Case{4, 91, 62, false}, Case{5, 233, 181, true}, Case{6, 521, 509, true}}) {
        const unsigned seed = c.seed;
        SCOPED_TRACE(seed);
        unsigned long long state = seed;
        const auto rnd = [&state](unsigned n) {
            return static_cast<unsigned>(
                ((state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33) % n);
        };
        const int W = c.W, H = c.H;
        const int Bx = (W - 1) / 20, By = (H - 1) / 20;
        // Few colours, so that equal distances and ties between regions are common; each tile
        // leans to one of three tints, so that some neighbours join and some do not.
        std::vector<int> tint(size_t(Bx) * By);
        for (int& t : tint) t = static_cast<int>(rnd(3));
        std::vector<unsigned char> R(size_t(W) * H), G(R.size()), B(R.size());
        for (size_t i = 0; i < R.size(); ++i) {
            const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
            const int k = std::min((y - 1) / 20, By - 1) * Bx + std::min((x - 1) / 20, Bx - 1);
            const int t = x >= 1 && y >= 1 ? tint[std::max(k, 0)] : 0;
            R[i] = static_cast<unsigned char>(40 + 50 * t + 20 * rnd(3));
            G[i] = static_cast<unsigned char>(60 * rnd(3));
            B[i] = static_cast<unsigned char>(90 + 40 * rnd(2));
        }
        std::vector<uint32_t> marks(R.size(), 0);  // the tile index + 1 where a pixel grew
        for (int y = 1; y <= 20 * By; ++y)
            for (int x = 1; x <= 20 * Bx; ++x)
                if ((rnd(3) == 0) == c.fewGrew)
                    marks[size_t(y) * W + x] =
                        static_cast<uint32_t>((y - 1) / 20 * Bx + (x - 1) / 20 + 1);
        if (c.fewGrew) {
            std::vector<uint32_t> gaps(marks.size());
            for (size_t i = 0; i < marks.size(); ++i) gaps[i] = marks[i] == 0;
            std::map<uint32_t, int> size;
            for (uint32_t id : piecesByBfs(gaps, W, H))
                if (id != 0) ++size[id];
            int largest = 0;
            for (const auto& [id, n] : size) largest = std::max(largest, n);
            ASSERT_GT(largest, 20000);
        }
        std::vector<std::array<int, 3>> samples(R.size());
        for (size_t i = 0; i < R.size(); ++i) {
            unsigned char y, cb, cr;
            kernels::convertirAYCbCr(R[i], G[i], B[i], y, cb, cr);
            samples[i] = {y, cb, cr};
        }
        std::vector<int64_t> tileSums(4 * size_t(Bx) * By, 0);
        for (size_t i = 0; i < R.size(); ++i)
            if (marks[i] != 0) {
                int64_t* t = &tileSums[4 * (marks[i] - 1)];
                for (int c = 0; c < 3; ++c) t[c] += samples[i][c];
                ++t[3];
            }
        // Low enough that tiles of other tints stay apart even as lone tiles, whose threshold the
        // join widens.
        const float threshold = 0.04f;

        // The reference: the tiles as the join joins them (checked on its own below), then the
        // integer means of the grown pixels, the flood, the pieces, done plainly.
        uint32_t joined = 0;
        const std::vector<uint32_t> joinedTiles =
            tesel::joinTiles(tileSums, Bx, By, threshold, joined);
        const int n = Bx * By;
        const int regions = static_cast<int>(joined);
        std::vector<int> regionOfTile(joinedTiles.begin(), joinedTiles.end());
        ASSERT_GT(regions, 1);
        ASSERT_LT(regions, n);  // some tiles joined, some did not
        std::vector<std::array<long long, 4>> sums(regions, {0, 0, 0, 0});
        std::vector<uint32_t> region(R.size(), 0);
        for (size_t i = 0; i < R.size(); ++i)
            if (marks[i] != 0) {
                const int r = regionOfTile[marks[i] - 1];
                region[i] = static_cast<uint32_t>(r + 1);
                for (int c = 0; c < 3; ++c) sums[r][c] += samples[i][c];
                ++sums[r][3];
            }
        std::vector<std::array<int, 3>> means(regions);
        for (int r = 0; r < regions; ++r)
            for (int c = 0; c < 3; ++c) means[r][c] = static_cast<int>(sums[r][c] / sums[r][3]);
        const std::vector<uint32_t> expected =
            piecesByBfs(floodByRule(region, W, H, means, samples), W, H);

        for (int threads : {1, 3, 16}) {
            tesel::gpu::setCpuThreads(threads);
            RegionesImagen got;
            const PlanosImagen planes{W, H, R.data(), G.data(), B.data()};
            tesel::Growth g;
            g.mapa = marks;
            g.tileSums = tileSums;
            g.joinThreshold = threshold;
            g.boundaryShare = 0;  // the flood's own result, before the second join
            g.nBloquesAncho = Bx;
            g.nBloquesAlto = By;
            tesel::regionsFromGrowth(g, planes, got);
            tesel::keepMap(std::move(g), got);
            tesel::gpu::setCpuThreads(0);
            ASSERT_EQ(got.mapa, expected) << threads << " threads";
        }
    }
}

// The join follows the regions' running means: a row of tiles whose colour drifts a little from
// each to the next is not carried from one end to the other, as joining every pair of alike
// neighbours would carry it, yet tiles of one colour join whatever their order.
TEST(RegionsMethod, TheJoinDoesNotChainAlongAGradient) {
    const int Bx = 30, By = 1;
    std::vector<int64_t> ramp(4 * Bx), flat(4 * Bx);
    for (int k = 0; k < Bx; ++k) {
        const int64_t y = 60 + 4 * k;  // each step 4 of about 200: 2 %, well below 10 %
        for (const auto& [sums, v] : {std::pair{&ramp, y}, std::pair{&flat, int64_t{90}}}) {
            (*sums)[4 * k] = 100 * v;
            (*sums)[4 * k + 1] = 100 * 128;
            (*sums)[4 * k + 2] = 100 * 128;
            (*sums)[4 * k + 3] = 100;
        }
    }
    uint32_t regions = 0;
    const std::vector<uint32_t> ofRamp = tesel::joinTiles(ramp, Bx, By, 0.1f, regions);
    EXPECT_GT(regions, 1u);
    EXPECT_NE(ofRamp.front(), ofRamp.back()) << "the ramp's ends are 116 apart";
    for (int k = 1; k < Bx; ++k) EXPECT_LE(ofRamp[k - 1], ofRamp[k]) << "regions are runs of tiles";
    const std::vector<uint32_t> ofFlat = tesel::joinTiles(flat, Bx, By, 0.1f, regions);
    EXPECT_EQ(regions, 1u);
    EXPECT_EQ(ofFlat, std::vector<uint32_t>(Bx, 0u));
    // A threshold of 0 joins nothing, not even equal tiles: the test is strict.
    tesel::joinTiles(flat, Bx, By, 0.0f, regions);
    EXPECT_EQ(regions, static_cast<uint32_t>(Bx));
}

// The numbering of pieces, shared by both methods, against breadth-first search, on maps whose
// pieces cross the bands the rows are shared out in.
TEST(RegionsMethod, PiecesAreNumberedAsBreadthFirstSearchNumbersThem) {
    for (const auto& [W, H, values] : {std::tuple{700, 500, 2u}, std::tuple{1031, 263, 3u},
                                       std::tuple{512, 1024, 5u}, std::tuple{1, 900, 2u}}) {
        unsigned long long state = W * 7 + H;
        const auto rnd = [&state](unsigned n) {
            return static_cast<unsigned>(((state = state * 6364136223846793005ull + 1) >> 33) % n);
        };
        std::vector<uint32_t> map(size_t(W) * H);
        // Long horizontal and vertical strokes over noise, so that pieces span many rows.
        for (size_t i = 0; i < map.size(); ++i) map[i] = rnd(values);
        for (int k = 0; k < 40; ++k) {
            const int x = static_cast<int>(rnd(W)), len = static_cast<int>(rnd(H));
            for (int y = 0; y < len; ++y) map[size_t(y) * W + x] = 1;
        }
        const std::vector<uint32_t> expected = piecesByBfs(map, W, H);
        for (int threads : {1, 2, 5, 16}) {
            tesel::gpu::setCpuThreads(threads);
            std::vector<uint32_t> got = map;
            const uint32_t R = tesel::detail::numberPieces(got, W, H);
            tesel::gpu::setCpuThreads(0);
            ASSERT_EQ(got, expected) << W << " × " << H << ", " << threads << " threads";
            EXPECT_EQ(R, *std::max_element(expected.begin(), expected.end()));
        }
    }
}

}  // namespace

namespace {

// The growth's labels as the regions method takes them: widened where they lie (the CPU device)
// or copied out band by band (a GPU), each grown pixel as its tile's value, with the same sums.
TEST(RegionsMethod, TheGrowthComesOverAlikeWidenedInPlaceOrCopied) {
    ImagenBMP image;
    ASSERT_TRUE(image.loadBMP(L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp"));
    ImagenCUDA& engine = *image.engine;
    const int W = image.ancho(), H = image.alto();
    const auto grow = [&] {
        ASSERT_TRUE(engine.reservarPlanosYCbCr(W, H));
        filasAPlanosYCbCr(image, engine.soaYCbCrDevice, engine.devicePitch);
        ControlSegmentacion control;
        control.soloCrecimiento = true;
        ASSERT_TRUE(engine.segmentarYCbCr(50, 50, 0.1f, 0.05f, control).ok());
    };
    grow();
    std::vector<float3> means;
    int Bx = 0, By = 0;
    ASSERT_TRUE(engine.descargarMedias(means, Bx, By));
    ASSERT_EQ(means.size(), size_t(Bx) * By);
    std::vector<uint32_t> values(means.size());
    for (size_t k = 0; k < values.size(); ++k) values[k] = static_cast<uint32_t>(3 * k + 7);

    std::vector<uint32_t> copied(size_t(W) * H, 0xDEADBEEF);
    std::vector<int64_t> copiedSums(4 * values.size());
    ASSERT_TRUE(engine.descargarRegiones(copied.data(), nullptr, nullptr, Bx, By, values.data(),
                                         copiedSums.data()));
    grow();
    std::vector<int64_t> sums(4 * values.size());
    size_t stride = 0;
    const uint32_t* inPlace = engine.regionesEnSitio(values.data(), sums.data(), stride);
    ASSERT_NE(inPlace, nullptr);
    ASSERT_GE(stride, size_t(W));
    EXPECT_EQ(sums, copiedSums);
    long long grown = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t v = inPlace[size_t(y) * stride + x];
            ASSERT_EQ(v, copied[size_t(y) * W + x]) << x << ", " << y;
            const bool inGrid = x >= 1 && x <= 20 * Bx && y >= 1 && y <= 20 * By;
            if (!inGrid) {
                ASSERT_EQ(v, 0u) << x << ", " << y;
            }
            if (v != 0) {
                ASSERT_EQ(v, values[size_t((y - 1) / 20) * Bx + (x - 1) / 20]);
                ++grown;
            }
        }
    long long counted = 0;
    for (size_t k = 0; k < values.size(); ++k) counted += sums[4 * k + 3];
    EXPECT_EQ(counted, grown);
    EXPECT_GT(grown, W * H / 2);
    engine.soltarRegiones();
    EXPECT_EQ(engine.regionesEnSitio(values.data(), sums.data(), stride), nullptr);
}

}  // namespace

namespace {

// The join's own rules, on grids of random tiles: regions are 4-connected runs of tiles, numbered
// by their least tile; a threshold that grows only joins more; two regions left apart are not
// alike by the test; and the result does not depend on how the grid is laid out in memory
// (a grid and its mirror image give mirrored regions of the same sizes).
TEST(RegionsMethod, TheJoinGivesConnectedRegionsThatGrowWithTheThreshold) {
    for (unsigned seed : {5u, 6u, 7u}) {
        unsigned long long state = seed;
        const auto rnd = [&state](unsigned n) {
            return static_cast<unsigned>(((state = state * 6364136223846793005ull + 1) >> 33) % n);
        };
        const int Bx = 23, By = 17, n = Bx * By;
        std::vector<int64_t> sums(4 * n);
        for (int k = 0; k < n; ++k) {
            const int64_t count = 1 + rnd(400);
            sums[4 * k] = count * (80 + (k % Bx > 11 ? 40 : 0) + rnd(20));
            sums[4 * k + 1] = count * (120 + rnd(10));
            sums[4 * k + 2] = count * (128 + (k / Bx > 8 ? 30 : 0));
            sums[4 * k + 3] = count;
        }
        uint32_t previous = n + 1;
        for (const float threshold : {0.02f, 0.05f, 0.1f, 0.2f, 0.5f}) {
            uint32_t regions = 0;
            const std::vector<uint32_t> region = tesel::joinTiles(sums, Bx, By, threshold, regions);
            EXPECT_LE(regions, previous) << threshold;
            previous = regions;
            // Numbered by least tile, each a connected set of tiles.
            uint32_t next = 0;
            for (int k = 0; k < n; ++k) {
                if (region[k] == next) ++next;
                ASSERT_LT(region[k], next);
            }
            EXPECT_EQ(next, regions);
            std::vector<uint32_t> asPixels(region.begin(), region.end());
            for (uint32_t& r : asPixels) ++r;
            const std::vector<uint32_t> pieces = piecesByBfs(asPixels, Bx, By);
            EXPECT_EQ(*std::max_element(pieces.begin(), pieces.end()), regions) << threshold;
        }
        uint32_t all = 0;
        tesel::joinTiles(sums, Bx, By, 10.0f, all);
        EXPECT_EQ(all, 1u);
    }
}

}  // namespace
