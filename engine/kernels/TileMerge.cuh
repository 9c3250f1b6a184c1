// Merging of tile regions: one block holds every tile's region label and lets labels flow between
// neighbouring tiles whose means are close, always toward the smaller label, in a forward sweep
// (rightward and downward) and a backward sweep (leftward and upward) over patches of 20 x 20
// tiles, one tile per thread. The labels live in shared memory where the launch grants room for
// them, else in device memory.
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

// Whether the labels of n tiles stay in shared memory on a device that grants a block
// `compartidaPorBloque` bytes (its opt-in maximum on a GPU): the launch then asks for n x 2 bytes
// of dynamic shared memory, else for none.
TESEL_HOST_DEVICE bool unionEnCompartida(size_t n, size_t compartidaPorBloque) {
    return n * sizeof(short) <= compartidaPorBloque;
}

// Where the merge keeps its labels when the launch's shared memory cannot hold them: 32-bit words
// (a GPU has no 16-bit indivisible minimum in device memory) right after the n labels it hands
// on, so `labelRegionGlobal` then holds bytesLabelRegionGlobal(n, false) bytes.
TESEL_HOST_DEVICE size_t inicioPalabrasUnion(size_t n) {
    return (n + 1) / 2 * 2;  // in labels: the words start 4-byte aligned
}
TESEL_HOST_DEVICE size_t bytesLabelRegionGlobal(size_t n, bool enCompartida) {
    return enCompartida ? n * sizeof(short) : inicioPalabrasUnion(n) * sizeof(short) + n * 4;
}

// The end the iterations reach, in one ordered pass over a patch: labels only flow toward higher
// tile indices in the forward sweep (toward lower ones in the backward sweep), so visiting the
// patch's tiles in that order finds each label final before it is offered on.
template <class Etiquetas>
TESEL_DEVICE void pasadaEnOrden(Etiquetas labelRegion, int Bx, int By, const float3* medias,
                                float umbral, int pi, int pj, bool adelante) {
    for (int i = 0; i < kLadoParche * kLadoParche; ++i) {
        const int j = adelante ? i : kLadoParche * kLadoParche - 1 - i;
        const int bx = kLadoParche * pj + j % kLadoParche;
        const int by = kLadoParche * pi + j / kLadoParche;
        const int k = by * Bx + bx;
        if (adelante) {
            if (bx + 1 < Bx && by < By && similarFrom(medias, k, k + 1, umbral))
                tesel::gpu::atomicLower(labelRegion[k + 1], labelRegion[k]);
            if (bx < Bx && by + 1 < By && similarFrom(medias, k, k + Bx, umbral))
                tesel::gpu::atomicLower(labelRegion[k + Bx], labelRegion[k]);
        } else if (bx < Bx && by < By) {
            if (bx > 0 && similarFrom(medias, k, k - 1, umbral))
                tesel::gpu::atomicLower(labelRegion[k - 1], labelRegion[k]);
            if (by > 0 && similarFrom(medias, k, k - Bx, umbral))
                tesel::gpu::atomicLower(labelRegion[k - Bx], labelRegion[k]);
        }
    }
}

// One patch of one sweep, in parallel iterations. The similar neighbours are found once (the
// means do not change); then each iteration reads the labels it offers as they stood when it
// began, and after a barrier lowers the neighbours' labels with an indivisible minimum, so the
// result does not depend on the order of the threads. Only a tile whose label went down in the
// iteration before has anything new to offer (what the others offer, their neighbours hold
// already), so only those offer; when none is left the patch is done, as every later iteration
// would lower nothing.
template <class Etiquetas>
TESEL_DEVICE void mergePatch(tesel::gpu::Block& block, Etiquetas labelRegion, int Bx, int By,
                             const float3* medias, int iteraciones, float umbral, int pi, int pj,
                             bool adelante) {
    using tesel::gpu::PerThread;
    using tesel::gpu::Thread;
    using Etiqueta = typename Etiquetas::Element;
    PerThread<int, kHilosBloque> enlaces;     // bit 0: right/left neighbour, bit 1: down/up
    PerThread<Etiqueta, kHilosBloque> visto;  // the tile's label when the thread last looked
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
            if (e & 1) tesel::gpu::atomicLower(labelRegion[k + paso], visto[t]);
            if (e & 2) tesel::gpu::atomicLower(labelRegion[k + paso * Bx], visto[t]);
        });
        block.sync();
        block.select(activos, [&](const Thread& t) {
            if (enlaces[t] == 0) return false;
            const Etiqueta ahora = labelRegion[tile(t)];
            const bool bajado = ahora != visto[t];
            visto[t] = ahora;
            return bajado;
        });
    }
}

// The merge over labels kept in `labelRegion` (shared memory, or words of device memory).
template <class Etiquetas>
TESEL_DEVICE void unirRegiones(tesel::gpu::Block& block, Etiquetas labelRegion,
                               short* labelRegionGlobal, int Bx, int By, const float3* medias,
                               int iteraciones, float umbral) {
    using tesel::gpu::Thread;
    using Etiqueta = typename Etiquetas::Element;
    const int n = Bx * By;
    const int hilos = block.threadCount();

    // Labels start at (k + 1) mod 255: 1, 2, ..., 254, 0, 1, ... Each thread later copies out the
    // labels it set here.
    block.forEachThread([&](Thread t) {
        for (int k = t.index; k < n; k += hilos)
            labelRegion[k] = static_cast<Etiqueta>((k + 1) % 255);
    });

    const int columnas = (Bx + kLadoParche - 1) / kLadoParche;
    const int filas = (By + kLadoParche - 1) / kLadoParche;
    if (block.threadsTakeTurns() && iteraciones >= kIteracionesHastaElFinal) {
        // Where the threads take turns anyway, one of them reaches the same end in one ordered
        // pass per patch.
        block.sync();
        block.single([&] {
            for (int pi = 0; pi < filas; ++pi)
                for (int pj = 0; pj < columnas; ++pj)
                    pasadaEnOrden(labelRegion, Bx, By, medias, umbral, pi, pj, true);
            for (int pi = filas - 1; pi >= 0; --pi)
                for (int pj = columnas - 1; pj >= 0; --pj)
                    pasadaEnOrden(labelRegion, Bx, By, medias, umbral, pi, pj, false);
        });
        block.sync();
    } else {
        // Each patch's first iteration starts at a barrier (block.none), which orders the labels
        // set above before anything reads them.
        for (int pi = 0; pi < filas; ++pi)
            for (int pj = 0; pj < columnas; ++pj)
                mergePatch(block, labelRegion, Bx, By, medias, iteraciones, umbral, pi, pj, true);
        for (int pi = filas - 1; pi >= 0; --pi)
            for (int pj = columnas - 1; pj >= 0; --pj)
                mergePatch(block, labelRegion, Bx, By, medias, iteraciones, umbral, pi, pj, false);
    }

    block.forEachThread([&](Thread t) {
        for (int k = t.index; k < n; k += hilos)
            labelRegionGlobal[k] = static_cast<short>(labelRegion[k]);
    });
}

TESEL_DEVICE void regionGrowingOnDevice2(tesel::gpu::Block& block, short* labelRegionGlobal,
                                         int nBloquesAncho, int nBloquesAlto, float3* mediaBloques,
                                         int iteracionesJuntarReg, float umbralJuntarReg) {
    const int Bx = nBloquesAncho, By = nBloquesAlto;
    if (Bx <= 0 || By <= 0) return;  // no tile: nothing to merge
    const size_t n = static_cast<size_t>(Bx) * static_cast<size_t>(By);
    // The labels stay in shared memory when the launch gave it room for them (n x 2 bytes);
    // beyond what a device grants one block they go to device memory.
    if (block.dynamicSharedBytes() >= n * sizeof(short))
        unirRegiones(block, block.dynamicShared<short>(), labelRegionGlobal, Bx, By, mediaBloques,
                     iteracionesJuntarReg, umbralJuntarReg);
    else
        unirRegiones(block,
                     block.blockMemory(
                         reinterpret_cast<int*>(labelRegionGlobal + inicioPalabrasUnion(n)), n),
                     labelRegionGlobal, Bx, By, mediaBloques, iteracionesJuntarReg,
                     umbralJuntarReg);
}

}  // namespace kernels

TESEL_KERNEL_ENTRY(regionGrowingOnDevice2, kernels::regionGrowingOnDevice2,
                   (short* labelRegionGlobal, int nBloquesAncho, int nBloquesAlto,
                    float3* mediaBloques, int iteracionesJuntarReg, float umbralJuntarReg),
                   (labelRegionGlobal, nBloquesAncho, nBloquesAlto, mediaBloques,
                    iteracionesJuntarReg, umbralJuntarReg))

#if !defined(__CUDACC__)
// The parameters' offsets in the argument block, as the device code has them: launch<> and the
// runtime take them from the layout the block API derives from the signature.
static_assert(tesel::gpu::CpuKernelOf<&kernels::regionGrowingOnDevice2>::Layout::offsets ==
              std::array<size_t, 6>{0, 8, 12, 16, 24, 28});
#endif
