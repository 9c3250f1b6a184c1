#include "document/RegionsMethod.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "document/InputColours.h"
#include "document/RegionPieces.h"
#include "engine/kernels/ConversionColor.cuh"
#include "engine/kernels/TileMerge.cuh"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

namespace tesel {
namespace {

using detail::kGap;

int threadsFor(size_t pixels) {
    return pixels >= (size_t{1} << 18) ? tesel::gpu::cpuThreads() : 1;
}

// Tiles in one region when either one's test passes, to the end: the connected components of
// that relation over the tile grid. Each tile gets its region's number, regions numbered in
// order of their smallest tile index (which is also how ties between regions are broken).
std::vector<uint32_t> joinTiles(const std::vector<float3>& medias, int Bx, int By,
                                float threshold, uint32_t& regions) {
    const size_t n = static_cast<size_t>(Bx) * static_cast<size_t>(By);
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto find = [&parent](uint32_t k) {
        uint32_t root = k;
        while (parent[root] != root) root = parent[root];
        while (parent[k] != root) k = std::exchange(parent[k], root);
        return root;
    };
    const auto join = [&](uint32_t a, uint32_t b) {
        const uint32_t ra = find(a), rb = find(b);
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    };
    const auto alike = [&](int a, int b) {
        return kernels::similarFrom(medias.data(), a, b, threshold) ||
               kernels::similarFrom(medias.data(), b, a, threshold);
    };
    for (int by = 0; by < By; ++by)
        for (int bx = 0; bx < Bx; ++bx) {
            const int k = by * Bx + bx;
            if (bx + 1 < Bx && alike(k, k + 1)) join(static_cast<uint32_t>(k), static_cast<uint32_t>(k + 1));
            if (by + 1 < By && alike(k, k + Bx)) join(static_cast<uint32_t>(k), static_cast<uint32_t>(k + Bx));
        }
    // Every root is its region's smallest tile, so one pass in order numbers the regions.
    std::vector<uint32_t> region(n);
    regions = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t root = find(static_cast<uint32_t>(k));
        region[k] = root == k ? regions++ : region[root];
    }
    return region;
}

struct Ycc {
    int y, cb, cr;
};

template <class Row>
Ycc yccAt(const Row& row, int x) {
    unsigned char y = 0, cb = 0, cr = 0;
    kernels::convertirAYCbCr(static_cast<unsigned char>(row.R(x)), static_cast<unsigned char>(row.G(x)),
                             static_cast<unsigned char>(row.B(x)), y, cb, cr);
    return {y, cb, cr};
}

int squaredDistance(const Ycc& p, const Ycc& m) {
    const int a = p.y - m.y, b = p.cb - m.cb, c = p.cr - m.cr;
    return a * a + b * b + c * c;
}

// The grown pixels take their tile's region (its number + 1); the regions' means are the integer
// means of their grown pixels' samples.
template <class Colours>
std::vector<Ycc> regionMeans(std::vector<uint32_t>& map, const std::vector<uint32_t>& regionOfTile,
                             uint32_t regions, int W, int H, const Colours& input) {
    struct Sum {
        long long n = 0, y = 0, cb = 0, cr = 0;
    };
    const int threads = std::max(
        1, std::min({threadsFor(static_cast<size_t>(W) * static_cast<size_t>(H)), H,
                     static_cast<int>(std::max<size_t>(1, (size_t{64} << 20) /
                                                              (sizeof(Sum) * std::max(regions, 1u))))}));
    std::vector<std::vector<Sum>> bands(static_cast<size_t>(threads));
    tesel::gpu::forEachPart(threads, [&](int t, int) {
        std::vector<Sum>& s = bands[static_cast<size_t>(t)];
        s.assign(regions, Sum{});
        const int y0 = static_cast<int>(static_cast<long long>(H) * t / threads);
        const int y1 = static_cast<int>(static_cast<long long>(H) * (t + 1) / threads);
        for (int y = y0; y < y1; ++y) {
            uint32_t* row = map.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
            const auto colours = input.row(y);
            for (int x = 0; x < W; ++x) {
                if (row[x] == 0) continue;
                const uint32_t r = regionOfTile[row[x] - 1];
                row[x] = r + 1;
                const Ycc c = yccAt(colours, x);
                Sum& a = s[r];
                ++a.n;
                a.y += c.y;
                a.cb += c.cb;
                a.cr += c.cr;
            }
        }
    });
    std::vector<Ycc> means(regions);
    for (uint32_t r = 0; r < regions; ++r) {
        Sum all;
        for (const std::vector<Sum>& b : bands) {
            all.n += b[r].n;
            all.y += b[r].y;
            all.cb += b[r].cb;
            all.cr += b[r].cr;
        }
        if (all.n > 0)
            means[r] = {static_cast<int>(all.y / all.n), static_cast<int>(all.cb / all.n),
                        static_cast<int>(all.cr / all.n)};
    }
    return means;
}

// One candidate of the flood: a pixel of a gap beside a pixel of region `region`, at `key` =
// squared distance << 32 | pixel index. The smallest key goes first, then the smaller region.
struct Candidate {
    uint64_t key;
    uint32_t region;
};
inline bool later(const Candidate& a, const Candidate& b) {
    return a.key != b.key ? a.key > b.key : a.region > b.region;
}

// Floods one gap: repeatedly the candidate of least distance (then of least pixel index, then of
// least region) gives its pixel its region. A gap meets only its own pixels and the assigned
// pixels around it, so gaps are flooded independently and the result is that of one flood over
// the whole picture in that order.
template <class Colours>
void floodGap(std::vector<uint32_t>& map, int W, int H, size_t firstPixel, uint32_t gap,
              const std::vector<Ycc>& means, const Colours& input, std::vector<size_t>& pixels,
              std::vector<Candidate>& heap) {
    const uint32_t mark = kGap | gap;
    pixels.clear();
    heap.clear();
    const size_t w = static_cast<size_t>(W);
    const auto sampleAt = [&](size_t p) {
        return yccAt(input.row(static_cast<int>(p / w)), static_cast<int>(p % w));
    };
    const auto offer = [&](size_t p, uint32_t region, const Ycc& colour) {
        const auto d = static_cast<uint64_t>(squaredDistance(colour, means[region]));
        heap.push_back({d << 32 | p, region});
        std::push_heap(heap.begin(), heap.end(), later);
    };
    // The gap's pixels, each with the candidates its assigned neighbours make. A listed pixel
    // holds kGap alone (no gap has number 0) until it is assigned: a neighbour that holds it is of
    // this gap, since two gaps never touch.
    const uint32_t listed = kGap;
    pixels.push_back(firstPixel);
    map[firstPixel] = listed;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t p = pixels[i];
        const int x = static_cast<int>(p % w), y = static_cast<int>(p / w);
        const size_t nb[4] = {p - 1, p + 1, p - w, p + w};
        const bool in[4] = {x > 0, x + 1 < W, y > 0, y + 1 < H};
        bool colourKnown = false;
        Ycc colour{};
        for (int k = 0; k < 4; ++k) {
            if (!in[k]) continue;
            const uint32_t v = map[nb[k]];
            if (v == mark) {
                map[nb[k]] = listed;
                pixels.push_back(nb[k]);
            } else if ((v & kGap) == 0) {
                if (!colourKnown) {
                    colour = sampleAt(p);
                    colourKnown = true;
                }
                offer(p, v - 1, colour);
            }
        }
    }
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const Candidate c = heap.back();
        heap.pop_back();
        const size_t p = static_cast<size_t>(c.key & 0xFFFFFFFFu);
        if (map[p] != listed) continue;  // assigned already, by a nearer region
        map[p] = c.region + 1;
        const int x = static_cast<int>(p % w), y = static_cast<int>(p / w);
        const size_t nb[4] = {p - 1, p + 1, p - w, p + w};
        const bool in[4] = {x > 0, x + 1 < W, y > 0, y + 1 < H};
        for (int k = 0; k < 4; ++k)
            if (in[k] && map[nb[k]] == listed) offer(nb[k], c.region, sampleAt(nb[k]));
    }
}

template <class Colours>
void regionsOf(Growth&& growth, float joinThreshold, int W, int H, const Colours& input,
               RegionesImagen& regiones) {
    std::vector<uint32_t> map = std::move(growth.mapa);
    map.resize(static_cast<size_t>(W) * static_cast<size_t>(H));
    const int Bx = growth.nBloquesAncho, By = growth.nBloquesAlto;
    if (Bx <= 0 || By <= 0) {
        // No tile: the picture is one region.
        std::fill(map.begin(), map.end(), 1u);
    } else {
        uint32_t regions = 0;
        const std::vector<uint32_t> regionOfTile =
            joinTiles(growth.medias, Bx, By, joinThreshold, regions);
        const std::vector<Ycc> means = regionMeans(map, regionOfTile, regions, W, H, input);
        std::vector<size_t> firstPixels;
        const uint32_t gaps = detail::numberGaps(map, W, H, firstPixels);
        // Gap 1 holds the first pixel, so the frame of pixels outside the tile grid: mostly the
        // largest, it goes first.
        std::atomic<uint32_t> next{0};
        const int threads = std::max(1, std::min<int>(threadsFor(map.size()), static_cast<int>(gaps)));
        tesel::gpu::forEachPart(threads, [&](int, int) {
            std::vector<size_t> pixels;
            std::vector<Candidate> heap;
            for (uint32_t g; (g = next.fetch_add(1, std::memory_order_relaxed)) < gaps;)
                floodGap(map, W, H, firstPixels[g], g + 1, means, input, pixels, heap);
        });
    }
    regiones.metodo = SegmentationMethod::Regions;
    regiones.ancho = W;
    regiones.alto = H;
    regiones.nBloquesAncho = std::max(Bx, 0);
    regiones.nBloquesAlto = std::max(By, 0);
    regiones.mapa = std::move(map);
    const uint32_t R = detail::numberPieces(regiones.mapa, W, H);
    detail::buildTable(regiones, R, input);
}

// Each region's colour, rounded: one entry per id, index id − 1.
struct Rgb {
    unsigned char r, g, b;
};
std::vector<Rgb> paletteOf(const RegionesImagen& regiones) {
    std::vector<Rgb> colours(regiones.tabla.size());
    for (size_t i = 0; i < colours.size(); ++i) {
        const EtiquetaRegion& e = regiones.tabla[i];
        colours[i] = {redondearMedia(e.mediaR), redondearMedia(e.mediaG), redondearMedia(e.mediaB)};
    }
    return colours;
}

template <class PaintRow>
void paintRows(const RegionesImagen& regiones, const PaintRow& paintRow) {
    const std::vector<Rgb> colours = paletteOf(regiones);
    const int W = regiones.ancho, H = regiones.alto;
    const int threads = std::max(1, std::min(threadsFor(regiones.mapa.size()), H));
    tesel::gpu::parallelRanges(H, threads, [&](long long y0, long long y1) {
        for (long long y = y0; y < y1; ++y)
            paintRow(static_cast<int>(y),
                     regiones.mapa.data() + static_cast<size_t>(y) * static_cast<size_t>(W), colours);
    });
}

}  // namespace

void regionsFromGrowth(Growth&& growth, float joinThreshold, const PlanosImagen& input,
                       RegionesImagen& regiones) {
    regionsOf(std::move(growth), joinThreshold, input.ancho, input.alto,
              detail::ColoursOfPlanes{input}, regiones);
}

void regionsFromGrowth(Growth&& growth, float joinThreshold, const FilasBMP& input,
                       RegionesImagen& regiones) {
    regionsOf(std::move(growth), joinThreshold, input.ancho, input.alto,
              detail::ColoursOfRows{input}, regiones);
}

void regionsFromGrowth(Growth&& growth, float joinThreshold, const PixelesRGB& input, int W,
                       int H, RegionesImagen& regiones) {
    regionsOf(std::move(growth), joinThreshold, W, H, detail::ColoursOfView{input}, regiones);
}

void paintRegionMeans(const RegionesImagen& regiones, unsigned char* rows, size_t stride,
                      size_t bytes) {
    const int W = regiones.ancho, H = regiones.alto;
    paintRows(regiones, [&](int y, const uint32_t* ids, const std::vector<Rgb>& colours) {
        unsigned char* d = rows + static_cast<size_t>(H - 1 - y) * stride;
        for (int x = 0; x < W; ++x, d += 3) {
            const Rgb& c = colours[ids[x] - 1];
            d[0] = c.b;
            d[1] = c.g;
            d[2] = c.r;
        }
        std::fill(d, rows + static_cast<size_t>(H - 1 - y) * stride + stride, 0);
    });
    const size_t used = static_cast<size_t>(H) * stride;
    if (bytes > used) std::fill(rows + used, rows + bytes, 0);
}

void paintRegionMeansRGB(const RegionesImagen& regiones, unsigned char* rgb) {
    const size_t W = static_cast<size_t>(regiones.ancho);
    paintRows(regiones, [&](int y, const uint32_t* ids, const std::vector<Rgb>& colours) {
        unsigned char* d = rgb + static_cast<size_t>(y) * W * 3;
        for (size_t x = 0; x < W; ++x, d += 3) {
            const Rgb& c = colours[ids[x] - 1];
            d[0] = c.r;
            d[1] = c.g;
            d[2] = c.b;
        }
    });
}

void paintRegionMeans(const RegionesImagen& regiones, const PlanosImagen& planes) {
    const size_t W = static_cast<size_t>(regiones.ancho);
    paintRows(regiones, [&](int y, const uint32_t* ids, const std::vector<Rgb>& colours) {
        const size_t i = static_cast<size_t>(y) * W;
        for (size_t x = 0; x < W; ++x) {
            const Rgb& c = colours[ids[x] - 1];
            planes.R[i + x] = c.r;
            planes.G[i + x] = c.g;
            planes.B[i + x] = c.b;
        }
    });
}

}  // namespace tesel
