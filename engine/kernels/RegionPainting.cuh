// Painting of the grown pixels: every pixel that joined its tile's region gets luma 0 and both
// chroma samples equal to its tile's region label, so the conversion back to RGB shows one
// colour per region label. Other pixels keep their colour.
#pragma once

#include "engine/Comunes.h"
#include "engine/kernels/KernelMath.cuh"
#include "platform/gpu/KernelEntry.h"

namespace kernels {

TESEL_DEVICE void regionGrowingOnDevice3(tesel::gpu::Block& block, short* labelRegionGlobal,
                                         unsigned long long pitchLabelPunto, short* labelPunto,
                                         unsigned long long devicePitch, tagYCbCrTriplet soaYCbCr) {
    const size_t bx = block.blockIdx.x, by = block.blockIdx.y;
    // Every thread of the block reads the same label; its low byte is the chroma.
    const unsigned char croma =
        static_cast<unsigned char>(labelRegionGlobal[by * block.gridDim.x + bx]);
    unsigned char* TESEL_RESTRICT y = soaYCbCr.Y;
    unsigned char* TESEL_RESTRICT cb = soaYCbCr.Cb;
    unsigned char* TESEL_RESTRICT cr = soaYCbCr.Cr;
#if !defined(__CUDACC__)
    if (block.threadsTakeTurns()) {
        // One core paints the tile a row at a time, choosing each sample rather than branching
        // on each pixel, so the rows vectorise: an unmarked pixel gets its own sample back.
        block.single([&] {
            const short* TESEL_RESTRICT marcas = labelPunto;
            for (size_t r = 0; r < static_cast<size_t>(kLadoBloque); ++r) {
                const size_t R = kLadoBloque * by + r + 1, X = kLadoBloque * bx + 1;
                const short* TESEL_RESTRICT m = marcas + R * pitchLabelPunto + X;
                unsigned char* TESEL_RESTRICT py = y + R * devicePitch + X;
                unsigned char* TESEL_RESTRICT pcb = cb + R * devicePitch + X;
                unsigned char* TESEL_RESTRICT pcr = cr + R * devicePitch + X;
                for (int x = 0; x < kLadoBloque; ++x) {
                    // All ones where the pixel keeps its sample; a mask, not a choice, which
                    // would keep the loop from vectorising.
                    const auto deja = static_cast<unsigned char>(-static_cast<int>(m[x] == 0));
                    py[x] = static_cast<unsigned char>(py[x] & deja);
                    pcb[x] = static_cast<unsigned char>((pcb[x] & deja) | (croma & ~deja));
                    pcr[x] = static_cast<unsigned char>((pcr[x] & deja) | (croma & ~deja));
                }
            }
        });
        return;
    }
#endif
    block.forEachThread([&](tesel::gpu::Thread t) {
        const size_t X = kLadoBloque * bx + t.x + 1, R = kLadoBloque * by + t.y + 1;
        if (labelPunto[R * pitchLabelPunto + X] == 0) return;
        const size_t o = R * devicePitch + X;
        y[o] = 0;
        cb[o] = croma;
        cr[o] = croma;
    });
}

}  // namespace kernels

TESEL_KERNEL_ENTRY(regionGrowingOnDevice3, kernels::regionGrowingOnDevice3,
                   (short* labelRegionGlobal, unsigned long long pitchLabelPunto, short* labelPunto,
                    unsigned long long devicePitch, tagYCbCrTriplet soaYCbCr),
                   (labelRegionGlobal, pitchLabelPunto, labelPunto, devicePitch, soaYCbCr))

#if !defined(__CUDACC__)
// The parameters' offsets in the argument block, as the device code has them: launch<> and the
// runtime take them from the layout the block API derives from the signature.
static_assert(tesel::gpu::CpuKernelOf<&kernels::regionGrowingOnDevice3>::Layout::offsets ==
              std::array<size_t, 5>{0, 8, 16, 24, 32});
#endif
