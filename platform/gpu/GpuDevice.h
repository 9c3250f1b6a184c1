// One NVIDIA GPU reached through the vendor's driver library: its property record from device
// attributes, memory and copies, and launches of the embedded device code, all in the device's
// primary context. Objects live for the whole process (the runtime never tears a context down).
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/gpu/DeviceCode.h"
#include "platform/gpu/DriverApi.h"
#include "platform/gpu/GpuRuntime.h"

namespace tesel::gpu {

// What a GPU needs to launch one registered kernel.
struct GpuKernelCode {
    unsigned long long module;   // serial number of the registration of the kernel's image
    const unsigned char* image;  // that image's fat binary
    const CpuKernel* kernel;     // entry name and parameter layout
};

// The runtime's error for a driver result.
cudaError_t fromDriver(driver::CUresult result);

class GpuDevice {
  public:
    GpuDevice(const driver::DriverApi& api, driver::CUdevice device);
    GpuDevice(const GpuDevice&) = delete;
    GpuDevice& operator=(const GpuDevice&) = delete;

    // Fills `prop` from the device's attributes. False, with `problem` set, when one the runtime
    // cannot do without is missing; the others read as 0.
    bool readProperties(cudaDeviceProp& prop, std::string& problem) const;

    cudaError_t allocate(size_t bytes, void** p);
    cudaError_t allocatePitch(size_t width, size_t height, void** p, size_t* pitch);
    cudaError_t release(void* p);
    // A 2-D copy where at least one side is this device's memory; the other side is host memory
    // or another GPU's (`dstIsGpu` / `srcIsGpu` say which).
    cudaError_t copy2D(void* dst, size_t dpitch, bool dstIsGpu, const void* src, size_t spitch,
                       bool srcIsGpu, size_t width, size_t height);
    cudaError_t set2D(void* p, size_t pitch, int value, size_t width, size_t height);
    cudaError_t memoryInfo(size_t* free, size_t* total);

    // Starts `code` on the default stream. `args` is the argument block, `sharedLimit` what one
    // block may use in all (the opt-in maximum). The kernel runs asynchronously: errors of its run
    // come from synchronize().
    cudaError_t launch(const GpuKernelCode& code, dim3 grid, dim3 block, size_t dynamicShared,
                       const unsigned char* args, size_t sharedLimit);
    cudaError_t synchronize();

  private:
    struct LoadedFunction {
        driver::CUfunction function = nullptr;
        size_t staticShared = 0;
        size_t maxThreads = 0;
        size_t dynamicSharedAllowed = 0;  // what a launch may ask for without raising the limit
    };
    struct LoadedModule {
        driver::CUmodule module = nullptr;
        std::unordered_map<const CpuKernel*, LoadedFunction> functions;
    };

    cudaError_t bindLocked();
    cudaError_t functionLocked(const GpuKernelCode& code, LoadedFunction*& out);

    const driver::DriverApi& api_;
    const driver::CUdevice device_;
    std::mutex mutex_;
    driver::CUcontext context_ = nullptr;
    // By registration serial number, which is never reused, so an image registered after another
    // was unregistered cannot meet the other's module.
    std::unordered_map<unsigned long long, LoadedModule> modules_;
};

}  // namespace tesel::gpu
