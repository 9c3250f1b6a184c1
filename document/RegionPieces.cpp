#include "document/RegionPieces.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

namespace tesel::detail {
namespace {

constexpr int kTileSide = 20;

// Images of a photograph's size are shared out among the cores the CPU device uses; small ones
// are not worth waking them.
int threadsFor(size_t pixels, int rows) {
    const int t = pixels >= (size_t{1} << 18) ? tesel::gpu::cpuThreads() : 1;
    return std::max(1, std::min(t, rows));
}

// A run of equal non-zero values in one row: columns x0 to x1 − 1.
struct Run {
    int x0, x1;
    uint32_t value;
    uint32_t parent;  // an earlier run of the same piece (or itself): always ≤ its own index
};

struct Band {
    int y0 = 0, y1 = 0;               // rows y0 to y1 − 1
    std::vector<Run> runs;            // in raster order
    std::vector<uint32_t> rowStarts;  // first run of each row, local, and one past the last
    uint32_t offset = 0;              // the global index of its first run
    uint32_t firstId = 0;             // ids before its first root
};

// The runs of rows y0..y1 − 1 and their pieces within the band, every parent local and final.
// A run is a stretch of pixels of one non-zero key.
// `prepare(row)` may rewrite each row first, while it is at hand.
template <class Key, class Prepare>
void scanBand(Band& band, const MapView& map, const Key& key, const Prepare& prepare) {
    const int W = map.W;
    band.runs.clear();
    band.rowStarts.assign(static_cast<size_t>(band.y1 - band.y0) + 1, 0);
    for (int y = band.y0; y < band.y1; ++y) {
        uint32_t* const row = map.row(y);
        prepare(row);
        band.rowStarts[static_cast<size_t>(y - band.y0)] = static_cast<uint32_t>(band.runs.size());
        for (int x = 0; x < W;) {
            const uint32_t v = key(row[x]);
            int e = x + 1;
            while (e < W && key(row[e]) == v) ++e;
            if (v != 0) {
                const auto self = static_cast<uint32_t>(band.runs.size());
                band.runs.push_back({x, e, v, self});
            }
            x = e;
        }
    }
    band.rowStarts.back() = static_cast<uint32_t>(band.runs.size());

    std::vector<Run>& runs = band.runs;
    const auto find = [&runs](uint32_t r) {
        uint32_t root = r;
        while (runs[root].parent != root) root = runs[root].parent;
        while (runs[r].parent != root) r = std::exchange(runs[r].parent, root);
        return root;
    };
    // Each run meets the runs of the row above that overlap it; the later root joins the earlier.
    for (size_t row = 1; row + 1 < band.rowStarts.size(); ++row) {
        uint32_t a = band.rowStarts[row - 1];
        const uint32_t aEnd = band.rowStarts[row];
        for (uint32_t b = band.rowStarts[row]; b < band.rowStarts[row + 1]; ++b) {
            while (a < aEnd && runs[a].x1 <= runs[b].x0) ++a;
            for (uint32_t c = a; c < aEnd && runs[c].x0 < runs[b].x1; ++c) {
                if (runs[c].value != runs[b].value) continue;
                const uint32_t rc = find(c), rb = find(b);
                if (rc != rb) runs[std::max(rc, rb)].parent = std::min(rc, rb);
            }
        }
    }
    // Parents point back, so one pass in order leaves every run pointing at its root.
    for (Run& r : runs) r.parent = runs[r.parent].parent;
}

// The run of global index g: in its own band mostly, else found by the bands' offsets.
struct Runs {
    std::vector<Band>& bands;
    Run& at(uint32_t g) {
        size_t lo = 0, hi = bands.size();
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            (bands[mid].offset <= g ? lo : hi) = mid;
        }
        return bands[lo].runs[g - bands[lo].offset];
    }
    // Each parent is an earlier run, so the root of a piece is its first run in raster order.
    uint32_t root(uint32_t r) {
        uint32_t root = r;
        while (at(root).parent != root) root = at(root).parent;
        while (at(r).parent != root) r = std::exchange(at(r).parent, root);
        return root;
    }
};

// The pieces of equal non-zero keys, numbered in raster order; `write(id)` gives what a piece's
// pixels then hold, `count(R)` hears how many there are and then `first(id, x, y)`, from any
// thread, of each piece's first pixel; `length(id, n)` of each run of n pixels; `prepare(row)`
// may rewrite each row before it is read.
template <class Key, class Write, class Count, class First, class Length, class Prepare>
uint32_t numberPiecesBy(const MapView& map, const Key& key, const Write& write, const Count& count,
                        const First& first, const Length& length, const Prepare& prepare) {
    const int W = map.W, H = map.H;
    if (W <= 0 || H <= 0) return 0;
    const int threads = threadsFor(static_cast<size_t>(W) * static_cast<size_t>(H), H);
    std::vector<Band> bands(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        bands[static_cast<size_t>(t)].y0 =
            static_cast<int>(static_cast<long long>(H) * t / threads);
        bands[static_cast<size_t>(t)].y1 =
            static_cast<int>(static_cast<long long>(H) * (t + 1) / threads);
    }
    tesel::gpu::forEachPart(
        threads, [&](int t, int) { scanBand(bands[static_cast<size_t>(t)], map, key, prepare); });

    // Parents become global indices; a band's first row meets the last row of the band above.
    uint32_t total = 0;
    for (Band& b : bands) {
        b.offset = total;
        total += static_cast<uint32_t>(b.runs.size());
    }
    Runs all{bands};
    if (threads > 1) {
        std::vector<std::vector<uint32_t>> localRoots(bands.size());
        for (size_t i = 0; i < bands.size(); ++i) {
            Band& b = bands[i];
            for (size_t k = 0; k < b.runs.size(); ++k) {
                if (b.runs[k].parent == k)
                    localRoots[i].push_back(b.offset + static_cast<uint32_t>(k));
                b.runs[k].parent += b.offset;
            }
        }
        for (size_t i = 1; i < bands.size(); ++i) {
            Band &up = bands[i - 1], &down = bands[i];
            if (up.runs.empty() || down.runs.empty()) continue;
            const size_t lastRow = up.rowStarts.size() - 2;
            uint32_t a = up.rowStarts[lastRow];
            const uint32_t aEnd = up.rowStarts[lastRow + 1];
            for (uint32_t b = 0; b < down.rowStarts[1]; ++b) {
                const Run& rb = down.runs[b];
                while (a < aEnd && up.runs[a].x1 <= rb.x0) ++a;
                for (uint32_t c = a; c < aEnd && up.runs[c].x0 < rb.x1; ++c) {
                    if (up.runs[c].value != rb.value) continue;
                    const uint32_t x = all.root(up.offset + c);
                    const uint32_t y = all.root(down.offset + b);
                    if (x != y) all.at(std::max(x, y)).parent = std::min(x, y);
                }
            }
        }
        // Every parent is a band's root, which points back (or at itself): the bands' roots, in
        // order, find their pieces' first runs, then every other run takes its root's.
        for (const std::vector<uint32_t>& roots : localRoots)
            for (uint32_t r : roots) {
                Run& run = all.at(r);
                run.parent = all.at(run.parent).parent;
            }
        tesel::gpu::forEachPart(threads, [&](int t, int) {
            Band& b = bands[static_cast<size_t>(t)];
            Runs mine{bands};
            // The bands' roots hold their final parent already and are left alone: other bands
            // read them now.
            for (Run& r : b.runs)
                if (const uint32_t p = mine.at(r.parent).parent; p != r.parent) r.parent = p;
        });
    }

    // The roots, in raster order, are the pieces' ids; a root keeps its id in its value.
    uint32_t R = 0;
    for (Band& b : bands) {
        b.firstId = R;
        for (size_t i = 0; i < b.runs.size(); ++i)
            R += b.runs[i].parent == b.offset + static_cast<uint32_t>(i);
    }
    count(R);
    tesel::gpu::forEachPart(threads, [&](int t, int) {
        Band& b = bands[static_cast<size_t>(t)];
        uint32_t id = b.firstId;
        size_t row = 0;
        for (size_t i = 0; i < b.runs.size(); ++i)
            if (b.runs[i].parent == b.offset + static_cast<uint32_t>(i)) {
                b.runs[i].value = ++id;
                while (b.rowStarts[row + 1] <= i) ++row;
                first(id, b.runs[i].x0, b.y0 + static_cast<int>(row));
            }
    });
    tesel::gpu::forEachPart(threads, [&](int t, int) {
        Band& b = bands[static_cast<size_t>(t)];
        Runs mine{bands};
        for (size_t row = 0; row + 1 < b.rowStarts.size(); ++row) {
            uint32_t* out = map.row(b.y0 + static_cast<int>(row));
            for (uint32_t i = b.rowStarts[row]; i < b.rowStarts[row + 1]; ++i) {
                const Run& r = b.runs[i];
                const uint32_t id = r.parent >= b.offset ? b.runs[r.parent - b.offset].value
                                                         : mine.at(r.parent).value;
                std::fill(out + r.x0, out + r.x1, write(id));
                length(id, r.x1 - r.x0);
            }
        }
    });
    return R;
}

}  // namespace

uint32_t numberPieces(const MapView& map) {
    return numberPiecesBy(
        map, [](uint32_t v) { return v; }, [](uint32_t id) { return id; }, [](uint32_t) {},
        [](uint32_t, int, int) {}, [](uint32_t, int) {}, [](uint32_t*) {});
}

uint32_t numberGaps(const MapView& map, std::vector<size_t>& firstPixels,
                    std::vector<uint32_t>& sizes, const uint32_t* valueOf) {
    const int W = map.W;
    std::unique_ptr<std::atomic<uint32_t>[]> counts;
    const uint32_t P = numberPiecesBy(
        map, [](uint32_t v) { return v == 0 ? 1u : 0u; }, [](uint32_t id) { return kGap | id; },
        [&](uint32_t n) {
            firstPixels.assign(n, 0);
            counts = std::make_unique<std::atomic<uint32_t>[]>(n);
        },
        [&](uint32_t id, int x, int y) {
            firstPixels[id - 1] =
                static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x);
        },
        [&](uint32_t id, int n) {
            counts[id - 1].fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
        },
        [valueOf, W](uint32_t* row) {
            if (!valueOf) return;
            for (int x = 0; x < W; ++x)
                if (const uint32_t v = row[x]; v != 0) row[x] = valueOf[v - 1];
        });
    sizes.resize(P);
    for (uint32_t g = 0; g < P; ++g) sizes[g] = counts[g].load(std::memory_order_relaxed);
    return P;
}

namespace {

struct Sums {
    long long pixels = 0;
    unsigned long long r = 0, g = 0, b = 0;
    int x0 = std::numeric_limits<int>::max(), y0 = 0, x1 = -1, y1 = -1;
};

template <class Colours>
void buildTableOf(const MapView& map, RegionesImagen& reg, uint32_t R, const Colours& input) {
    const int W = reg.ancho, H = reg.alto;
    reg.tabla.assign(R, EtiquetaRegion{});
    if (R == 0) return;
    // Bands of rows with sums of their own, as long as they stay a modest part of memory: the
    // sums are integers and the boxes minimums and maximums, so the table is the same however
    // the rows are shared out.
    int threads = threadsFor(static_cast<size_t>(W) * static_cast<size_t>(H), H);
    const size_t perBand = static_cast<size_t>(R) * sizeof(Sums);
    threads = static_cast<int>(
        std::clamp<size_t>((size_t{64} << 20) / perBand, 1, static_cast<size_t>(threads)));
    std::vector<std::vector<Sums>> bands(static_cast<size_t>(threads));
    tesel::gpu::forEachPart(threads, [&](int t, int) {
        std::vector<Sums>& s = bands[static_cast<size_t>(t)];
        s.assign(R, Sums{});
        const int y0 = static_cast<int>(static_cast<long long>(H) * t / threads);
        const int y1 = static_cast<int>(static_cast<long long>(H) * (t + 1) / threads);
        for (int y = y0; y < y1; ++y) {
            const uint32_t* row = map.row(y);
            const auto colours = input.row(y);
            for (int x = 0; x < W;) {
                const uint32_t id = row[x];
                int e = x + 1;
                while (e < W && row[e] == id) ++e;
                if (id != 0) {
                    Sums& a = s[id - 1];
                    if (a.pixels == 0) a.y0 = y;
                    a.pixels += e - x;
                    a.x0 = std::min(a.x0, x);
                    a.x1 = std::max(a.x1, e - 1);
                    a.y1 = y;
                    unsigned long long sr = 0, sg = 0, sb = 0;
                    for (int i = x; i < e; ++i) {
                        sr += colours.R(i);
                        sg += colours.G(i);
                        sb += colours.B(i);
                    }
                    a.r += sr;
                    a.g += sg;
                    a.b += sb;
                }
                x = e;
            }
        }
    });
    std::vector<Sums>& all = bands[0];
    for (size_t t = 1; t < bands.size(); ++t)
        for (uint32_t i = 0; i < R; ++i) {
            const Sums& b = bands[t][i];
            if (b.pixels == 0) continue;
            Sums& a = all[i];
            if (a.pixels == 0) a.y0 = b.y0;  // bands come in order of their rows
            a.pixels += b.pixels;
            a.r += b.r;
            a.g += b.g;
            a.b += b.b;
            a.x0 = std::min(a.x0, b.x0);
            a.x1 = std::max(a.x1, b.x1);
            a.y1 = b.y1;
        }
    for (uint32_t i = 0; i < R; ++i) {
        const Sums& a = all[i];
        const double n = static_cast<double>(std::max<long long>(a.pixels, 1));
        reg.tabla[i] = {i + 1,
                        a.pixels,
                        0,
                        static_cast<double>(a.r) / n,
                        static_cast<double>(a.g) / n,
                        static_cast<double>(a.b) / n,
                        a.x0,
                        a.y0,
                        a.x1,
                        a.y1};
    }
    // A tile belongs to the region its seed pixel lies in.
    for (int by = 0; by < reg.nBloquesAlto; ++by)
        for (int bx = 0; bx < reg.nBloquesAncho; ++bx) {
            const int x = kTileSide * bx + 11, y = kTileSide * by + 11;
            if (x >= W || y >= H) continue;
            const uint32_t id = map.at(x, y);
            if (id != 0) ++reg.tabla[id - 1].bloques;
        }
}

}  // namespace

void buildTable(const MapView& map, RegionesImagen& regiones, uint32_t R,
                const ColoursOfPlanes& input) {
    buildTableOf(map, regiones, R, input);
}
void buildTable(const MapView& map, RegionesImagen& regiones, uint32_t R,
                const ColoursOfRows& input) {
    buildTableOf(map, regiones, R, input);
}
void buildTable(const MapView& map, RegionesImagen& regiones, uint32_t R,
                const ColoursOfView& input) {
    buildTableOf(map, regiones, R, input);
}

}  // namespace tesel::detail
