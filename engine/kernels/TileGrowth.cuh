// Region growing inside every 20 x 20 tile: one block per tile grows one region from the seed
// pixel; each step a pixel next to the region joins when its colour is close enough to the
// region's current mean. Leaves a label per pixel and the region's mean per tile.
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

// The thread's own cell in the tile window.
TESEL_DEVICE int celda(const tesel::gpu::Thread& t) {
    return (static_cast<int>(t.y) + 1) * kLadoVentana + static_cast<int>(t.x) + 1;
}

#if !defined(__CUDACC__)
// The growth of one tile as one core runs it, when the block's threads take turns anyway: the
// same steps, but each step visits only the frontier (the pixels next to the region and not in
// it, about 20 of the 400).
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

// Which squared distances D of one pixel pass the test `umbral >= sqrtf(D) / sqrtf(P)`, decided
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

inline bool pasaExacto(int D, int P, float umbral) {
    return umbral >= sqrtf(static_cast<float>(D)) / sqrtf(static_cast<float>(P));
}

inline void crecer(const unsigned char* TESEL_RESTRICT planoY,
                   const unsigned char* TESEL_RESTRICT planoCb,
                   const unsigned char* TESEL_RESTRICT planoCr, size_t devicePitch, size_t X0,
                   size_t R0, punto semilla, int iteraciones, float umbral, short L,
                   short* TESEL_RESTRICT labelPunto, unsigned long long pitchLabelPunto,
                   float3* media) {
    constexpr int N = kLadoBloque * kLadoBloque;
    // Samples as shorts: their squares then take the cheap 16-bit multiplies.
    short Y[N], Cb[N], Cr[N];
    int P[N], seguro[N], nunca[N];
    short etiqueta[N];
    for (int r = 0; r < kLadoBloque; ++r) {
        const size_t o = (R0 + r) * devicePitch + X0;
        for (int x = 0; x < kLadoBloque; ++x) {
            const int i = r * kLadoBloque + x;
            Y[i] = planoY[o + x];
            Cb[i] = planoCb[o + x];
            Cr[i] = planoCr[o + x];
        }
    }
    for (int i = 0; i < N; ++i) P[i] = Y[i] * Y[i] + Cb[i] * Cb[i] + Cr[i] * Cr[i];
    cotas(P, umbral, seguro, nunca, N);
    for (int i = 0; i < N; ++i) etiqueta[i] = 0;

    Pixeles frontera{}, visto{};
    SumaRegion suma{};
    const bool semillaDentro =
        semilla.x >= 0 && semilla.x < kLadoBloque && semilla.y >= 0 && semilla.y < kLadoBloque;
    if (semillaDentro) {
        const int s = semilla.y * kLadoBloque + semilla.x;
        suma = {Y[s], Cb[s], Cr[s], 1};
        etiqueta[s] = L;
        Pixeles semillaSola{};
        semillaSola.w[s / 64] = 1ull << (s % 64);
        frontera = vecinos(semillaSola);
        for (int j = 0; j < kPalabras; ++j) visto.w[j] = frontera.w[j] | semillaSola.w[j];
    }

    for (int paso = 0; paso < iteraciones; ++paso) {
        const int n = suma.n > 0 ? suma.n : 1;
        const int mY = suma.y / n, mCb = suma.cb / n, mCr = suma.cr / n;
        // Every frontier pixel is tested against the mean the step began with, so each step
        // adds exactly one 4-connected layer, as on the GPU.
        Pixeles unidos;
        unsigned long long alguno = 0;
        SumaRegion nuevos{};
        for (int j = 0; j < kPalabras; ++j) {
            unsigned long long u = 0;
            for (unsigned long long f = frontera.w[j]; f != 0; f &= f - 1) {
                const int bit = __builtin_ctzll(f);
                const int i = 64 * j + bit;
                const int y = Y[i], cb = Cb[i], cr = Cr[i];
                const int dy = y - mY, dcb = cb - mCb, dcr = cr - mCr;
                const int D = dy * dy + dcb * dcb + dcr * dcr;
                bool pasa = D <= seguro[i];
                if (!pasa && D < nunca[i]) pasa = pasaExacto(D, P[i], umbral);
                // Without branches: about one frontier pixel in ten fails, unpredictably.
                const int si = -static_cast<int>(pasa);
                u |= static_cast<unsigned long long>(pasa) << bit;
                nuevos += SumaRegion{y & si, cb & si, cr & si, static_cast<int>(pasa)};
                etiqueta[i] = static_cast<short>(L & si);
            }
            unidos.w[j] = u;
            alguno |= u;
        }
        // A step that adds no pixel leaves the mean as it was: every later one would add nothing.
        if (alguno == 0) break;
        const Pixeles junto = vecinos(unidos);
        for (int j = 0; j < kPalabras; ++j) {
            const unsigned long long nuevosFrontera = junto.w[j] & ~visto.w[j];
            frontera.w[j] = (frontera.w[j] & ~unidos.w[j]) | nuevosFrontera;
            visto.w[j] |= nuevosFrontera;
        }
        // The mean written is the one the last step tested against.
        if (paso + 1 < iteraciones) suma += nuevos;
    }

    const int n = suma.n > 0 ? suma.n : 1;
    float3 m;
    m.x = static_cast<float>(suma.y / n);
    m.y = static_cast<float>(suma.cb / n);
    m.z = static_cast<float>(suma.cr / n);
    *media = m;
    for (int r = 0; r < kLadoBloque; ++r)
        std::memcpy(labelPunto + (R0 + r) * pitchLabelPunto + X0, etiqueta + r * kLadoBloque,
                    kLadoBloque * sizeof(short));
}

}  // namespace serie
#endif

TESEL_DEVICE void regionGrowingOnDevice(tesel::gpu::Block& block, punto semilla,
                                        unsigned long long pitchLabelPunto, short* labelPunto,
                                        int /*nBloques*/, float3* mediaBloques,
                                        unsigned long long devicePitch, tagYCbCrTriplet soaYCbCr,
                                        int iteracionesCrecReg, float umbralCrecReg) {
    using tesel::gpu::PerThread;
    using tesel::gpu::Thread;
    TESEL_SHARED(block, RegionGrowingShared, sh);
    const unsigned bx = block.blockIdx.x, by = block.blockIdx.y;
    const int b = static_cast<int>(by * block.gridDim.x + bx);
    const short L = static_cast<short>(b % kCicloEtiquetas + 1);

    PerThread<int, kHilosBloque> Y, Cb, Cr;
    PerThread<float, kHilosBloque> longitud;  // length of the pixel's colour vector
    PerThread<int, kHilosBloque> une;  // joins in this step; an int, as a char store could alias
                                       // anything and keep the CPU from vectorising

    const unsigned char* TESEL_RESTRICT planoY = soaYCbCr.Y;
    const unsigned char* TESEL_RESTRICT planoCb = soaYCbCr.Cb;
    const unsigned char* TESEL_RESTRICT planoCr = soaYCbCr.Cr;
    const size_t X0 = kLadoBloque * static_cast<size_t>(bx) + 1;
    const size_t R0 = kLadoBloque * static_cast<size_t>(by) + 1;

#if !defined(__CUDACC__)
    if (block.threadsTakeTurns()) {
        block.single([&] {
            serie::crecer(planoY, planoCb, planoCr, devicePitch, X0, R0, semilla,
                          iteracionesCrecReg, umbralCrecReg, L, labelPunto, pitchLabelPunto,
                          &mediaBloques[b]);
        });
        return;
    }
#endif

    // The pixel's colour and its length, once; clear the window, one thread for each cell
    // (threads 0..83 take a second one, 400..483).
    constexpr int kCeldas = kLadoVentana * kLadoVentana;
    block.forEachThread([&](Thread t) {
        const size_t o = (R0 + t.y) * devicePitch + X0 + t.x;
        const int y = planoY[o], cb = planoCb[o], cr = planoCr[o];
        Y[t] = y;
        Cb[t] = cb;
        Cr[t] = cr;
        longitud[t] = sqrtf(static_cast<float>(y * y + cb * cb + cr * cr));
        sh.label[t.index] = 0;
        if (t.index < kCeldas - static_cast<int>(kHilosBloque))
            sh.label[t.index + kHilosBloque] = 0;
    });
    block.sync();

    // The seed starts the region. With no growing step its colour is the mean written below.
    const bool semillaDentro =
        semilla.x >= 0 && semilla.x < kLadoBloque && semilla.y >= 0 && semilla.y < kLadoBloque;
    SumaRegion region{};
    if (semillaDentro) {
        const size_t o = (R0 + semilla.y) * devicePitch + X0 + semilla.x;
        region = {planoY[o], planoCb[o], planoCr[o], 1};
        block.single([&] { sh.label[(semilla.y + 1) * kLadoVentana + semilla.x + 1] = L; });
    }
    block.sync();

    // Only pixels next to the region but not in it can join: few in each step.
    tesel::gpu::Selection<kHilosBloque> candidatos;
    auto candidato = [&](const Thread& t) {
        const int c = celda(t);
        auto& lab = sh.label;
        return (lab[c] != L) & ((lab[c - 1] == L) | (lab[c + 1] == L) |
                                (lab[c + kLadoVentana] == L) | (lab[c - kLadoVentana] == L));
    };
    for (int paso = 0; paso < iteracionesCrecReg; ++paso) {
        const int n = region.n > 0 ? region.n : 1;
        const int mY = region.y / n, mCb = region.cb / n, mCr = region.cr / n;
        // Every pixel decides from the labels as they stood when the step began, so each step
        // adds exactly one 4-connected layer whatever the order of the threads.
        block.select(candidatos, candidato);
        block.forEachSelected(candidatos, [&](Thread t) {
            const int dy = Y[t] - mY, dcb = Cb[t] - mCb, dcr = Cr[t] - mCr;
            const float ratio =
                sqrtf(static_cast<float>(dy * dy + dcb * dcb + dcr * dcr)) / longitud[t];
            une[t] = umbralCrecReg >= ratio;  // a ratio that is not a number never passes
        });
        block.sync();
        const SumaRegion added =
            block.sumSelected(sh.suma, candidatos, [&](Thread t) -> SumaRegion {
                if (!une[t]) return {};
                sh.label[celda(t)] = L;
                return {Y[t], Cb[t], Cr[t], 1};
            });
        // A step that adds no pixel leaves the mean as it was: every later step would test the
        // same pixels against the same mean and add nothing either.
        if (added.n == 0) break;
        // The mean written is the one the last step tested against.
        if (paso + 1 < iteracionesCrecReg) region += added;
    }

    block.single([&] {
        const int n = region.n > 0 ? region.n : 1;
        float3 m;
        m.x = static_cast<float>(region.y / n);
        m.y = static_cast<float>(region.cb / n);
        m.z = static_cast<float>(region.cr / n);
        mediaBloques[b] = m;
    });
    block.forEachThread([&](Thread t) {
        labelPunto[(R0 + t.y) * pitchLabelPunto + X0 + t.x] = sh.label[celda(t)];
    });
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
