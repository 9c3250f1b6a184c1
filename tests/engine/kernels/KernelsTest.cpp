// Each kernel on its own, launched as the pipeline launches it, against worked examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernels/Kernels.h"
#include "platform/gpu/Platform.h"

#include "ReferenceSegmentation.h"

using tesel::gpu::ThreadOrder;

namespace {

const dim3 kBloque(20, 20, 1);

// Six pitched device planes of one size, filled and read from the host.
struct Planes {
    int w, h;
    size_t pitch = 0;
    std::array<unsigned char*, 6> p{};  // R, G, B, Y, Cb, Cr

    Planes(int width, int height) : w(width), h(height) {
        for (auto& plane : p) {
            size_t pitchHere = 0;
            EXPECT_EQ(cudaMallocPitch(reinterpret_cast<void**>(&plane), &pitchHere, w, h),
                      cudaSuccess);
            pitch = pitchHere;
            EXPECT_EQ(cudaMemset2D(plane, pitch, 0, w, h), cudaSuccess);
        }
    }
    ~Planes() {
        for (auto plane : p) cudaFree(plane);
    }
    Planes(const Planes&) = delete;

    tagRGBTriplet rgb() const { return {p[0], p[1], p[2]}; }
    tagYCbCrTriplet ycc() const { return {p[3], p[4], p[5]}; }

    void fill(int plane, const std::function<unsigned char(int x, int y)>& f) {
        std::vector<unsigned char> host(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) host[static_cast<size_t>(y) * w + x] = f(x, y);
        EXPECT_EQ(cudaMemcpy2D(p[plane], pitch, host.data(), w, w, h, cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    void fillColour(int first, const std::function<std::array<int, 3>(int x, int y)>& f) {
        for (int k = 0; k < 3; ++k)
            fill(first + k, [&](int x, int y) { return static_cast<unsigned char>(f(x, y)[k]); });
    }
    std::vector<unsigned char> read(int plane) const {
        std::vector<unsigned char> host(static_cast<size_t>(w) * h);
        EXPECT_EQ(cudaMemcpy2D(host.data(), w, p[plane], pitch, w, h, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return host;
    }
    std::array<int, 3> at(int first, int x, int y) const {
        std::array<int, 3> v{};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(cudaMemcpy(&v[k], p[first + k] + static_cast<size_t>(y) * pitch + x, 1,
                                 cudaMemcpyDeviceToHost),
                      cudaSuccess);
        return v;
    }
};

constexpr int R = 0, Y = 3;

class Kernels : public ::testing::Test {
  protected:
    void SetUp() override { tesel::gpu::usePlatform(tesel::gpu::cpuPlatform()); }
    void TearDown() override {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        tesel::gpu::setThreadOrder(ThreadOrder::Natural);
        tesel::gpu::setGpuSchedules(false);
        tesel::gpu::setCpuThreads(0);
    }
};

// --- colour conversion ---------------------------------------------------------------------

std::array<int, 3> toYCbCr(std::array<int, 3> rgb) {
    Planes planes(20, 20);
    planes.fillColour(R, [&](int, int) { return rgb; });
    EXPECT_EQ(tesel::gpu::launch<&kernels::RGBtoYCbCr>(dim3(1, 1), kBloque, 0, planes.rgb(),
                                                       planes.ycc(), planes.pitch),
              cudaSuccess);
    return planes.at(Y, 7, 13);
}

std::array<int, 3> toRGB(std::array<int, 3> ycc) {
    Planes planes(20, 20);
    planes.fillColour(Y, [&](int, int) { return ycc; });
    EXPECT_EQ(tesel::gpu::launch<&kernels::YCbCrtoRGB>(dim3(1, 1), kBloque, 0, planes.rgb(),
                                                       planes.ycc(), planes.pitch),
              cudaSuccess);
    return planes.at(R, 19, 0);
}

TEST_F(Kernels, ConversionWorkedExamples) {
    struct Case {
        std::array<int, 3> rgb, ycc, back;
    };
    const Case forward[] = {
        {{0, 0, 0}, {16, 128, 128}, {0, 0, 0}},
        {{255, 0, 0}, {81, 90, 239}, {252, 0, 0}},  // blue comes out negative and is stored as 0
    };
    for (const Case& c : forward) {
        EXPECT_EQ(toYCbCr(c.rgb), c.ycc);
        EXPECT_EQ(toRGB(c.ycc), c.back);
    }
    struct Back {
        std::array<int, 3> ycc, rgb;
    };
    const Back backward[] = {
        {{235, 127, 127}, {253, 255, 252}},  // green 256.12 saturates to 255
        {{0, 1, 1}, {0, 134, 0}},            // painted samples: region label 1
        {{0, 0, 0}, {0, 135, 0}},            // label 0
        {{0, 128, 128}, {0, 0, 0}},          // label 128
        {{0, 254, 254}, {182, 0, 235}},      // label 254
    };
    for (const Back& c : backward) EXPECT_EQ(toRGB(c.ycc), c.rgb);
}

TEST_F(Kernels, ConversionStaysInsideItsGrid) {
    // 45 x 33: a 2 x 1 grid converts x < 40, y < 20; the rest keeps what it held.
    Planes planes(45, 33);
    planes.fillColour(R, [](int x, int y) {
        return std::array<int, 3>{(x * 5) % 256, (y * 7) % 256, (x + y) % 256};
    });
    planes.fillColour(Y, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    ASSERT_EQ(tesel::gpu::launch<&kernels::RGBtoYCbCr>(dim3(2, 1), kBloque, 0, planes.rgb(),
                                                       planes.ycc(), planes.pitch),
              cudaSuccess);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 45; ++x) {
            const bool inside = x < 40 && y < 20;
            const auto v = planes.at(Y, x, y);
            if (!inside) {
                ASSERT_EQ(v, (std::array<int, 3>{1, 2, 3})) << x << "," << y;
            } else {
                ASSERT_GE(v[0], 16) << x << "," << y;
            }
        }
}

// --- region growing ------------------------------------------------------------------------

struct Grown {
    std::vector<short> labels;  // w x h, 0x7777 where the kernel wrote nothing
    std::vector<float> means;   // 3 per tile
};

Grown growOnce(Planes& planes, int steps, float threshold, punto seed) {
    const int Bx = (planes.w - 1) / 20, By = (planes.h - 1) / 20, n = Bx * By;
    short* labels = nullptr;
    size_t pitch = 0;
    float3* means = nullptr;
    EXPECT_EQ(cudaMallocPitch(reinterpret_cast<void**>(&labels), &pitch, planes.w * 2, planes.h),
              cudaSuccess);
    EXPECT_EQ(cudaMemset2D(labels, pitch, 0x77, planes.w * 2, planes.h), cudaSuccess);
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&means), n * sizeof(float3)), cudaSuccess);
    EXPECT_EQ(tesel::gpu::launch<&kernels::regionGrowingOnDevice>(
                  dim3(Bx, By), kBloque, 0, seed, pitch / 2, labels, n, means, planes.pitch,
                  planes.ycc(), steps, threshold),
              cudaSuccess);
    Grown g;
    g.labels.resize(static_cast<size_t>(planes.w) * planes.h);
    g.means.resize(3 * n);
    EXPECT_EQ(cudaMemcpy2D(g.labels.data(), planes.w * 2, labels, pitch, planes.w * 2, planes.h,
                           cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpy(g.means.data(), means, n * sizeof(float3), cudaMemcpyDeviceToHost),
              cudaSuccess);
    cudaFree(labels);
    cudaFree(means);
    return g;
}

// Both schedules of the growth: the CPU's, where one core grows a tile visiting only its
// frontier, and the GPU's, where all 400 threads take part in every step, its phases run in the
// natural order, reversed and shuffled; they must all agree.
Grown grow(Planes& planes, int steps, float threshold, int seedX = 10, int seedY = 10) {
    punto seed{};
    seed.x = seedX;
    seed.y = seedY;
    const Grown cpu = growOnce(planes, steps, threshold, seed);
    tesel::gpu::setGpuSchedules(true);
    for (ThreadOrder order : {ThreadOrder::Natural, ThreadOrder::Reverse, ThreadOrder::Shuffled}) {
        tesel::gpu::setThreadOrder(order);
        const Grown gpu = growOnce(planes, steps, threshold, seed);
        const auto what = [&] {
            return std::to_string(steps) + " steps, threshold " + std::to_string(threshold) +
                   ", seed " + std::to_string(seedX) + "," + std::to_string(seedY) + ", order " +
                   std::to_string(static_cast<int>(order));
        };
        EXPECT_EQ(cpu.labels, gpu.labels) << what();
        EXPECT_EQ(cpu.means, gpu.means) << what();
    }
    tesel::gpu::setThreadOrder(ThreadOrder::Natural);
    tesel::gpu::setGpuSchedules(false);
    return cpu;
}

int countLabel(const Grown& g, short label) {
    int n = 0;
    for (short v : g.labels) n += v == label;
    return n;
}

TEST_F(Kernels, UniformTileGrowsOneLayerPerStep) {
    struct Case {
        int steps, labelled;
    };
    for (Case c : {Case{1, 5}, Case{5, 61}, Case{19, 399}, Case{20, 400}, Case{50, 400}}) {
        Planes planes(21, 21);
        planes.fillColour(Y, [](int, int) { return std::array<int, 3>{90, 120, 140}; });
        const Grown g = grow(planes, c.steps, 0.0f);
        EXPECT_EQ(countLabel(g, 1), c.labelled) << c.steps << " steps";
        EXPECT_EQ(countLabel(g, 0), 400 - c.labelled);
        EXPECT_EQ(g.means, (std::vector<float>{90, 120, 140}));
    }
}

TEST_F(Kernels, TheMeanWrittenIsTheOneTheLastStepTested) {
    {
        // The seed's four neighbours join in one step, the mean stays the seed's colour.
        Planes planes(21, 21);
        planes.fillColour(Y, [](int x, int y) {
            return x == 11 && y == 11 ? std::array<int, 3>{100, 128, 128}
                                      : std::array<int, 3>{120, 128, 128};
        });
        const Grown g = grow(planes, 1, 0.2f);
        EXPECT_EQ(countLabel(g, 1), 5);
        EXPECT_EQ(g.means, (std::vector<float>{100, 128, 128}));
    }
    {
        // One neighbour joins in the first step; the second tests against 201 / 2 = 100.
        Planes planes(21, 21);
        planes.fillColour(Y, [](int x, int y) {
            if (x == 11 && y == 11) return std::array<int, 3>{101, 128, 128};
            if (x == 12 && y == 11) return std::array<int, 3>{100, 128, 128};
            return std::array<int, 3>{16, 128, 128};
        });
        const Grown g = grow(planes, 2, 0.2f);
        EXPECT_EQ(countLabel(g, 1), 2);
        EXPECT_EQ(g.labels[11 * 21 + 12], 1);
        EXPECT_EQ(g.means, (std::vector<float>{100, 128, 128}));
    }
}

TEST_F(Kernels, OnlyTheSeedWithoutStepsOrWithANegativeThreshold) {
    struct Case {
        int steps;
        float threshold;
    };
    for (Case c : {Case{0, 0.2f}, Case{-5, 0.2f}, Case{50, -1.0f}, Case{50, -0.0001f}}) {
        Planes planes(41, 41);
        planes.fillColour(Y, [](int x, int y) { return std::array<int, 3>{50 + x, 100 + y, 128}; });
        const Grown g = grow(planes, c.steps, c.threshold);
        for (int label = 1; label <= 4; ++label) EXPECT_EQ(countLabel(g, label), 1);
        EXPECT_EQ(g.labels[11 * 41 + 11], 1);
        EXPECT_EQ(g.labels[11 * 41 + 31], 2);
        EXPECT_EQ(g.labels[31 * 41 + 11], 3);
        EXPECT_EQ(g.labels[31 * 41 + 31], 4);
        // The seed's colour, also when no step ran.
        EXPECT_EQ(g.means,
                  (std::vector<float>{61, 111, 128, 81, 111, 128, 61, 131, 128, 81, 131, 128}));
    }
}

TEST_F(Kernels, ThresholdZeroTakesOnlyTheMeanItself) {
    Planes planes(21, 21);
    planes.fillColour(Y, [](int x, int) {
        return x % 2 ? std::array<int, 3>{80, 128, 128} : std::array<int, 3>{81, 128, 128};
    });
    const Grown g = grow(planes, 50, 0.0f);
    // Column 11 (x odd) holds the seed's colour: that whole column joins, nothing else.
    EXPECT_EQ(countLabel(g, 1), 20);
    for (int y = 1; y <= 20; ++y) EXPECT_EQ(g.labels[y * 21 + 11], 1);
}

TEST_F(Kernels, TilesAreLabelledByIndexAndWrittenOnlyInside) {
    // 7 x 4 tiles; tile (2, 3) has label 3 * 7 + 2 + 1 = 24 and its mean at entry 23.
    Planes planes(141, 90);
    planes.fillColour(Y, [](int x, int y) {
        return std::array<int, 3>{20 + (x - 1) / 20 * 10, 30 + (y - 1) / 20 * 10, 128};
    });
    const Grown g = grow(planes, 50, 0.01f);
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 7; ++bx) {
            const short label = static_cast<short>(by * 7 + bx + 1);
            EXPECT_EQ(countLabel(g, label), 400) << bx << "," << by;
            EXPECT_EQ(g.means[3 * (label - 1)], 20 + bx * 10);
            EXPECT_EQ(g.means[3 * (label - 1) + 1], 30 + by * 10);
        }
    // Column 0, row 0, and everything right of column 140 or below row 80 keeps what it held.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 141; ++x)
            if (x == 0 || y == 0 || x > 140 || y > 80) {
                ASSERT_EQ(g.labels[y * 141 + x], 0x7777) << x << "," << y;
            }
}

TEST_F(Kernels, UniformNeighboursStayTwoRegionsAndPixelsOfLengthZeroNeverJoin) {
    Planes planes(41, 21);
    planes.fillColour(Y, [](int x, int y) {
        return (x == 15 && y == 15) ? std::array<int, 3>{0, 0, 0} : std::array<int, 3>{90, 90, 90};
    });
    const Grown g = grow(planes, 50, 0.5f);
    EXPECT_EQ(countLabel(g, 1), 399);
    EXPECT_EQ(countLabel(g, 2), 400);
    EXPECT_EQ(g.labels[15 * 41 + 15], 0);
}

TEST_F(Kernels, BothSchedulesGrowAsThePlainReferenceOnTilesThatStressTheFrontier) {
    // 3 x 3 tiles of noise about a few colours, with thresholds from nothing to most of the
    // noise: the frontier turns ragged, pixels join from two or more sides in one step, regions
    // cross the frontier's 64-pixel words, and some pixels lie exactly on the threshold (the
    // seed (80, 0, 0) of the first tile has neighbours at ratios of exactly 0, 0.2f, 0.25 and
    // 0.5). Both schedules against the plain reference with the seed in the middle; with it in
    // the corners, on the edges or outside the tile, both schedules against each other.
    const int W = 61, H = 61;
    std::vector<uint8_t> py(W * H), pcb(W * H), pcr(W * H);
    const std::array<std::array<int, 3>, 4> bases = {
        {{80, 0, 0}, {120, 110, 140}, {40, 200, 60}, {200, 128, 128}}};
    unsigned s = 2024;
    const auto noise = [&s](int spread) {
        s = s * 1103515245u + 12345u;
        return static_cast<int>((s >> 16) % (2 * spread + 1)) - spread;
    };
    // The first tile's seed and its neighbours above, left, right and below it.
    struct Fixed {
        int x, y, luma;
    };
    const Fixed seedAndNeighbours[] = {
        {11, 11, 80}, {11, 10, 160}, {10, 11, 80}, {12, 11, 100}, {11, 12, 64}};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int tile = (y - 1) / 20 * 3 + (x - 1) / 20;
            const std::array<int, 3>& base = bases[tile % bases.size()];
            const int spread = 2 + 6 * (tile % 3);
            const size_t o = static_cast<size_t>(y) * W + x;
            std::array<int, 3> c;
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(base[k] + noise(spread), 0, 255);
            if (tile == 0 && (x + y) % 5 == 0) c = {100, 0, 0};
            for (const Fixed& f : seedAndNeighbours)
                if (x == f.x && y == f.y) c = {f.luma, 0, 0};
            if (tile == 4 && (x * y) % 7 == 0) c = {0, 0, 0};  // length 0: never joins
            py[o] = static_cast<uint8_t>(c[0]);
            pcb[o] = static_cast<uint8_t>(c[1]);
            pcr[o] = static_cast<uint8_t>(c[2]);
        }
    Planes planes(W, H);
    planes.fill(Y, [&](int x, int y) { return py[y * W + x]; });
    planes.fill(Y + 1, [&](int x, int y) { return pcb[y * W + x]; });
    planes.fill(Y + 2, [&](int x, int y) { return pcr[y * W + x]; });
    const float thresholds[] = {-1.0f, 0.0f,  0.01f, 0.03f, 0.06f, 0.1f, std::nextafter(0.2f, 0.0f),
                                0.2f,  0.25f, 0.5f};
    const std::pair<int, int> elsewhere[] = {{0, 0}, {19, 19}, {19, 0}, {0, 13}, {-1, 5}, {7, 20}};
    for (int steps : {1, 2, 3, 7, 50})
        for (float u : thresholds) {
            SCOPED_TRACE(std::to_string(steps) + " steps, threshold " + std::to_string(u));
            const Grown g = grow(planes, steps, u);
            const referencia::Crecimiento ref =
                referencia::crecerRegiones(W, H, py, pcb, pcr, steps, u);
            EXPECT_EQ(g.means, ref.medias);
            for (int y = 1; y < H; ++y)
                for (int x = 1; x < W; ++x)
                    ASSERT_EQ(g.labels[y * W + x], ref.etiquetas[y * W + x]) << x << "," << y;
            for (auto [sx, sy] : elsewhere) grow(planes, steps, u, sx, sy);
        }
}

TEST_F(Kernels, TheFrontierTestDecidesAsTheExactRatioDoes) {
    // One core skips the square roots where the squared distance is clearly inside or outside the
    // threshold: every squared distance up to `seguro` must pass the exact test and every one from
    // `nunca` on must fail it, for every squared length a pixel can have.
    using kernels::serie::cotas;
    using kernels::serie::pasaExacto;
    constexpr int kMax = 3 * 255 * 255;
    const float thresholds[] = {0.0f,  -0.0f, 1e-6f,    0.05f, 0.2f,   std::nextafter(0.2f, 1.0f),
                                0.37f, 1.0f,  2.5f,     10.0f, 63.99f, 64.0f,
                                64.5f, 1e9f,  INFINITY, -0.2f, NAN};
    std::vector<int> P(kMax + 1), seguro(P.size()), nunca(P.size());
    for (int i = 0; i <= kMax; ++i) P[i] = i;
    for (float u : thresholds) {
        cotas(P.data(), u, seguro.data(), nunca.data(), static_cast<int>(P.size()));
        for (int p = 0; p <= kMax; ++p) {
            const int s = std::min(seguro[p], kMax), n = std::max(nunca[p], 0);
            ASSERT_LE(s, n) << "u " << u << ", P " << p;
            if (s >= 0) {
                ASSERT_TRUE(pasaExacto(s, p, u)) << "u " << u << ", P " << p << ", D " << s;
            }
            if (n <= kMax) {
                ASSERT_FALSE(pasaExacto(n, p, u)) << "u " << u << ", P " << p << ", D " << n;
            }
            // Where the threshold is an ordinary one the band left to the exact test is narrow.
            if (p > 0 && u >= 0.0f && u <= 64.0f) {
                ASSERT_LE(nunca[p] - seguro[p], 4 + p * u * u / 60000) << "u " << u << ", P " << p;
            }
        }
    }
}

TEST_F(Kernels, TileLabelsStartAgainAtOneAfter32767Tiles) {
    // One row of 32,770 tiles, seeds only: tile b's seed carries (b mod 32767) + 1, never 0.
    const int Bx = 32770;
    Planes planes(20 * Bx + 1, 21);
    planes.fillColour(Y, [](int, int) { return std::array<int, 3>{90, 120, 140}; });
    const Grown g = grow(planes, 0, 0.2f);
    auto seed = [&](int b) { return g.labels[11 * static_cast<size_t>(planes.w) + 20 * b + 11]; };
    EXPECT_EQ(seed(0), 1);
    EXPECT_EQ(seed(32765), 32766);
    EXPECT_EQ(seed(32766), 32767);
    EXPECT_EQ(seed(32767), 1);
    EXPECT_EQ(seed(32769), 3);
    EXPECT_EQ(countLabel(g, 0), 400 * Bx - Bx);
    EXPECT_EQ(g.means.size(), 3u * Bx);
}

// --- merging -------------------------------------------------------------------------------

// The merge as the pipeline launches it: its labels in shared memory, or (as beyond what a device
// grants a block) in device memory after the labels it hands on.
std::vector<short> merge(int Bx, int By, const std::vector<float>& means, int iterations,
                         float threshold, bool enCompartida = true) {
    const int n = Bx * By;
    short* labels = nullptr;
    float3* dmeans = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&labels),
                         kernels::bytesLabelRegionGlobal(n, enCompartida)),
              cudaSuccess);
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dmeans), n * sizeof(float3)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(dmeans, means.data(), n * sizeof(float3), cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_EQ(tesel::gpu::launch<&kernels::regionGrowingOnDevice2>(
                  dim3(1), kBloque, enCompartida ? n * 2 : 0, labels, Bx, By, dmeans, iterations,
                  threshold),
              cudaSuccess);
    std::vector<short> out(n);
    EXPECT_EQ(cudaMemcpy(out.data(), labels, n * 2, cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(labels);
    cudaFree(dmeans);
    return out;
}

std::vector<float> uniformMeans(int n, float y = 100, float cb = 128, float cr = 128) {
    std::vector<float> m;
    for (int i = 0; i < n; ++i) m.insert(m.end(), {y, cb, cr});
    return m;
}

std::vector<short> initialLabels(int n) {
    std::vector<short> v(n);
    for (int k = 0; k < n; ++k) v[k] = static_cast<short>((k + 1) % 255);
    return v;
}

TEST_F(Kernels, MergeWorkedExamples) {
    EXPECT_EQ(merge(1, 1, uniformMeans(1), 50, 0.2f), (std::vector<short>{1}));
    EXPECT_EQ(merge(2, 2, uniformMeans(4), 50, 0.2f), (std::vector<short>{1, 1, 1, 1}));
    EXPECT_EQ(merge(2, 2, uniformMeans(4), 2, 0.2f), (std::vector<short>{1, 1, 1, 1}));
    EXPECT_EQ(merge(3, 1, uniformMeans(3), 50, 0.2f), (std::vector<short>{1, 1, 1}));
    // Nothing is similar with a threshold of 0 or below, and nothing moves without iterations.
    for (float threshold : {0.0f, -1.0f})
        EXPECT_EQ(merge(30, 25, uniformMeans(750), 50, threshold), initialLabels(750));
    for (int iterations : {0, -3})
        EXPECT_EQ(merge(30, 25, uniformMeans(750), iterations, 0.2f), initialLabels(750));
    // Means of length zero are similar to nothing, not even to each other.
    EXPECT_EQ(merge(3, 1, uniformMeans(3, 0, 0, 0), 50, 0.2f), (std::vector<short>{1, 2, 3}));
}

TEST_F(Kernels, MergeSimilarityIsMeasuredFromTheComparingTile) {
    // Means (100,0,0) and (110,0,0): 10/100 = 0.1 seen from the first, 10/110 = 0.091 from the
    // second. With 0.095 only the longer mean sees the other as similar.
    EXPECT_EQ(merge(2, 1, {100, 0, 0, 110, 0, 0}, 50, 0.095f), (std::vector<short>{1, 2}));
    EXPECT_EQ(merge(2, 1, {110, 0, 0, 100, 0, 0}, 50, 0.095f), (std::vector<short>{1, 1}));
    EXPECT_EQ(merge(2, 1, {100, 0, 0, 110, 0, 0}, 50, 0.11f), (std::vector<short>{1, 1}));
    // A smaller label on the right passes leftward only, in the backward sweep: tile 254 starts
    // with label 0 and is the longer mean of the pair 253, 254; every other pair is far apart.
    std::vector<float> means;
    for (int k = 0; k < 256; ++k) means.insert(means.end(), {k % 2 ? 10.0f : 200.0f, 0, 0});
    means[3 * 253] = 100;
    means[3 * 254] = 110;
    std::vector<short> expected = initialLabels(256);
    expected[253] = 0;
    EXPECT_EQ(merge(256, 1, means, 50, 0.095f), expected);
}

TEST_F(Kernels, MergeColumnRunTakesItsTopLabel) {
    // One column of 30 tiles: a run of tiles 3..12 each similar to the one below it as seen from
    // above, the rest dissimilar.
    std::vector<float> means;
    for (int k = 0; k < 30; ++k)
        means.insert(means.end(), {k >= 3 && k <= 12 ? 100.0f : 10.0f + 120 * (k % 2), 128, 128});
    const std::vector<short> out = merge(1, 30, means, 50, 0.05f);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(out[k], k >= 3 && k <= 12 ? 4 : k + 1) << k;
}

TEST_F(Kernels, LabelZeroOfTile254SpreadsToEverythingSimilar) {
    const std::vector<short> out = merge(300, 1, uniformMeans(300), 50, 0.2f);
    for (int k = 0; k < 300; ++k) ASSERT_EQ(out[k], 0) << k;
}

TEST_F(Kernels, MergeIterationsReadTheLabelsAsTheyStoodWhenEachBegan) {
    // A row of 20 similar tiles and one iteration per patch: the forward sweep moves each label
    // one tile to the right, the backward sweep then finds nothing smaller to carry left.
    std::vector<short> expected(20);
    expected[0] = 1;
    for (int k = 1; k < 20; ++k) expected[k] = static_cast<short>(k);
    EXPECT_EQ(merge(20, 1, uniformMeans(20), 1, 0.2f), expected);
    // With enough iterations the whole row takes label 1.
    EXPECT_EQ(merge(20, 1, uniformMeans(20), 19, 0.2f), std::vector<short>(20, 1));
}

TEST_F(Kernels, MergeAgreesWithThePlainReferenceAcrossPatches) {
    // 45 x 33 tiles (3 x 2 patches, the last ones partly empty), means in a few bands so that
    // labels travel far, through patch edges, in both sweeps.
    const int Bx = 45, By = 33;
    std::vector<float> means;
    for (int by = 0; by < By; ++by)
        for (int bx = 0; bx < Bx; ++bx) {
            const float band = static_cast<float>(((bx / 7) + (by / 5)) % 3);
            means.insert(means.end(), {60 + 40 * band + (bx * by) % 3, 128, 120 + 2 * band});
        }
    // Both schedules (the CPU's ordered pass from 39 iterations on, the GPU's parallel
    // iterations) and both memories give the same labels.
    for (int iterations : {1, 5, 38, 39, 50})
        for (float threshold : {0.02f, 0.2f, 0.6f}) {
            const std::vector<int16_t> ref =
                referencia::unirRegiones(Bx, By, means, iterations, threshold);
            const std::vector<short> expected(ref.begin(), ref.end());
            for (bool gpuSchedules : {false, true})
                for (bool enCompartida : {true, false})
                    for (ThreadOrder order :
                         {ThreadOrder::Natural, ThreadOrder::Reverse, ThreadOrder::Shuffled}) {
                        tesel::gpu::setGpuSchedules(gpuSchedules);
                        tesel::gpu::setThreadOrder(order);
                        EXPECT_EQ(merge(Bx, By, means, iterations, threshold, enCompartida),
                                  expected)
                            << iterations << " iterations, threshold " << threshold
                            << (gpuSchedules ? ", GPU schedules" : "")
                            << (enCompartida ? "" : ", in device memory") << ", order "
                            << static_cast<int>(order);
                    }
        }
}

// --- painting ------------------------------------------------------------------------------

void paintTwoTiles();

TEST_F(Kernels, PaintingMarksGrownPixelsWithTheirRegionLabel) {
    // 45 x 33: tiles 2 x 1. Tile 0 grown from its seed only, tile 1 with label 0 fully grown.
    // On one core's schedule (rows at a time) and the GPU's (a thread a pixel).
    for (bool gpuSchedules : {false, true}) {
        tesel::gpu::setGpuSchedules(gpuSchedules);
        paintTwoTiles();
    }
}

void paintTwoTiles() {
    Planes planes(45, 33);
    planes.fillColour(Y, [](int x, int y) { return std::array<int, 3>{x, y, 200}; });
    short* labels = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(reinterpret_cast<void**>(&labels), &pitch, 45 * 2, 33), cudaSuccess);
    std::vector<short> host(45 * 33, 0);
    host[11 * 45 + 11] = 1;
    for (int y = 1; y <= 20; ++y)
        for (int x = 21; x <= 40; ++x) host[y * 45 + x] = 2;
    ASSERT_EQ(cudaMemcpy2D(labels, pitch, host.data(), 90, 90, 33, cudaMemcpyHostToDevice),
              cudaSuccess);
    short* region = nullptr;
    const short regionLabels[2] = {254, 0};
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&region), 4), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(region, regionLabels, 4, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(tesel::gpu::launch<&kernels::regionGrowingOnDevice3>(
                  dim3(2, 1), kBloque, 0, region, pitch / 2, labels, planes.pitch, planes.ycc()),
              cudaSuccess);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 45; ++x) {
            const auto v = planes.at(Y, x, y);
            if (x == 11 && y == 11) {
                ASSERT_EQ(v, (std::array<int, 3>{0, 254, 254}));
            } else if (x >= 21 && x <= 40 && y >= 1 && y <= 20) {
                ASSERT_EQ(v, (std::array<int, 3>{0, 0, 0})) << x << "," << y;
            } else {
                ASSERT_EQ(v, (std::array<int, 3>{x, y, 200})) << x << "," << y;
            }
        }
    cudaFree(labels);
    cudaFree(region);
}

}  // namespace
