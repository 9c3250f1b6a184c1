// RGB planes to YCbCr planes: full-range 8-bit RGB to studio-range YCbCr (BT.601, coefficients
// rounded to three decimals), one thread per pixel of the conversion grid, results truncated.
#pragma once

#include "engine/Comunes.h"
#include "engine/kernels/ConversionColor.cuh"
#include "engine/kernels/KernelMath.cuh"
#include "platform/gpu/KernelEntry.h"

namespace kernels {

TESEL_DEVICE void RGBtoYCbCr(tesel::gpu::Block& block, tagRGBTriplet soaRGBDevice,
                             tagYCbCrTriplet soaYCbCrDevice, unsigned long long devicePitch) {
    const unsigned char* TESEL_RESTRICT r = soaRGBDevice.R;
    const unsigned char* TESEL_RESTRICT g = soaRGBDevice.G;
    const unsigned char* TESEL_RESTRICT b = soaRGBDevice.B;
    unsigned char* TESEL_RESTRICT y = soaYCbCrDevice.Y;
    unsigned char* TESEL_RESTRICT cb = soaYCbCrDevice.Cb;
    unsigned char* TESEL_RESTRICT cr = soaYCbCrDevice.Cr;
    const size_t x0 = static_cast<size_t>(block.blockIdx.x) * block.blockDim.x;
    const size_t y0 = static_cast<size_t>(block.blockIdx.y) * block.blockDim.y;
    block.forEachThread([&](tesel::gpu::Thread t) {
        const size_t o = pixelOffset(x0 + t.x, y0 + t.y, devicePitch);
        convertirAYCbCr(r[o], g[o], b[o], y[o], cb[o], cr[o]);
    });
}

}  // namespace kernels

TESEL_KERNEL_ENTRY(RGBtoYCbCr, kernels::RGBtoYCbCr,
                   (tagRGBTriplet soaRGBDevice, tagYCbCrTriplet soaYCbCrDevice,
                    unsigned long long devicePitch),
                   (soaRGBDevice, soaYCbCrDevice, devicePitch))

#if !defined(__CUDACC__)
// The parameters' offsets in the argument block, as the device code has them: launch<> and the
// runtime take them from the layout the block API derives from the signature.
static_assert(tesel::gpu::CpuKernelOf<&kernels::RGBtoYCbCr>::Layout::offsets ==
              std::array<size_t, 3>{0, 24, 48});
#endif
