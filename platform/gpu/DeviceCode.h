// What a device-code image holds, and how the CPU device describes and runs one kernel.
//
// The code that holds kernels registers one image (`__cudaRegisterFatBinary`) and then binds each
// kernel's host entry to its entry name (`__cudaRegisterFunction`). The image carries a table of
// CPU kernels by entry name, each with its parameter layout; where nvcc built the same sources,
// it also carries the embedded GPU device code (a fat binary), which GPUs load and launch with
// the argument block split at that layout.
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
    const char* entryName = nullptr;      // the kernel's, for the checks to name it
};

using CpuKernelRunner = void (*)(const LaunchContext&);

struct CpuKernel {
    const char* entryName;     // the kernel's entry name, as the GPU code carries it
    CpuKernelRunner run;       // runs the whole grid
    size_t paramBytes;         // size of the argument block it reads
    size_t staticSharedBytes;  // size of its shared-memory struct (0: none)
    size_t paramCount;         // its parameters, in order: where each lies in the block
    const size_t* paramOffsets;
    const size_t* paramSizes;
};

// GPU device code built into the program (see cmake/TeselDeviceCode.cmake): a fat binary and the
// oldest driver version that runs it, or nothing when the build had no nvcc.
struct EmbeddedDeviceCode {
    const unsigned char* bytes;
    size_t size;
    int driverVersion;  // 1000 * major + 10 * minor
};

// Declares the embedded device code the build generated under `name`.
#define TESEL_DEVICE_CODE(name) extern const ::tesel::gpu::EmbeddedDeviceCode name

inline constexpr uint32_t kDeviceCodeMagic = 0x4c534554u;  // "TESL"
inline constexpr uint32_t kDeviceCodeVersion = 2;

struct DeviceCodeImage {
    uint32_t magic;
    uint32_t version;
    const CpuKernel* cpuKernels;
    size_t cpuKernelCount;
    const unsigned char* gpuImage = nullptr;  // embedded GPU device code (a fat binary), or null
    size_t gpuImageSize = 0;
    int gpuDriverVersion = 0;  // oldest driver version that runs gpuImage
};

template <size_t N>
DeviceCodeImage makeDeviceCodeImage(const CpuKernel (&kernels)[N],
                                    const EmbeddedDeviceCode& gpu = {nullptr, 0, 0}) {
    return DeviceCodeImage{
        kDeviceCodeMagic, kDeviceCodeVersion, kernels, N, gpu.size ? gpu.bytes : nullptr,
        gpu.size,         gpu.driverVersion};
}

}  // namespace tesel::gpu
