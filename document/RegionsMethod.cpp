#include "document/RegionsMethod.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <queue>
#include <unordered_map>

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

// Two means' distance, relative to the longer mean, with chroma weighted.
double colourDistance(double ay, double acb, double acr, double by, double bcb, double bcr) {
    constexpr double w2 = kChromaWeight * kChromaWeight;
    const double d = std::sqrt((ay - by) * (ay - by) +
                               w2 * ((acb - bcb) * (acb - bcb) + (acr - bcr) * (acr - bcr)));
    const double longest = std::max(std::sqrt(ay * ay + acb * acb + acr * acr),
                                    std::sqrt(by * by + bcb * bcb + bcr * bcr));
    return longest > 0 ? d / longest : std::numeric_limits<double>::infinity();
}

}  // namespace

std::vector<uint32_t> joinTiles(const std::vector<int64_t>& tileSums, int Bx, int By,
                                float threshold, uint32_t& regions) {
    const size_t n = static_cast<size_t>(std::max(Bx, 0)) * static_cast<size_t>(std::max(By, 0));
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto find = [&parent](uint32_t k) {
        uint32_t root = k;
        while (parent[root] != root) root = parent[root];
        while (parent[k] != root) k = std::exchange(parent[k], root);
        return root;
    };
    // Each region's sums of samples and its count of grown pixels; its mean is their quotient.
    struct Sum {
        double y, cb, cr, n;
    };
    std::vector<Sum> sum(n);
    for (size_t k = 0; k < n; ++k)
        sum[k] = {static_cast<double>(tileSums[4 * k]), static_cast<double>(tileSums[4 * k + 1]),
                  static_cast<double>(tileSums[4 * k + 2]),
                  static_cast<double>(std::max<int64_t>(tileSums[4 * k + 3], 1))};
    const auto distance = [&sum](uint32_t a, uint32_t b) {
        const Sum &A = sum[a], &B = sum[b];
        return colourDistance(A.y / A.n, A.cb / A.n, A.cr / A.n, B.y / B.n, B.cb / B.n, B.cr / B.n);
    };
    // A pair of 4-adjacent tiles' regions as last measured: regions a < b (their least tiles)
    // at the versions they had then. A region's version changes when it takes another in.
    struct Pair {
        double d;
        uint32_t a, b, va, vb;
        bool operator>(const Pair& o) const {
            return d != o.d ? d > o.d : (a != o.a ? a > o.a : b > o.b);
        }
    };
    std::vector<uint32_t> version(n, 0);
    // No pair measured at the widest threshold or beyond would ever be taken: none is kept.
    constexpr double kLeniency = 3.0;
    const double most = threshold * (1.0 + kLeniency);
    std::vector<Pair> start;
    start.reserve(2 * n);
    const auto keep = [&](std::vector<Pair>& to, const Pair& p) {
        if (p.d < most) to.push_back(p);
    };
    for (int by = 0; by < By; ++by)
        for (int bx = 0; bx < Bx; ++bx) {
            const auto k = static_cast<uint32_t>(by * Bx + bx);
            const auto below = k + static_cast<uint32_t>(Bx);
            if (bx + 1 < Bx) keep(start, {distance(k, k + 1), k, k + 1, 0, 0});
            if (by + 1 < By) keep(start, {distance(k, below), k, below, 0, 0});
        }
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> pairs(std::greater<Pair>{},
                                                                           std::move(start));
    // The pair measured nearest joins, if near enough, until none can be. A pair measured before
    // either of its regions changed is measured again, on the regions as they stand, and waits its
    // turn: every join is judged on the regions' running means, and each pair of tiles stays one
    // entry.
    // The mean of a region of few tiles says little of it (a textured tile's region is what grew
    // around its seed): the smaller of a pair sets how near the pair must be, the threshold
    // widened by 1 + kLeniency / √tiles, four times the threshold for a lone tile and nearly the
    // threshold itself for a large region.
    std::vector<double> tiles(n, 1.0);
    const auto allowance = [&](uint32_t a, uint32_t b) {
        return threshold * (1.0 + kLeniency / std::sqrt(std::min(tiles[a], tiles[b])));
    };
    while (!pairs.empty()) {
        const Pair e = pairs.top();
        if (!(e.d < most)) break;
        pairs.pop();
        const uint32_t ra = find(e.a), rb = find(e.b);
        if (ra == rb) continue;
        const uint32_t lo = std::min(ra, rb), hi = std::max(ra, rb);
        if (e.a != lo || e.b != hi || version[lo] != e.va || version[hi] != e.vb) {
            if (const double d = distance(lo, hi); d < most)
                pairs.push({d, lo, hi, version[lo], version[hi]});
            continue;
        }
        if (!(e.d < allowance(lo, hi))) continue;
        tiles[lo] += tiles[hi];
        parent[hi] = lo;
        sum[lo] = {sum[lo].y + sum[hi].y, sum[lo].cb + sum[hi].cb, sum[lo].cr + sum[hi].cr,
                   sum[lo].n + sum[hi].n};
        ++version[lo];
    }
    // Every root is its region's least tile, so one pass in order numbers the regions.
    std::vector<uint32_t> region(n);
    regions = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t root = find(static_cast<uint32_t>(k));
        region[k] = root == k ? regions++ : region[root];
    }
    return region;
}

namespace {

struct Ycc {
    int y, cb, cr;
};

int squaredDistance(const Ycc& p, const Ycc& m) {
    const int a = p.y - m.y, b = p.cb - m.cb, c = p.cr - m.cr;
    return a * a + b * b + c * c;
}

// A pixel's Y, Cb, Cr samples: from the converted planes where they hold them, else converted
// here with the conversion kernel's own arithmetic (the same samples).
template <class Colours>
struct Samples {
    const Colours& input;
    const Growth& growth;
    int gridW, gridH;  // the conversion grid

    Ycc at(int x, int y) const {
        if (growth.ycc.Y && x < gridW && y < gridH) {
            const size_t o = static_cast<size_t>(y) * growth.pitch + static_cast<size_t>(x);
            return {growth.ycc.Y[o], growth.ycc.Cb[o], growth.ycc.Cr[o]};
        }
        const auto row = input.row(y);
        unsigned char Y = 0, cb = 0, cr = 0;
        kernels::convertirAYCbCr(static_cast<unsigned char>(row.R(x)),
                                 static_cast<unsigned char>(row.G(x)),
                                 static_cast<unsigned char>(row.B(x)), Y, cb, cr);
        return {Y, cb, cr};
    }
};

// Each region's mean: the truncated integer mean of its tiles' grown pixels' samples.
std::vector<Ycc> regionMeans(const Growth& g) {
    std::vector<std::array<int64_t, 4>> sums(g.regions, {0, 0, 0, 0});
    for (size_t k = 0; k < g.regionOfTile.size(); ++k)
        for (int c = 0; c < 4; ++c) sums[g.regionOfTile[k]][c] += g.tileSums[4 * k + c];
    std::vector<Ycc> means(g.regions, Ycc{0, 0, 0});
    for (uint32_t r = 0; r < g.regions; ++r)
        if (const int64_t n = sums[r][3]; n > 0)
            means[r] = {static_cast<int>(sums[r][0] / n), static_cast<int>(sums[r][1] / n),
                        static_cast<int>(sums[r][2] / n)};
    return means;
}

constexpr int kIndexBits = 46;
constexpr uint64_t kIndexMask = (uint64_t{1} << kIndexBits) - 1;

// The flood's queue of candidates: a pixel of a gap beside a pixel of some region, as the key
// squared distance << 46 | the pixel's place in the map (distances lie below 2^18, places below
// 2^46); which region a popped key stands for, the pixel keeps. No key is queued twice.
//
// The flood is a bottleneck flood: once a candidate is taken from the rest, every candidate below
// it comes from the region it gave its pixel to (the rest holds none), and each of those pixels
// goes to that region whatever order they are taken in; so they wait on a plain stack that is
// emptied first, and the keys taken from the rest never decrease. The rest is therefore a radix
// heap: keys are appended to the bucket of their highest bit that differs from the last key
// taken, and a bucket is only spread out again when the buckets below it are empty. A word
// tells which buckets hold keys, and each bucket knows its least, so none is searched.
class Candidates {
  public:
    bool empty() const { return near_.empty() && held_ == 0; }
    void clear() {
        near_.clear();
        for (; held_ != 0; held_ &= held_ - 1) {
            const int b = std::countr_zero(held_);
            buckets_[b].clear();
            least_[b] = kNone;
        }
        last_ = 0;
    }
    void push(uint64_t key) {
        if (key <= last_)
            near_.push_back(key);
        else
            add(key);
    }
    // The next key, taken out: one from the stack, else the least; the queue must not be empty.
    uint64_t pop() {
        if (!near_.empty()) {
            const uint64_t top = near_.back();
            near_.pop_back();
            return top;
        }
        const int i = std::countr_zero(held_);
        std::vector<uint64_t>& b = buckets_[i];
        last_ = least_[i];
        least_[i] = kNone;
        held_ &= held_ - 1;
        for (uint64_t k : b)
            if (k != last_) add(k);
        b.clear();
        return last_;
    }

  private:
    static constexpr uint64_t kNone = ~uint64_t{0};
    // A key above last_: in the bucket of the highest bit in which they differ.
    void add(uint64_t key) {
        const int b = 63 - std::countl_zero(key ^ last_);
        buckets_[b].push_back(key);
        least_[b] = std::min(least_[b], key);
        held_ |= uint64_t{1} << b;
    }

    std::vector<uint64_t> near_;  // the keys up to last_, in any order
    std::array<std::vector<uint64_t>, 64> buckets_;
    std::array<uint64_t, 64> least_ = filled();  // each bucket's least key
    static std::array<uint64_t, 64> filled() {
        std::array<uint64_t, 64> a;
        a.fill(kNone);
        return a;
    }
    uint64_t held_ = 0;  // bit b: bucket b holds keys
    uint64_t last_ = 0;  // the last key taken from the buckets
};

// Row and column of a pixel index without a division per pixel: a product by the width's
// reciprocal, corrected by one where rounding lands on the wrong row.
struct Coordinates {
    size_t w;
    double inverse;
    explicit Coordinates(int W) : w(static_cast<size_t>(W)), inverse(1.0 / W) {}
    void of(size_t p, int& x, int& y) const {
        size_t r = static_cast<size_t>(static_cast<double>(p) * inverse);
        if (r * w > p)
            --r;
        else if ((r + 1) * w <= p)
            ++r;
        y = static_cast<int>(r);
        x = static_cast<int>(p - r * w);
    }
};

// A pixel of a gap as it is flooded: its samples, which of its left, right, upper and lower
// neighbours lie in the picture (bits 24–27), and the least distance it has been offered, with
// the least region that offered it.
struct GapPixel {
    uint32_t colour;
    uint32_t least;
    uint32_t region;
};
constexpr uint32_t kNoOffer = ~0u;

inline Ycc colourOf(uint32_t v) {
    return Ycc{static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF),
               static_cast<int>(v & 0xFF)};
}
inline uint64_t keyOf(uint32_t d, size_t at) {
    return static_cast<uint64_t>(d) << kIndexBits | at;
}

// A gap is flooded by giving repeatedly the candidate of least distance (then of least pixel
// index, then of least region) its pixel. A gap meets only its own pixels and the assigned pixels
// around it, so gaps are flooded independently and the result is that of one flood over the
// whole picture in that order.
//
// A pixel is known here by its place in the map, y · stride + x, which orders pixels as their
// index y · W + x does. While it is flooded, a pixel of the gap holds kGap | its slot in `state`.
// Two gaps never touch, so a neighbour that holds kGap is of the same gap.

// A GapPixel of the pixel at (x, y), place `at`, with the first candidate its assigned
// neighbours make, if any.
template <class Colours>
GapPixel describe(const detail::MapView& view, const std::vector<Ycc>& means,
                  const Samples<Colours>& samples, size_t at, int x, int y) {
    const Ycc c = samples.at(x, y);
    const uint32_t inside = (x > 0 ? 1u : 0u) | (x + 1 < view.W ? 2u : 0u) | (y > 0 ? 4u : 0u) |
                            (y + 1 < view.H ? 8u : 0u);
    GapPixel p{inside << 24 | static_cast<uint32_t>(c.y) << 16 | static_cast<uint32_t>(c.cb) << 8 |
                   static_cast<uint32_t>(c.cr),
               kNoOffer, 0};
    // An assigned neighbour offers its region; of several, the nearest, then the least.
    const auto assigned = [&](uint32_t v) {
        if (v & kGap) return;
        const auto d = static_cast<uint32_t>(squaredDistance(c, means[v - 1]));
        if (d < p.least || (d == p.least && v - 1 < p.region)) {
            p.least = d;
            p.region = v - 1;
        }
    };
    const uint32_t* const map = view.data;
    if (inside & 1u) assigned(map[at - 1]);
    if (inside & 2u) assigned(map[at + 1]);
    if (inside & 4u) assigned(map[at - view.stride]);
    if (inside & 8u) assigned(map[at + view.stride]);
    return p;
}

// The flood of one gap whose pixels hold their slots, from the first candidates in `heap`.
// An offer no nearer than one made already would come off the queue after it, once the pixel is
// assigned, so it is never queued; at the same distance, only the least region counts.
void spread(const detail::MapView& view, const std::vector<Ycc>& means, GapPixel* state,
            Candidates& heap) {
    uint32_t* const map = view.data;
    const ptrdiff_t step[4] = {-1, 1, -static_cast<ptrdiff_t>(view.stride),
                               static_cast<ptrdiff_t>(view.stride)};
    while (!heap.empty()) {
        const size_t at = static_cast<size_t>(heap.pop() & kIndexMask);
        const uint32_t here = map[at];
        if ((here & kGap) == 0) continue;  // assigned already, by a nearer region
        const GapPixel& g = state[here & ~kGap];
        const uint32_t region = g.region, inside = g.colour >> 24;
        map[at] = region + 1;
        const Ycc& mean = means[region];
        for (int k = 0; k < 4; ++k) {
            if ((inside >> k & 1u) == 0) continue;
            const size_t n = at + static_cast<size_t>(step[k]);
            if (const uint32_t v = map[n]; (v & kGap) != 0) {
                GapPixel& o = state[v & ~kGap];
                const auto d = static_cast<uint32_t>(squaredDistance(colourOf(o.colour), mean));
                if (d < o.least) {
                    o.least = d;
                    o.region = region;
                    heap.push(keyOf(d, n));
                } else if (d == o.least && region < o.region) {
                    o.region = region;
                }
            }
        }
    }
}

// Floods one small gap on the calling thread, its pixels listed by a search from its first one.
// A listed pixel holds kGap | its slot, and one not yet listed the gap's own mark, which no slot
// takes (slots skip the gap's number).
template <class Colours>
void floodGap(const detail::MapView& view, size_t firstPixel, uint32_t gap, uint32_t size,
              const std::vector<Ycc>& means, const Samples<Colours>& samples,
              std::vector<size_t>& pixels, std::vector<GapPixel>& state, Candidates& heap) {
    const uint32_t mark = kGap | gap;
    pixels.clear();
    heap.clear();
    const size_t stride = view.stride, w = static_cast<size_t>(view.W);
    const Coordinates xy(static_cast<int>(stride));
    uint32_t* const map = view.data;
    state.resize(static_cast<size_t>(size) + 1);
    const auto slotOf = [gap](size_t listed) {
        return static_cast<uint32_t>(listed) + (listed >= gap ? 1u : 0u);
    };
    const size_t first = firstPixel + firstPixel / w * (stride - w);
    map[first] = kGap | slotOf(0);
    pixels.push_back(first);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t at = pixels[i];
        int x, y;
        xy.of(at, x, y);
        const GapPixel p = describe(view, means, samples, at, x, y);
        const uint32_t slot = map[at] & ~kGap;
        state[slot] = p;
        if (p.least != kNoOffer) heap.push(keyOf(p.least, at));
        const auto visit = [&](size_t n) {
            if (map[n] != mark) return;
            map[n] = kGap | slotOf(pixels.size());
            pixels.push_back(n);
        };
        const uint32_t inside = p.colour >> 24;
        if (inside & 1u) visit(at - 1);
        if (inside & 2u) visit(at + 1);
        if (inside & 4u) visit(at - stride);
        if (inside & 8u) visit(at + stride);
    }
    spread(view, means, state.data(), heap);
}

// A large gap, listed on every thread and then flooded on one: its pixels' GapPixels, slots in
// raster order, and the first candidates each part of the listing found.
struct LargeGap {
    std::unique_ptr<GapPixel[]> state;
    std::vector<std::vector<uint64_t>> offers;
};

// Lists the large gaps in passes over the rows on every thread; `large[id]` is the place in
// `gaps` of the gap of that id (or −1). The pixels are described before any takes its slot, so
// that no part reads what another writes.
template <class Colours>
void listLarge(const detail::MapView& map, const std::vector<Ycc>& means,
               const Samples<Colours>& samples, const std::vector<int32_t>& large,
               std::vector<LargeGap>& gaps, int threads) {
    const int H = map.H, W = map.W;
    const int parts = std::max(1, std::min(threads, H));
    struct Stretch {
        int x, y, length;
        uint32_t gap;  // place in `gaps`
    };
    std::vector<std::vector<Stretch>> found(static_cast<size_t>(parts));
    std::vector<std::vector<size_t>> from(static_cast<size_t>(parts),
                                          std::vector<size_t>(gaps.size(), 0));
    tesel::gpu::forEachPart(parts, [&](int part, int count) {
        std::vector<Stretch>& mine = found[static_cast<size_t>(part)];
        std::vector<size_t>& n = from[static_cast<size_t>(part)];
        const int y0 = static_cast<int>(static_cast<long long>(H) * part / count);
        const int y1 = static_cast<int>(static_cast<long long>(H) * (part + 1) / count);
        for (int y = y0; y < y1; ++y) {
            const uint32_t* r = map.row(y);
            for (int x = 0; x < W;) {
                const uint32_t v = r[x];
                int e = x + 1;
                while (e < W && r[e] == v) ++e;
                if (v & kGap)
                    if (const int32_t k = large[v & ~kGap]; k >= 0) {
                        mine.push_back({x, y, e - x, static_cast<uint32_t>(k)});
                        n[static_cast<size_t>(k)] += static_cast<size_t>(e - x);
                    }
                x = e;
            }
        }
    });
    // Each part's pixels of a gap follow those of the parts above it.
    for (size_t k = 0; k < gaps.size(); ++k) {
        size_t total = 0;
        for (std::vector<size_t>& n : from) total += std::exchange(n[k], total);
        gaps[k].state.reset(new GapPixel[total]);
        gaps[k].offers.assign(static_cast<size_t>(parts), {});
    }
    std::vector<std::vector<size_t>> slots = from;
    tesel::gpu::forEachPart(parts, [&](int part, int) {
        std::vector<size_t>& next = slots[static_cast<size_t>(part)];
        for (const Stretch& st : found[static_cast<size_t>(part)]) {
            LargeGap& g = gaps[st.gap];
            std::vector<uint64_t>& offers = g.offers[static_cast<size_t>(part)];
            const size_t at = static_cast<size_t>(st.y) * map.stride + static_cast<size_t>(st.x);
            size_t& s = next[st.gap];
            for (int i = 0; i < st.length; ++i, ++s) {
                const GapPixel p =
                    describe(map, means, samples, at + static_cast<size_t>(i), st.x + i, st.y);
                g.state[s] = p;
                if (p.least != kNoOffer)
                    offers.push_back(keyOf(p.least, at + static_cast<size_t>(i)));
            }
        }
    });
    tesel::gpu::forEachPart(parts, [&](int part, int) {
        std::vector<size_t>& next = from[static_cast<size_t>(part)];
        for (const Stretch& st : found[static_cast<size_t>(part)]) {
            uint32_t* const row = map.row(st.y);
            size_t& s = next[st.gap];
            for (int i = 0; i < st.length; ++i) row[st.x + i] = kGap | static_cast<uint32_t>(s++);
        }
    });
}

// The flooded regions' second join. The first joins tiles on their grown pixels' means; the
// flood then gives every pixel its region, and only now are the true boundaries known. Across a
// boundary inside one surface (a gradient the tiles' means split, a shadow's soft edge) the
// pixels on its two sides look alike; across an object's edge they do not. So the pixels two
// steps into each side of every boundary are summed per pair of regions, and the pair whose two
// sides are nearest joins, nearest first, while they are nearer than the threshold (widened for
// short boundaries, whose sums say little); joined regions' boundaries with a third add up.
// Two regions that interleave (a boundary at least 0.15 of the smaller one's pixels, both of
// 1,600 pixels or more: the dark and the light stripes of one texture that the tiles told apart)
// join first. Sums of integers and one order of joins: the same on every thread count.
struct SideSums {
    int64_t y = 0, cb = 0, cr = 0, n = 0;
    void add(const SideSums& o) {
        y += o.y;
        cb += o.cb;
        cr += o.cr;
        n += o.n;
    }
};
struct BoundarySums {
    SideSums lo, hi;  // the sides of the region with the smaller and the larger index
    int64_t pairs = 0;
    void add(const BoundarySums& o) {
        lo.add(o.lo);
        hi.add(o.hi);
        pairs += o.pairs;
    }
    BoundarySums flipped() const { return {hi, lo, pairs}; }
};

// An open-addressing map from a pair of regions (lo << 32 | hi) to its sums.
class BoundaryTable {
  public:
    BoundarySums& at(uint64_t key) {
        if (2 * (used_ + 1) > keys_.size()) grow();
        size_t i = slot(key);
        while (keys_[i] != key && keys_[i] != kEmpty) i = (i + 1) & (keys_.size() - 1);
        if (keys_[i] == kEmpty) {
            keys_[i] = key;
            ++used_;
        }
        return sums_[i];
    }
    template <class F>
    void forEach(F&& f) const {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] != kEmpty) f(keys_[i], sums_[i]);
    }

  private:
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    size_t slot(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (keys_.size() - 1);
    }
    void grow() {
        std::vector<uint64_t> keys = std::move(keys_);
        std::vector<BoundarySums> sums = std::move(sums_);
        keys_.assign(std::max<size_t>(64, 2 * keys.size()), kEmpty);
        sums_.assign(keys_.size(), BoundarySums{});
        used_ = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != kEmpty) at(keys[i]) = sums[i];
    }
    std::vector<uint64_t> keys_;
    std::vector<BoundarySums> sums_;
    size_t used_ = 0;
};

// The first index i ≥ x, below n, where a[i] and b[i] differ (n if none): eight at a time where
// they agree, which is nearly everywhere.
inline int sameUntil(const uint32_t* a, const uint32_t* b, int x, int n) {
    for (; x + 8 <= n; x += 8) {
        uint32_t differ = 0;
        for (int k = 0; k < 8; ++k) differ |= a[x + k] ^ b[x + k];
        if (differ) break;
    }
    while (x < n && a[x] == b[x]) ++x;
    return x;
}

template <class Colours>
void joinAcrossBoundaries(const detail::MapView& map, uint32_t regions,
                          const Samples<Colours>& samples, double threshold) {
    const int W = map.W, H = map.H;
    constexpr int kDepth = 2;  // how far into each side the samples are taken
    const int parts = std::max(1, std::min(threadsFor(static_cast<size_t>(W) * H), H));
    std::vector<BoundaryTable> tables(static_cast<size_t>(parts));
    std::vector<std::vector<int64_t>> areas(static_cast<size_t>(parts));
    tesel::gpu::forEachPart(parts, [&](int part, int count) {
        BoundaryTable& table = tables[static_cast<size_t>(part)];
        std::vector<int64_t>& area = areas[static_cast<size_t>(part)];
        area.assign(regions, 0);
        uint64_t lastKey = ~uint64_t{0};
        BoundarySums* last = nullptr;
        // The pair of pixels (ax, ay) of region a and (bx, by) of region b, 4-adjacent.
        const auto add = [&](uint32_t a, int ax, int ay, uint32_t b, int bx, int by) {
            const uint64_t key = a < b ? uint64_t{a} << 32 | b : uint64_t{b} << 32 | a;
            if (key != lastKey) {
                last = &table.at(key);
                lastKey = key;
            }
            const Ycc ca = samples.at(ax, ay), cb = samples.at(bx, by);
            SideSums& sa = a < b ? last->lo : last->hi;
            SideSums& sb = a < b ? last->hi : last->lo;
            sa.add({ca.y, ca.cb, ca.cr, 1});
            sb.add({cb.y, cb.cb, cb.cr, 1});
            ++last->pairs;
        };
        const int y0 = static_cast<int>(static_cast<long long>(H) * part / count);
        const int y1 = static_cast<int>(static_cast<long long>(H) * (part + 1) / count);
        for (int y = y0; y < y1; ++y) {
            const uint32_t* r = map.row(y);
            int run = 0;  // where the row's current run of one region began
            for (int x = 0; x + 1 < W; ++x) {
                x = sameUntil(r, r + 1, x, W - 1);
                if (x + 1 >= W) break;
                area[r[x] - 1] += x + 1 - run;
                run = x + 1;
                int ax = x, bx = x + 1;
                for (int k = 0; k < kDepth && ax > 0 && r[ax - 1] == r[x]; ++k) --ax;
                for (int k = 0; k < kDepth && bx + 1 < W && r[bx + 1] == r[x + 1]; ++k) ++bx;
                add(r[x] - 1, ax, y, r[x + 1] - 1, bx, y);
            }
            area[r[W - 1] - 1] += W - run;
            if (y + 1 >= H) continue;
            const uint32_t* d = map.row(y + 1);
            // The rows up to kDepth above and below the pair (null beyond the picture).
            const uint32_t* above[kDepth];
            const uint32_t* below[kDepth];
            for (int k = 0; k < kDepth; ++k) {
                above[k] = y - 1 - k >= 0 ? map.row(y - 1 - k) : nullptr;
                below[k] = y + 2 + k < H ? map.row(y + 2 + k) : nullptr;
            }
            for (int x = 0; x < W; ++x) {
                x = sameUntil(r, d, x, W);
                if (x >= W) break;
                const uint32_t a = r[x], b = d[x];
                int ay = y, by = y + 1;
                for (int k = 0; k < kDepth && above[k] && above[k][x] == a; ++k) --ay;
                for (int k = 0; k < kDepth && below[k] && below[k][x] == b; ++k) ++by;
                add(a - 1, x, ay, b - 1, x, by);
            }
        }
    });
    std::vector<int64_t> area(regions, 0);
    for (const std::vector<int64_t>& a : areas)
        for (uint32_t k = 0; k < regions; ++k) area[k] += a[k];
    // Each region's neighbours with the sums of their boundary, its own side first.
    std::vector<std::unordered_map<uint32_t, BoundarySums>> next(regions);
    {
        BoundaryTable all;
        for (const BoundaryTable& t : tables)
            t.forEach([&](uint64_t key, const BoundarySums& b) { all.at(key).add(b); });
        all.forEach([&](uint64_t key, const BoundarySums& b) {
            const auto lo = static_cast<uint32_t>(key >> 32), hi = static_cast<uint32_t>(key);
            next[lo].emplace(hi, b);
            next[hi].emplace(lo, b.flipped());
        });
    }
    constexpr double kInterleaved = 0.15;
    constexpr int64_t kInterleavedArea = 1600;
    // The distance of regions a < b across their boundary `s` (a's side first).
    const auto distance = [&](uint32_t a, uint32_t b, const BoundarySums& s) {
        const int64_t smaller = std::min(area[a], area[b]);
        if (smaller >= kInterleavedArea &&
            static_cast<double>(s.pairs) > kInterleaved * static_cast<double>(smaller))
            return 0.0;
        const double na = static_cast<double>(std::max<int64_t>(s.lo.n, 1));
        const double nb = static_cast<double>(std::max<int64_t>(s.hi.n, 1));
        return colourDistance(s.lo.y / na, s.lo.cb / na, s.lo.cr / na, s.hi.y / nb, s.hi.cb / nb,
                              s.hi.cr / nb);
    };
    // A boundary of L pairs is held to threshold · (1 + 2 / √(L / 20)), L of 20 or more.
    constexpr double kShortBoundary = 2.0;
    const auto allowance = [&](const BoundarySums& s) {
        const double tiles = std::max(1.0, static_cast<double>(s.pairs) / 20.0);
        return threshold * (1.0 + kShortBoundary / std::sqrt(tiles));
    };
    struct Pair {
        double d;
        uint32_t a, b, va, vb;
        bool operator>(const Pair& o) const {
            return d != o.d ? d > o.d : (a != o.a ? a > o.a : b > o.b);
        }
    };
    std::vector<uint32_t> version(regions, 0), parent(regions);
    std::iota(parent.begin(), parent.end(), 0u);
    // Pairs at the widest threshold or beyond would never be taken: none is kept.
    const double most = threshold * (1.0 + kShortBoundary);
    std::vector<Pair> start;
    for (uint32_t a = 0; a < regions; ++a)
        for (const auto& [b, s] : next[a])
            if (const double d = a < b ? distance(a, b, s) : most; d < most)
                start.push_back({d, a, b, 0, 0});
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> pairs(std::greater<Pair>{},
                                                                           std::move(start));
    while (!pairs.empty()) {
        const Pair e = pairs.top();
        if (!(e.d < most)) break;
        pairs.pop();
        const uint32_t a = e.a, b = e.b;
        if (parent[a] != a || parent[b] != b || version[a] != e.va || version[b] != e.vb)
            continue;  // a region of the pair has changed: its pairs were measured again
        if (!(e.d < allowance(next[a].at(b)))) continue;
        // The region of fewer neighbours joins the other, whose boundary with each of them gains
        // the joining one's: a large region that takes in many small ones is not gone over again
        // at each of them.
        const bool intoA = next[a].size() >= next[b].size();
        const uint32_t keep = intoA ? a : b, gone = intoA ? b : a;
        parent[gone] = keep;
        area[keep] += area[gone];
        next[keep].erase(gone);
        for (const auto& [c, s] : next[gone]) {
            if (c == keep) continue;
            BoundarySums& kc = next[keep][c];
            kc.add(s);
            auto& nc = next[c];
            nc.erase(gone);
            nc[keep] = kc.flipped();
        }
        std::unordered_map<uint32_t, BoundarySums>().swap(next[gone]);
        ++version[keep];
        for (const auto& [c, s] : next[keep]) {
            const uint32_t lo = std::min(keep, c), hi = std::max(keep, c);
            if (const double d = distance(lo, hi, lo == keep ? s : s.flipped()); d < most)
                pairs.push({d, lo, hi, version[lo], version[hi]});
        }
    }
    std::vector<uint32_t> valueOf(regions);
    bool joined = false;
    for (uint32_t k = 0; k < regions; ++k) {
        uint32_t r = k;
        while (parent[r] != r) r = parent[r];
        valueOf[k] = r + 1;
        joined = joined || r != k;
    }
    if (!joined) return;
    tesel::gpu::parallelRanges(H, parts, [&](long long y0, long long y1) {
        for (long long y = y0; y < y1; ++y) {
            uint32_t* r = map.row(static_cast<int>(y));
            for (int x = 0; x < W; ++x) r[x] = valueOf[r[x] - 1];
        }
    });
}

template <class Colours>
void regionsOf(Growth& growth, int W, int H, const Colours& input, RegionesImagen& regiones) {
    if (!growth.inPlace) growth.mapa.resize(static_cast<size_t>(W) * static_cast<size_t>(H));
    const detail::MapView map{growth.ids(), growth.idStride(W), W, H};
    // The grown pixels hold their tile's index + 1 until the tiles are joined; then their
    // region's + 1, written as the gaps are numbered.
    std::vector<uint32_t> valueOfTile;
    if (growth.nBloquesAncho > 0 && growth.nBloquesAlto > 0) {
        growth.regionOfTile = joinTiles(growth.tileSums, growth.nBloquesAncho, growth.nBloquesAlto,
                                        growth.joinThreshold, growth.regions);
        valueOfTile.resize(growth.regionOfTile.size());
        for (size_t k = 0; k < valueOfTile.size(); ++k) valueOfTile[k] = growth.regionOfTile[k] + 1;
    }
    const int Bx = growth.nBloquesAncho, By = growth.nBloquesAlto;
    if (Bx <= 0 || By <= 0) {
        // No tile: the picture is one region.
        for (int y = 0; y < H; ++y) std::fill(map.row(y), map.row(y) + W, 1u);
    } else {
        const std::vector<Ycc> means = regionMeans(growth);
        const Samples<Colours> samples{input, growth, W / 20 * 20, H / 20 * 20};
        std::vector<size_t> firstPixels;
        std::vector<uint32_t> sizes;
        const uint32_t gaps = detail::numberGaps(map, firstPixels, sizes, valueOfTile.data());
        const int threads =
            std::max(1, threadsFor(static_cast<size_t>(W) * static_cast<size_t>(H)));
        // The large gaps are listed on every thread, then each flooded on one, the largest first,
        // while the other threads flood the small ones. A search lists a smaller gap, on one
        // thread, in less time than the passes over every row take.
        constexpr uint32_t kLarge = 1 << 14;
        std::vector<uint32_t> largeGaps;
        std::vector<int32_t> large(static_cast<size_t>(gaps) + 1, -1);
        for (uint32_t g = 0; g < gaps; ++g)
            if (sizes[g] >= kLarge) largeGaps.push_back(g);
        std::sort(largeGaps.begin(), largeGaps.end(),
                  [&](uint32_t a, uint32_t b) { return sizes[a] > sizes[b]; });
        std::vector<LargeGap> floods(largeGaps.size());
        for (size_t k = 0; k < largeGaps.size(); ++k)
            large[largeGaps[k] + 1] = static_cast<int32_t>(k);
        if (!largeGaps.empty()) listLarge(map, means, samples, large, floods, threads);
        std::vector<uint32_t> order = largeGaps;
        for (uint32_t g = 0; g < gaps; ++g)
            if (large[g + 1] < 0) order.push_back(g);
        std::atomic<uint32_t> next{0};
        tesel::gpu::forEachPart(std::min<int>(threads, static_cast<int>(gaps)), [&](int, int) {
            std::vector<size_t> pixels;
            std::vector<GapPixel> state;
            Candidates heap;
            for (uint32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < gaps;) {
                const uint32_t g = order[i];
                if (i < floods.size()) {
                    heap.clear();
                    for (std::vector<uint64_t>& part : floods[i].offers) {
                        for (uint64_t k : part) heap.push(k);
                        std::vector<uint64_t>().swap(part);
                    }
                    spread(map, means, floods[i].state.get(), heap);
                    floods[i].state.reset();
                } else {
                    floodGap(map, firstPixels[g], g + 1, sizes[g], means, samples, pixels, state,
                             heap);
                }
            }
        });
        if (growth.boundaryShare > 0)
            joinAcrossBoundaries(map, growth.regions, samples,
                                 growth.boundaryShare * static_cast<double>(growth.joinThreshold));
    }
    regiones.metodo = SegmentationMethod::Regions;
    regiones.ancho = W;
    regiones.alto = H;
    regiones.nBloquesAncho = std::max(Bx, 0);
    regiones.nBloquesAlto = std::max(By, 0);
    const uint32_t R = detail::numberPieces(map);
    detail::buildTable(map, regiones, R, input);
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
void paintRows(const RegionesImagen& regiones, const uint32_t* ids, size_t stride,
               const PaintRow& paintRow) {
    const std::vector<Rgb> colours = paletteOf(regiones);
    const int H = regiones.alto;
    const int threads = std::max(1, std::min(threadsFor(static_cast<size_t>(regiones.ancho) *
                                                        static_cast<size_t>(std::max(H, 0))),
                                             H));
    tesel::gpu::parallelRanges(H, threads, [&](long long y0, long long y1) {
        for (long long y = y0; y < y1; ++y)
            paintRow(static_cast<int>(y), ids + static_cast<size_t>(y) * stride, colours);
    });
}

}  // namespace

void regionsFromGrowth(Growth& growth, const PlanosImagen& input, RegionesImagen& regiones) {
    regionsOf(growth, input.ancho, input.alto, detail::ColoursOfPlanes{input}, regiones);
}

void regionsFromGrowth(Growth& growth, const FilasBMP& input, RegionesImagen& regiones) {
    regionsOf(growth, input.ancho, input.alto, detail::ColoursOfRows{input}, regiones);
}

void regionsFromGrowth(Growth& growth, const PixelesRGB& input, int W, int H,
                       RegionesImagen& regiones) {
    regionsOf(growth, W, H, detail::ColoursOfView{input}, regiones);
}

void keepMap(Growth&& growth, RegionesImagen& regiones) {
    const size_t W = static_cast<size_t>(regiones.ancho), H = static_cast<size_t>(regiones.alto);
    if (!growth.inPlace) {
        regiones.mapa = std::move(growth.mapa);
        return;
    }
    regiones.mapa.resize(W * H);
    const int threads = std::max(1, std::min(threadsFor(W * H), static_cast<int>(H)));
    tesel::gpu::parallelRanges(static_cast<long long>(H), threads, [&](long long y0, long long y1) {
        for (auto y = static_cast<size_t>(y0); y < static_cast<size_t>(y1); ++y)
            std::copy(growth.inPlace + y * growth.stride, growth.inPlace + y * growth.stride + W,
                      regiones.mapa.data() + y * W);
    });
}

void paintRegionMeans(const RegionesImagen& regiones, const uint32_t* ids, size_t stride,
                      unsigned char* rows, size_t rowStride, size_t bytes) {
    const int W = regiones.ancho, H = regiones.alto;
    paintRows(regiones, ids, stride,
              [&](int y, const uint32_t* row, const std::vector<Rgb>& colours) {
                  unsigned char* const start = rows + static_cast<size_t>(H - 1 - y) * rowStride;
                  unsigned char* d = start;
                  for (int x = 0; x < W; ++x, d += 3) {
                      const Rgb& c = colours[row[x] - 1];
                      d[0] = c.b;
                      d[1] = c.g;
                      d[2] = c.r;
                  }
                  std::fill(d, start + rowStride, 0);
              });
    const size_t used = static_cast<size_t>(H) * rowStride;
    if (bytes > used) std::fill(rows + used, rows + bytes, 0);
}

void paintRegionMeansRGB(const RegionesImagen& regiones, const uint32_t* ids, size_t stride,
                         unsigned char* rgb) {
    const size_t W = static_cast<size_t>(regiones.ancho);
    paintRows(regiones, ids, stride,
              [&](int y, const uint32_t* row, const std::vector<Rgb>& colours) {
                  unsigned char* d = rgb + static_cast<size_t>(y) * W * 3;
                  for (size_t x = 0; x < W; ++x, d += 3) {
                      const Rgb& c = colours[row[x] - 1];
                      d[0] = c.r;
                      d[1] = c.g;
                      d[2] = c.b;
                  }
              });
}

void paintRegionMeans(const RegionesImagen& regiones, const uint32_t* ids, size_t stride,
                      const PlanosImagen& planes) {
    const size_t W = static_cast<size_t>(regiones.ancho);
    paintRows(regiones, ids, stride,
              [&](int y, const uint32_t* row, const std::vector<Rgb>& colours) {
                  const size_t i = static_cast<size_t>(y) * W;
                  for (size_t x = 0; x < W; ++x) {
                      const Rgb& c = colours[row[x] - 1];
                      planes.R[i + x] = c.r;
                      planes.G[i + x] = c.g;
                      planes.B[i + x] = c.b;
                  }
              });
}

}  // namespace tesel
