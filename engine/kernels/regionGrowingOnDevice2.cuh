// Merging of tile regions: one block holds every tile's region label in shared memory and lets
// labels flow between neighbouring tiles whose means are close, always toward the smaller label,
// in a forward sweep (rightward and downward) and a backward sweep (leftward and upward) over
// patches of 20 x 20 tiles, one tile per thread.
#pragma once

#include <math.h>

#include "engine/kernels/KernelMath.cuh"
#include "platform/gpu/KernelEntry.h"

namespace kernels {

// Whether tile b's mean is close to tile a's, measured from a: |m_a - m_b| / |m_a| below the
// threshold. A quotient that is not a number, or infinite, never passes.
TESEL_DEVICE bool similarFrom(const float3* medias, int a, int b, float umbral) {
    const float3 ma = medias[a], mb = medias[b];
    const float dx = ma.x - mb.x, dy = ma.y - mb.y, dz = ma.z - mb.z;
    const float diferencia = sqrtf(dx * dx + dy * dy + dz * dz);
    const float longitud = sqrtf(ma.x * ma.x + ma.y * ma.y + ma.z * ma.z);
    return umbral > diferencia / longitud;
}

inline constexpr int kLadoParche = 20;  // a patch is 20 x 20 tiles, one per thread

// A path between similar tiles inside a patch has at most 38 steps, and one more leaves it: after
// 39 iterations every path has been followed and the labels are where they would stay.
inline constexpr int kIteracionesHastaElFinal = 2 * (kLadoParche - 1) + 1;

// The end those iterations reach, in one ordered pass: labels only flow toward higher tile
// indices in the forward sweep (toward lower ones in the backward sweep), so visiting the patch's
// tiles in that order finds each label final before it is offered on.
TESEL_DEVICE void mergePatchInOrder(tesel::gpu::Block& block, short* labelRegion, int Bx, int By,
                                    const float3* medias, float umbral, int pi, int pj,
                                    bool adelante) {
    block.single([&] {
        for (int i = 0; i < kLadoParche * kLadoParche; ++i) {
            const int j = adelante ? i : kLadoParche * kLadoParche - 1 - i;
            const int bx = kLadoParche * pj + j % kLadoParche;
            const int by = kLadoParche * pi + j / kLadoParche;
            const int k = by * Bx + bx;
            if (adelante) {
                if (bx + 1 < Bx && by < By && similarFrom(medias, k, k + 1, umbral))
                    tesel::gpu::lowerShared(&labelRegion[k + 1], labelRegion[k]);
                if (bx < Bx && by + 1 < By && similarFrom(medias, k, k + Bx, umbral))
                    tesel::gpu::lowerShared(&labelRegion[k + Bx], labelRegion[k]);
            } else if (bx < Bx && by < By) {
                if (bx > 0 && similarFrom(medias, k, k - 1, umbral))
                    tesel::gpu::lowerShared(&labelRegion[k - 1], labelRegion[k]);
                if (by > 0 && similarFrom(medias, k, k - Bx, umbral))
                    tesel::gpu::lowerShared(&labelRegion[k - Bx], labelRegion[k]);
            }
        }
    });
    block.sync();
}

// One patch of one sweep. The similar neighbours are found once (the means do not change); then
// each iteration reads the labels it offers as they stood when it began, and after a barrier
// lowers the neighbours' labels with an indivisible minimum, so the result does not depend on
// the order of the threads. Only a tile whose label went down in the iteration before has
// anything new to offer (what the others offer, their neighbours hold already), so only those
// offer; when none is left the patch is done, as every later iteration would lower nothing.
TESEL_DEVICE void mergePatch(tesel::gpu::Block& block, short* labelRegion, int Bx, int By,
                             const float3* medias, int iteraciones, float umbral, int pi, int pj,
                             bool adelante) {
    using tesel::gpu::PerThread;
    using tesel::gpu::Thread;
    if (iteraciones >= kIteracionesHastaElFinal) {
        mergePatchInOrder(block, labelRegion, Bx, By, medias, umbral, pi, pj, adelante);
        return;
    }
    PerThread<int, kHilosBloque> enlaces;  // bit 0: right/left neighbour, bit 1: down/up
    PerThread<short, kHilosBloque> visto;  // the tile's label when the thread last looked
    tesel::gpu::Selection<kHilosBloque> activos;
    auto tile = [&](const Thread& t) {
        return (kLadoParche * pi + t.y) * Bx + kLadoParche * pj + t.x;
    };
    block.forEachThread([&](Thread t) {
        const int bx = kLadoParche * pj + t.x, by = kLadoParche * pi + t.y;
        const int k = by * Bx + bx;
        int e = 0;
        if (adelante) {
            if (bx + 1 < Bx && by < By && similarFrom(medias, k, k + 1, umbral)) e |= 1;
            if (bx < Bx && by + 1 < By && similarFrom(medias, k, k + Bx, umbral)) e |= 2;
        } else if (bx < Bx && by < By) {
            if (bx > 0 && similarFrom(medias, k, k - 1, umbral)) e |= 1;
            if (by > 0 && similarFrom(medias, k, k - Bx, umbral)) e |= 2;
        }
        enlaces[t] = e;
    });
    // In the first iteration every tile with a similar neighbour offers.
    block.select(activos, [&](const Thread& t) { return enlaces[t] != 0; });
    const int paso = adelante ? 1 : -1;
    for (int it = 0; it < iteraciones && !block.none(activos); ++it) {
        block.forEachSelected(activos, [&](Thread t) { visto[t] = labelRegion[tile(t)]; });
        block.sync();
        block.forEachSelected(activos, [&](Thread t) {
            const int e = enlaces[t];
            const int k = tile(t);
            if (e & 1) tesel::gpu::lowerShared(&labelRegion[k + paso], visto[t]);
            if (e & 2) tesel::gpu::lowerShared(&labelRegion[k + paso * Bx], visto[t]);
        });
        block.sync();
        block.select(activos, [&](const Thread& t) {
            if (enlaces[t] == 0) return false;
            const short ahora = labelRegion[tile(t)];
            const bool bajado = ahora != visto[t];
            visto[t] = ahora;
            return bajado;
        });
    }
}

TESEL_DEVICE void regionGrowingOnDevice2(tesel::gpu::Block& block, short* labelRegionGlobal,
                                         int nBloquesAncho, int nBloquesAlto, float3* mediaBloques,
                                         int iteracionesJuntarReg, float umbralJuntarReg) {
    using tesel::gpu::Thread;
    short* labelRegion = block.dynamicShared<short>();
    const int Bx = nBloquesAncho, By = nBloquesAlto;
    const int n = Bx * By;
    const int hilos = static_cast<int>(block.threadCount());

    // Labels start at (k + 1) mod 255: 1, 2, ..., 254, 0, 1, ...
    block.forEachThread([&](Thread t) {
        for (int k = static_cast<int>(t.index); k < n; k += hilos)
            labelRegion[k] = static_cast<short>((k + 1) % 255);
    });
    block.sync();

    const int columnas = (Bx + kLadoParche - 1) / kLadoParche;
    const int filas = (By + kLadoParche - 1) / kLadoParche;
    for (int pi = 0; pi < filas; ++pi)
        for (int pj = 0; pj < columnas; ++pj)
            mergePatch(block, labelRegion, Bx, By, mediaBloques, iteracionesJuntarReg,
                       umbralJuntarReg, pi, pj, true);
    for (int pi = filas - 1; pi >= 0; --pi)
        for (int pj = columnas - 1; pj >= 0; --pj)
            mergePatch(block, labelRegion, Bx, By, mediaBloques, iteracionesJuntarReg,
                       umbralJuntarReg, pi, pj, false);
    block.sync();

    block.forEachThread([&](Thread t) {
        for (int k = static_cast<int>(t.index); k < n; k += hilos)
            labelRegionGlobal[k] = labelRegion[k];
    });
}

}  // namespace kernels

TESEL_KERNEL_ENTRY(regionGrowingOnDevice2, kernels::regionGrowingOnDevice2,
                   (short* labelRegionGlobal, int nBloquesAncho, int nBloquesAlto,
                    float3* mediaBloques, int iteracionesJuntarReg, float umbralJuntarReg),
                   (labelRegionGlobal, nBloquesAncho, nBloquesAlto, mediaBloques,
                    iteracionesJuntarReg, umbralJuntarReg))

#if !defined(__CUDACC__)
#include "platform/gpu/Launch.h"

static_assert(tesel::gpu::CpuKernelOf<&kernels::regionGrowingOnDevice2>::Layout::offsets ==
              std::array<size_t, 6>{0, 8, 12, 16, 24, 28});

cudaError_t lanzarRegionGrowingOnDevice2(dim3 grid, dim3 block, size_t sharedBytes,
                                         short* labelRegionGlobal, int nBloquesAncho,
                                         int nBloquesAlto, float3* mediaBloques,
                                         int iteracionesJuntarReg, float umbralJuntarReg) {
    return tesel::gpu::launchKernel(tesel::gpu::hostEntry(&regionGrowingOnDevice2), grid, block,
                                    sharedBytes,
                                    {{&labelRegionGlobal, 8, 0},
                                     {&nBloquesAncho, 4, 8},
                                     {&nBloquesAlto, 4, 12},
                                     {&mediaBloques, 8, 16},
                                     {&iteracionesJuntarReg, 4, 24},
                                     {&umbralJuntarReg, 4, 28}});
}
#endif
