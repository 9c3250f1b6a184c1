// Region growing inside every 20 x 20 tile: one block per tile grows one region from the seed
// pixel; each step a pixel next to the region joins when its colour is close enough to the
// region's current mean. Leaves a label per pixel and the region's mean per tile.
//
// The growth is written once, in growRegion: where it starts, what a step compares, when the
// steps stop, which mean is written. How a step visits its pixels is a schedule apart: BlockSteps
// gives each of the block's threads one pixel, as a GPU runs it; serie::FrontierSteps lets one
// core visit only the frontier, when the block's threads take turns anyway.
#pragma once

#include <math.h>

#include <cstring>

#include "engine/Comunes.h"
#include "engine/kernels/KernelMath.cuh"
#include "platform/gpu/KernelEntry.h"

namespace kernels {

// The sums over a region's pixels: colour components and pixel count. At most 400 pixels of at
// most 255 per component, so nothing overflows.
struct SumaRegion {
    int y, cb, cr, n;
    TESEL_HOST_DEVICE SumaRegion& operator+=(const SumaRegion& o) {
        y += o.y;
        cb += o.cb;
        cr += o.cr;
        n += o.n;
        return *this;
    }
};

// Entries of the block sum: a power of two that holds the window's 484 cells.
inline constexpr unsigned kEntradasSuma = 512;

// Tile labels repeat after this many tiles. Only whether a pixel's label is 0 is ever read
// outside its own tile, and inside it the tile's own label is compared with 0 and itself, so
// (b mod 32767) + 1 serves any number of tiles in 16 bits and equals b + 1 below 32,767 tiles.
inline constexpr int kCicloEtiquetas = 32767;

struct RegionGrowingShared {
    // Labels of the tile window (22 x 22): L for a pixel in the region, else 0. The ring cells
    // stay 0, so every tile pixel has four neighbour cells and none outside the tile is ever in.
    tesel::gpu::SharedArray<short, kLadoVentana * kLadoVentana> label;
    tesel::gpu::BlockSumStorage<SumaRegion, kEntradasSuma> suma;
};

// The mean a step compares with: the region's sums over its pixel count, in whole units.
struct RegionMean {
    int y, cb, cr;
};

TESEL_HOST_DEVICE RegionMean meanOf(const SumaRegion& s) {
    const int n = s.n > 0 ? s.n : 1;
    return {s.y / n, s.cb / n, s.cr / n};
}

TESEL_HOST_DEVICE int squaredDistance(int y, int cb, int cr, const RegionMean& m) {
    const int dy = y - m.y, dcb = cb - m.cb, dcr = cr - m.cr;
    return dy * dy + dcb * dcb + dcr * dcr;
}

// Whether a pixel at squared distance D from the mean joins: the distance over the length of
// the pixel's own colour vector is within the threshold. A ratio that is not a number (a pixel
// of length 0 at distance 0) never passes.
TESEL_HOST_DEVICE bool joins(int D, float length, float umbral) {
    return umbral >= sqrtf(static_cast<float>(D)) / length;
}

TESEL_HOST_DEVICE bool seedInside(const punto& s) {
    return s.x >= 0 && s.x < kLadoBloque && s.y >= 0 && s.y < kLadoBloque;
}

// The growth of one tile's region, whatever schedule runs its steps:
//   steps.seed(s)     labels the seed pixel and gives back its colour as a region of one;
//   steps.step(mean)  tests every pixel next to the region and not in it against `mean` with
//                     joins(), labels those that pass and gives back the sum of their colours.
// A step decides every pixel from the region as it stood when the step began, so it adds
// exactly one 4-connected layer whatever order its pixels are visited in. Every thread of a
// block gets the same sums back, so every one runs the same number of steps.
template <class Steps>
TESEL_DEVICE SumaRegion growRegion(Steps& steps, const punto& semilla, int iteraciones) {
    // With no growing step the seed's colour is the mean written.
    SumaRegion region = seedInside(semilla) ? steps.seed(semilla) : SumaRegion{};
    for (int paso = 0; paso < iteraciones; ++paso) {
        const SumaRegion added = steps.step(meanOf(region));
        // A step that adds no pixel leaves the mean as it was: every later step would test the
        // same pixels against the same mean and add nothing either.
        if (added.n == 0) break;
        // The mean written is the one the last step tested against.
        if (paso + 1 < iteraciones) region += added;
    }
    return region;
}

// The tile's region mean as the merge reads it.
TESEL_HOST_DEVICE float3 meanWritten(const SumaRegion& s) {
    const RegionMean m = meanOf(s);
    float3 v;
    v.x = static_cast<float>(m.y);
    v.y = static_cast<float>(m.cb);
    v.z = static_cast<float>(m.cr);
    return v;
}

// The GPU's schedule: each thread of the block holds one pixel of the tile, the region is the
// label L in the shared window, and a step is two phases over the pixels next to it: all decide,
// then those that join write their label.
class BlockSteps {
  public:
    // Reads each thread's pixel and its length, once, and clears the window, one thread for
    // each cell (threads 0..83 take a second one, 400..483).
    TESEL_DEVICE BlockSteps(tesel::gpu::Block& b, RegionGrowingShared& s,
                            const tagYCbCrTriplet& planes, size_t devicePitch, size_t X0, size_t R0,
                            short L, float umbral)
        : block(b),
          sh(s),
          planes_(planes),
          pitch_(devicePitch),
          X0_(X0),
          R0_(R0),
          L_(L),
          umbral_(umbral) {
        using tesel::gpu::Thread;
        const unsigned char* TESEL_RESTRICT planoY = planes.Y;
        const unsigned char* TESEL_RESTRICT planoCb = planes.Cb;
        const unsigned char* TESEL_RESTRICT planoCr = planes.Cr;
        constexpr int kCeldas = kLadoVentana * kLadoVentana;
        block.forEachThread([&](Thread t) {
            const size_t o = (R0 + t.y) * devicePitch + X0 + t.x;
            const int y = planoY[o], cb = planoCb[o], cr = planoCr[o];
            Y_[t] = y;
            Cb_[t] = cb;
            Cr_[t] = cr;
            length_[t] = sqrtf(static_cast<float>(y * y + cb * cb + cr * cr));
            sh.label[t.index] = 0;
            if (t.index < kCeldas - static_cast<int>(kHilosBloque))
                sh.label[t.index + kHilosBloque] = 0;
        });
        block.sync();
    }

    TESEL_DEVICE SumaRegion seed(const punto& s) {
        const size_t o = (R0_ + s.y) * pitch_ + X0_ + s.x;
        const SumaRegion region{planes_.Y[o], planes_.Cb[o], planes_.Cr[o], 1};
        block.single([&] { sh.label[(s.y + 1) * kLadoVentana + s.x + 1] = L_; });
        block.sync();
        return region;
    }

    TESEL_DEVICE SumaRegion step(const RegionMean& m) {
        using tesel::gpu::Thread;
        // Only pixels next to the region but not in it can join: few in each step.
        block.select(candidates_, [&](const Thread& t) {
            const int c = cell(t);
            auto& lab = sh.label;
            return (lab[c] != L_) & ((lab[c - 1] == L_) | (lab[c + 1] == L_) |
                                     (lab[c + kLadoVentana] == L_) | (lab[c - kLadoVentana] == L_));
        });
        block.forEachSelected(candidates_, [&](Thread t) {
            joins_[t] = joins(squaredDistance(Y_[t], Cb_[t], Cr_[t], m), length_[t], umbral_);
        });
        block.sync();
        return block.sumSelected(sh.suma, candidates_, [&](Thread t) -> SumaRegion {
            if (!joins_[t]) return {};
            sh.label[cell(t)] = L_;
            return {Y_[t], Cb_[t], Cr_[t], 1};
        });
    }

    TESEL_DEVICE void writeLabels(short* labelPunto, unsigned long long pitchLabelPunto) {
        block.forEachThread([&](tesel::gpu::Thread t) {
            labelPunto[(R0_ + t.y) * pitchLabelPunto + X0_ + t.x] = sh.label[cell(t)];
        });
    }

  private:
    // The thread's own cell in the tile window.
    static TESEL_DEVICE int cell(const tesel::gpu::Thread& t) {
        return (static_cast<int>(t.y) + 1) * kLadoVentana + static_cast<int>(t.x) + 1;
    }

    tesel::gpu::Block& block;
    RegionGrowingShared& sh;
    const tagYCbCrTriplet planes_;
    const size_t pitch_, X0_, R0_;  // the planes' pitch, the tile's first column and row
    const short L_;
    const float umbral_;
    tesel::gpu::PerThread<int, kHilosBloque> Y_, Cb_, Cr_;
    tesel::gpu::PerThread<float, kHilosBloque> length_;  // length of the pixel's colour vector
    // Joins in this step; an int, as a char store could alias anything and keep the CPU from
    // vectorising.
    tesel::gpu::PerThread<int, kHilosBloque> joins_;
    tesel::gpu::Selection<kHilosBloque> candidates_;
};

#if !defined(__CUDACC__)
// The CPU's schedule: one core grows the tile, and each step visits only the frontier (the
// pixels next to the region and not in it, about 20 of the 400) as a set of bits.
namespace serie {

// A set of the tile's pixels: bit i is pixel i = 20 y + x, in seven 64-bit words.
inline constexpr int kPalabras = (kHilosBloque + 63) / 64;
struct Pixeles {
    unsigned long long w[kPalabras];
};

// The pixels of the tile, and those of it but its last and its first column.
constexpr Pixeles mascara(int columnaExcluida) {
    Pixeles m{};
    for (int i = 0; i < static_cast<int>(kHilosBloque); ++i)
        if (i % kLadoBloque != columnaExcluida) m.w[i / 64] |= 1ull << (i % 64);
    return m;
}
inline constexpr Pixeles kTodos = mascara(-1);
inline constexpr Pixeles kSinUltimaColumna = mascara(kLadoBloque - 1);
inline constexpr Pixeles kSinPrimeraColumna = mascara(0);

// The pixels with a 4-neighbour in `p`: each one's right, left, lower and upper neighbour.
inline Pixeles vecinos(const Pixeles& p) {
    constexpr int k = kLadoBloque;
    Pixeles v;
    for (int j = 0; j < kPalabras; ++j) {
        const unsigned long long antes = j > 0 ? p.w[j - 1] : 0,
                                 despues = j + 1 < kPalabras ? p.w[j + 1] : 0;
        const unsigned long long a1 = j > 0 ? p.w[j - 1] & kSinUltimaColumna.w[j - 1] : 0;
        const unsigned long long d1 =
            j + 1 < kPalabras ? p.w[j + 1] & kSinPrimeraColumna.w[j + 1] : 0;
        const unsigned long long derecha = ((p.w[j] & kSinUltimaColumna.w[j]) << 1) | (a1 >> 63);
        const unsigned long long izquierda = ((p.w[j] & kSinPrimeraColumna.w[j]) >> 1) | (d1 << 63);
        const unsigned long long abajo = (p.w[j] << k) | (antes >> (64 - k));
        const unsigned long long arriba = (p.w[j] >> k) | (despues << (64 - k));
        v.w[j] = (derecha | izquierda | abajo | arriba) & kTodos.w[j];
    }
    return v;
}

// Which squared distances D of one pixel pass joins() with the pixel's length sqrtf(P), decided
// without a square root where the answer is certain: D <= seguro passes, D >= nunca fails, and
// only the one or two values between are worked out exactly. The test is monotonic in D, and its
// three roundings move D / P by less than 2^-21, so a band of 2^-17 either side of u²P holds them.
inline void cotas(const int* TESEL_RESTRICT P, float umbral, int* TESEL_RESTRICT seguro,
                  int* TESEL_RESTRICT nunca, int n) {
    // A negative threshold, or one that is not a number, passes nothing; one so large that u²P
    // would not fit an int is left to the exact test, as is a pixel of length 0 (it divides by
    // 0).
    if (!(umbral >= 0.0f) || umbral > 64.0f) {
        const bool nada = !(umbral >= 0.0f);
        for (int i = 0; i < n; ++i) seguro[i] = -1, nunca[i] = nada ? 0 : 0x7FFFFFFF;
        return;
    }
    const float u2 = umbral * umbral;
    for (int i = 0; i < n; ++i) {
        const float t = u2 * static_cast<float>(P[i]);
        // Bitwise rather than a choice, which would keep the loop from vectorising.
        const int cero = -static_cast<int>(P[i] == 0);
        seguro[i] = static_cast<int>(t * (1.0f - 0x1p-17f)) | cero;
        nunca[i] = (static_cast<int>(t * (1.0f + 0x1p-17f)) + 1) | (cero & 0x7FFFFFFF);
    }
}

// The exact test, for the squared distances the bounds leave open.
inline bool pasaExacto(int D, int P, float umbral) {
    return joins(D, sqrtf(static_cast<float>(P)), umbral);
}

class FrontierSteps {
  public:
    // Reads the tile and decides, for each pixel, the distances that surely pass or fail.
    FrontierSteps(const tagYCbCrTriplet& planes, size_t devicePitch, size_t X0, size_t R0, short L,
                  float umbral)
        : L_(L), umbral_(umbral) {
        const unsigned char* TESEL_RESTRICT planoY = planes.Y;
        const unsigned char* TESEL_RESTRICT planoCb = planes.Cb;
        const unsigned char* TESEL_RESTRICT planoCr = planes.Cr;
        for (int r = 0; r < kLadoBloque; ++r) {
            const size_t o = (R0 + r) * devicePitch + X0;
            for (int x = 0; x < kLadoBloque; ++x) {
                const int i = r * kLadoBloque + x;
                Y_[i] = planoY[o + x];
                Cb_[i] = planoCb[o + x];
                Cr_[i] = planoCr[o + x];
            }
        }
        for (int i = 0; i < N; ++i) P_[i] = Y_[i] * Y_[i] + Cb_[i] * Cb_[i] + Cr_[i] * Cr_[i];
        for (int i = 0; i < N; ++i)
            colour_[i] = static_cast<unsigned long long>(Y_[i]) << (2 * kField) |
                         static_cast<unsigned long long>(Cb_[i]) << kField |
                         static_cast<unsigned long long>(Cr_[i]);
        cotas(P_, umbral, seguro_, nunca_, N);
        for (int i = 0; i < N; ++i) etiqueta_[i] = 0;
    }

    SumaRegion seed(const punto& s) {
        const int i = s.y * kLadoBloque + s.x;
        etiqueta_[i] = L_;
        Pixeles sola{};
        sola.w[i / 64] = 1ull << (i % 64);
        frontera_ = vecinos(sola);
        for (int j = 0; j < kPalabras; ++j) visto_.w[j] = frontera_.w[j] | sola.w[j];
        return {Y_[i], Cb_[i], Cr_[i], 1};
    }

    SumaRegion step(const RegionMean& m) {
        Pixeles unidos;
        unsigned long long colours = 0;  // the joined pixels' colours, added in one word
        int joined = 0;
        for (int j = 0; j < kPalabras; ++j) {
            unsigned long long u = 0;
            for (unsigned long long f = frontera_.w[j]; f != 0; f &= f - 1) {
                const int bit = __builtin_ctzll(f);
                const int i = 64 * j + bit;
                const int y = Y_[i], cb = Cb_[i], cr = Cr_[i];
                const int D = squaredDistance(y, cb, cr, m);
                bool pasa = D <= seguro_[i];
                if (!pasa && D < nunca_[i]) pasa = pasaExacto(D, P_[i], umbral_);
                // Without branches: about one frontier pixel in ten fails, unpredictably.
                const int si = -static_cast<int>(pasa);
                u |= static_cast<unsigned long long>(pasa) << bit;
                colours += colour_[i] & static_cast<unsigned long long>(static_cast<long long>(si));
                joined += pasa;
                etiqueta_[i] = static_cast<short>(L_ & si);
            }
            unidos.w[j] = u;
        }
        // The pixels that joined leave the frontier; their neighbours not yet seen enter it.
        if (joined != 0) {
            const Pixeles junto = vecinos(unidos);
            for (int j = 0; j < kPalabras; ++j) {
                const unsigned long long entran = junto.w[j] & ~visto_.w[j];
                frontera_.w[j] = (frontera_.w[j] & ~unidos.w[j]) | entran;
                visto_.w[j] |= entran;
            }
        }
        constexpr unsigned long long fieldMask = (1ull << kField) - 1;
        return {static_cast<int>(colours >> (2 * kField)),
                static_cast<int>(colours >> kField & fieldMask),
                static_cast<int>(colours & fieldMask), joined};
    }

    void writeLabels(short* TESEL_RESTRICT labelPunto, unsigned long long pitchLabelPunto,
                     size_t X0, size_t R0) const {
        for (int r = 0; r < kLadoBloque; ++r)
            std::memcpy(labelPunto + (R0 + r) * pitchLabelPunto + X0, etiqueta_ + r * kLadoBloque,
                        kLadoBloque * sizeof(short));
    }

  private:
    static constexpr int N = kLadoBloque * kLadoBloque;
    // A field of the packed colours: a sum of 400 samples of at most 255 fits in 17 bits.
    static constexpr int kField = 21;
    const short L_;
    const float umbral_;
    // Samples as shorts: their squares then take the cheap 16-bit multiplies.
    short Y_[N], Cb_[N], Cr_[N];
    int P_[N], seguro_[N], nunca_[N];  // squared lengths, and the bounds of cotas()
    short etiqueta_[N];
    unsigned long long colour_[N];  // Y, Cb and Cr in three fields of 21 bits, to add at once
    Pixeles frontera_{}, visto_{};
};

}  // namespace serie
#endif

TESEL_DEVICE void regionGrowingOnDevice(tesel::gpu::Block& block, punto semilla,
                                        unsigned long long pitchLabelPunto, short* labelPunto,
                                        int /*nBloques*/, float3* mediaBloques,
                                        unsigned long long devicePitch, tagYCbCrTriplet soaYCbCr,
                                        int iteracionesCrecReg, float umbralCrecReg) {
    TESEL_SHARED(block, RegionGrowingShared, sh);
    const unsigned bx = block.blockIdx.x, by = block.blockIdx.y;
    const int b = static_cast<int>(by * block.gridDim.x + bx);
    const short L = static_cast<short>(b % kCicloEtiquetas + 1);
    const size_t X0 = kLadoBloque * static_cast<size_t>(bx) + 1;
    const size_t R0 = kLadoBloque * static_cast<size_t>(by) + 1;

#if !defined(__CUDACC__)
    if (block.threadsTakeTurns()) {
        block.single([&] {
            serie::FrontierSteps steps(soaYCbCr, devicePitch, X0, R0, L, umbralCrecReg);
            mediaBloques[b] = meanWritten(growRegion(steps, semilla, iteracionesCrecReg));
            steps.writeLabels(labelPunto, pitchLabelPunto, X0, R0);
        });
        return;
    }
#endif

    BlockSteps steps(block, sh, soaYCbCr, devicePitch, X0, R0, L, umbralCrecReg);
    const SumaRegion region = growRegion(steps, semilla, iteracionesCrecReg);
    block.single([&] { mediaBloques[b] = meanWritten(region); });
    steps.writeLabels(labelPunto, pitchLabelPunto);
}

}  // namespace kernels

TESEL_KERNEL_ENTRY(regionGrowingOnDevice, kernels::regionGrowingOnDevice,
                   (punto semilla, unsigned long long pitchLabelPunto, short* labelPunto,
                    int nBloques, float3* mediaBloques, unsigned long long devicePitch,
                    tagYCbCrTriplet soaYCbCr, int iteracionesCrecReg, float umbralCrecReg),
                   (semilla, pitchLabelPunto, labelPunto, nBloques, mediaBloques, devicePitch,
                    soaYCbCr, iteracionesCrecReg, umbralCrecReg))

#if !defined(__CUDACC__)
// The parameters' offsets in the argument block, as the device code has them: launch<> and the
// runtime take them from the layout the block API derives from the signature.
static_assert(tesel::gpu::CpuKernelOf<&kernels::regionGrowingOnDevice>::Layout::offsets ==
              std::array<size_t, 9>{0, 16, 24, 32, 40, 48, 56, 80, 84});
#endif
