// Region growing inside every 20 x 20 tile: one block per tile grows one region from the seed
// pixel; each step a pixel next to the region joins when its colour is close enough to the
// region's current mean. Leaves a label per pixel and the region's mean per tile.
#pragma once

#include <math.h>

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

struct RegionGrowingShared {
    // Labels of the tile window (22 x 22): L for a pixel in the region, else 0. The ring cells
    // stay 0, so every tile pixel has four neighbour cells and none outside the tile is ever in.
    short label[kLadoVentana * kLadoVentana];
    tesel::gpu::BlockSumStorage<SumaRegion, kEntradasSuma> suma;
};

// The thread's own cell in the tile window.
TESEL_DEVICE int celda(const tesel::gpu::Thread& t) {
    return (static_cast<int>(t.y) + 1) * kLadoVentana + static_cast<int>(t.x) + 1;
}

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
    const short L = static_cast<short>(b + 1);

    PerThread<int, kHilosBloque> Y, Cb, Cr;
    PerThread<float, kHilosBloque> longitud;  // length of the pixel's colour vector
    PerThread<int, kHilosBloque> une;  // joins in this step; an int, as a char store could alias
                                       // anything and keep the CPU from vectorising

    const unsigned char* TESEL_RESTRICT planoY = soaYCbCr.Y;
    const unsigned char* TESEL_RESTRICT planoCb = soaYCbCr.Cb;
    const unsigned char* TESEL_RESTRICT planoCr = soaYCbCr.Cr;
    const size_t X0 = kLadoBloque * static_cast<size_t>(bx) + 1;
    const size_t R0 = kLadoBloque * static_cast<size_t>(by) + 1;

    // The pixel's colour and its length, once; clear the window (the cells 0..399 and 84..483,
    // between them all 484).
    block.forEachThread([&](Thread t) {
        const size_t o = (R0 + t.y) * devicePitch + X0 + t.x;
        const int y = planoY[o], cb = planoCb[o], cr = planoCr[o];
        Y[t] = y;
        Cb[t] = cb;
        Cr[t] = cr;
        longitud[t] = sqrtf(static_cast<float>(y * y + cb * cb + cr * cr));
        sh.label[t.index] = 0;
        sh.label[t.index + (kLadoVentana * kLadoVentana - kHilosBloque)] = 0;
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
        const short* lab = sh.label;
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
#include "platform/gpu/Launch.h"

static_assert(tesel::gpu::CpuKernelOf<&kernels::regionGrowingOnDevice>::Layout::offsets ==
              std::array<size_t, 9>{0, 16, 24, 32, 40, 48, 56, 80, 84});

cudaError_t lanzarRegionGrowingOnDevice(dim3 grid, dim3 block, punto semilla,
                                        unsigned long long pitchLabelPunto, short* labelPunto,
                                        int nBloques, float3* mediaBloques,
                                        unsigned long long devicePitch, tagYCbCrTriplet soaYCbCr,
                                        int iteracionesCrecReg, float umbralCrecReg) {
    return tesel::gpu::launchKernel(tesel::gpu::hostEntry(&regionGrowingOnDevice), grid, block, 0,
                                    {{&semilla, 16, 0},
                                     {&pitchLabelPunto, 8, 16},
                                     {&labelPunto, 8, 24},
                                     {&nBloques, 4, 32},
                                     {&mediaBloques, 8, 40},
                                     {&devicePitch, 8, 48},
                                     {&soaYCbCr, 24, 56},
                                     {&iteracionesCrecReg, 4, 80},
                                     {&umbralCrecReg, 4, 84}});
}
#endif
