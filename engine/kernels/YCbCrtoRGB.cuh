// YCbCr planes back to RGB planes, one thread per pixel of the conversion grid. Saturation acts
// here: painted samples and some light colours fall outside 0..255.
#pragma once

#include "engine/Comunes.h"
#include "engine/kernels/ConversionColor.cuh"
#include "engine/kernels/KernelMath.cuh"
#include "platform/gpu/KernelEntry.h"

namespace kernels {

// The RGB triplet comes first here too, although it is the destination.
TESEL_DEVICE void YCbCrtoRGB(tesel::gpu::Block& block, tagRGBTriplet soaRGBDevice,
                             tagYCbCrTriplet soaYCbCrDevice, unsigned long long devicePitch) {
    unsigned char* TESEL_RESTRICT r = soaRGBDevice.R;
    unsigned char* TESEL_RESTRICT g = soaRGBDevice.G;
    unsigned char* TESEL_RESTRICT b = soaRGBDevice.B;
    const unsigned char* TESEL_RESTRICT y = soaYCbCrDevice.Y;
    const unsigned char* TESEL_RESTRICT cb = soaYCbCrDevice.Cb;
    const unsigned char* TESEL_RESTRICT cr = soaYCbCrDevice.Cr;
    const size_t x0 = static_cast<size_t>(block.blockIdx.x) * block.blockDim.x;
    const size_t y0 = static_cast<size_t>(block.blockIdx.y) * block.blockDim.y;
    block.forEachThread([&](tesel::gpu::Thread t) {
        const size_t o = pixelOffset(x0 + t.x, y0 + t.y, devicePitch);
        convertirARGB(y[o], cb[o], cr[o], r[o], g[o], b[o]);
    });
}

}  // namespace kernels

TESEL_KERNEL_ENTRY(YCbCrtoRGB, kernels::YCbCrtoRGB,
                   (tagRGBTriplet soaRGBDevice, tagYCbCrTriplet soaYCbCrDevice,
                    unsigned long long devicePitch),
                   (soaRGBDevice, soaYCbCrDevice, devicePitch))

#if !defined(__CUDACC__)
// The parameters' offsets in the argument block, as the device code has them: launch<> and the
// runtime take them from the layout the block API derives from the signature.
static_assert(tesel::gpu::CpuKernelOf<&kernels::YCbCrtoRGB>::Layout::offsets ==
              std::array<size_t, 3>{0, 24, 48});
#endif
