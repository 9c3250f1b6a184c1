// The host side of the five kernels: each launcher configures its launch, pushes the arguments at
// their offsets and starts the kernel. The caller waits and reads the last error.
#pragma once

#include <cstddef>

#include "engine/Comunes.h"
#include "platform/gpu/GpuRuntime.h"

cudaError_t lanzarRGBtoYCbCr(dim3 grid, dim3 block, tagRGBTriplet soaRGBDevice,
                             tagYCbCrTriplet soaYCbCrDevice, unsigned long long devicePitch);

cudaError_t lanzarYCbCrtoRGB(dim3 grid, dim3 block, tagRGBTriplet soaRGBDevice,
                             tagYCbCrTriplet soaYCbCrDevice, unsigned long long devicePitch);

cudaError_t lanzarRegionGrowingOnDevice(dim3 grid, dim3 block, punto semilla,
                                        unsigned long long pitchLabelPunto, short* labelPunto,
                                        int nBloques, float3* mediaBloques,
                                        unsigned long long devicePitch, tagYCbCrTriplet soaYCbCr,
                                        int iteracionesCrecReg, float umbralCrecReg);

cudaError_t lanzarRegionGrowingOnDevice2(dim3 grid, dim3 block, size_t sharedBytes,
                                         short* labelRegionGlobal, int nBloquesAncho,
                                         int nBloquesAlto, float3* mediaBloques,
                                         int iteracionesJuntarReg, float umbralJuntarReg);

cudaError_t lanzarRegionGrowingOnDevice3(dim3 grid, dim3 block, short* labelRegionGlobal,
                                         unsigned long long pitchLabelPunto, short* labelPunto,
                                         unsigned long long devicePitch, tagYCbCrTriplet soaYCbCr);
