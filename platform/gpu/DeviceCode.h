// What a device-code image holds, and how the CPU device describes and runs one kernel.
//
// The code that holds kernels registers one image (`__cudaRegisterFatBinary`) and then binds each
// kernel's host entry to its entry name (`__cudaRegisterFunction`). For the CPU device the image
// carries a table of CPU kernels by entry name; for GPUs it carries the embedded device code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gpu/VectorTypes.h"

namespace tesel::gpu {

// Everything one launch hands to a CPU kernel.
struct LaunchContext {
    dim3 grid;
    dim3 block;
    size_t dynamicSharedBytes = 0;
    size_t staticSharedBytes = 0;
    const unsigned char* args = nullptr;  // the argument block, laid out at the kernel's offsets
    int threads = 1;                      // worker threads the grid may use
};

using CpuKernelRunner = void (*)(const LaunchContext&);

struct CpuKernel {
    const char* entryName;     // the kernel's entry name, as the GPU code carries it
    CpuKernelRunner run;       // runs the whole grid
    size_t paramBytes;         // size of the argument block it reads
    size_t staticSharedBytes;  // size of its shared-memory struct (0: none)
};

inline constexpr uint32_t kDeviceCodeMagic = 0x4c534554u;  // "TESL"
inline constexpr uint32_t kDeviceCodeVersion = 1;

struct DeviceCodeImage {
    uint32_t magic;
    uint32_t version;
    const CpuKernel* cpuKernels;
    size_t cpuKernelCount;
    const unsigned char* gpuImage;  // embedded GPU device code (a fat binary), or null
    size_t gpuImageSize;
};

}  // namespace tesel::gpu
