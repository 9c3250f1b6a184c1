// Device memory: allocation and release, and what is left of it. The CPU device's memory is host
// memory counted against its size; a GPU's comes from the driver.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/HostMemory.h"
#include "platform/gpu/PlatformInternal.h"
#include "platform/gpu/RuntimeState.h"

#if !defined(TESEL_POISON_DEVICE_MEMORY)
#define TESEL_POISON_DEVICE_MEMORY 0
#endif

namespace tesel::gpu::runtime {

const Allocation* findAllocation(const State& s, const void* p, size_t bytes) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    auto it = s.allocations.upper_bound(a);
    if (it == s.allocations.begin()) return nullptr;
    --it;
    const uintptr_t start = it->first;
    const bool inside =
        a >= start && a - start <= it->second.size && bytes <= it->second.size - (a - start);
    return inside ? &it->second : nullptr;
}

namespace {

constexpr size_t kAllocationAlignment = 512;

void track(State& s, void* p, size_t bytes, int device, GpuDevice* gpu) {
    s.devices[device].bytesInUse += bytes;
    s.allocations[reinterpret_cast<uintptr_t>(p)] = Allocation{bytes, device, s.generation, gpu};
}

// Host memory of the CPU device (or a described one), within the device's memory size.
cudaError_t allocateHost(State& s, int d, size_t size, void** devPtr) {
    Device& dev = s.devices[d];
    size_t rounded;
    if (__builtin_add_overflow(size, kAllocationAlignment - 1, &rounded))
        return cudaErrorMemoryAllocation;
    rounded = rounded / kAllocationAlignment * kAllocationAlignment;
    if (rounded > dev.prop.totalGlobalMem - std::min(dev.prop.totalGlobalMem, dev.bytesInUse))
        return cudaErrorMemoryAllocation;
    void* p = allocateHostBlock(rounded);
    if (!p) return cudaErrorMemoryAllocation;
#if TESEL_POISON_DEVICE_MEMORY
    std::memset(p, 0xCD, rounded);  // device memory starts as garbage: catch reads before writes
#endif
    track(s, p, rounded, d, nullptr);
    *devPtr = p;
    return cudaSuccess;
}

// A block of `height` rows of `width` bytes on the current device; `pitch` null for a linear block.
cudaError_t allocate(void** devPtr, size_t* pitch, size_t width, size_t height) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    int d = 0;
    if (cudaError_t e = currentDevice(s, d)) return e;
    size_t rowPitch = width;
    if (pitch) {
        if (__builtin_add_overflow(width, kPitchAlignment - 1, &rowPitch))
            return cudaErrorMemoryAllocation;
        rowPitch = rowPitch / kPitchAlignment * kPitchAlignment;
    }
    size_t bytes;
    if (__builtin_mul_overflow(rowPitch, height, &bytes)) return cudaErrorMemoryAllocation;
    if (GpuDevice* gpu = s.devices[d].gpu) {
        if (bytes == 0) {
            if (pitch) *pitch = rowPitch;
            return cudaSuccess;
        }
        void* p = nullptr;
        if (pitch) {
            if (cudaError_t e = gpu->allocatePitch(width, height, &p, &rowPitch)) return e;
            bytes = rowPitch * height;
            *pitch = rowPitch;
        } else if (cudaError_t e = gpu->allocate(bytes, &p)) {
            return e;
        }
        track(s, p, bytes, d, gpu);
        *devPtr = p;
        return cudaSuccess;
    }
    if (pitch) *pitch = rowPitch;
    if (bytes == 0) return cudaSuccess;
    cudaError_t e = allocateHost(s, d, bytes, devPtr);
    if (e && pitch) *pitch = 0;
    return e;
}

}  // namespace
}  // namespace tesel::gpu::runtime

namespace tesel::gpu {

using namespace runtime;

size_t deviceBytesInUse(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    return validDevice(s, device) ? s.devices[device].bytesInUse : 0;
}

}  // namespace tesel::gpu

using namespace tesel::gpu;
using namespace tesel::gpu::runtime;

extern "C" {

cudaError_t cudaMalloc(void** devPtr, size_t size) {
    if (!devPtr) return record(cudaErrorInvalidValue);
    *devPtr = nullptr;
    return record(allocate(devPtr, nullptr, size, 1));
}

cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height) {
    if (!devPtr || !pitch) return record(cudaErrorInvalidValue);
    *devPtr = nullptr;
    *pitch = 0;
    return record(allocate(devPtr, pitch, width, height));
}

cudaError_t cudaFree(void* devPtr) {
    if (!devPtr) return cudaSuccess;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.allocations.find(reinterpret_cast<uintptr_t>(devPtr));
    if (it == s.allocations.end()) return record(cudaErrorInvalidDevicePointer);
    // A block may be released whichever device is current now.
    const Allocation a = it->second;
    if (a.generation == s.generation && validDevice(s, a.device))
        s.devices[a.device].bytesInUse -= std::min(s.devices[a.device].bytesInUse, a.size);
    s.allocations.erase(it);
    if (a.gpu) return record(a.gpu->release(devPtr));
    releaseHostBlock(devPtr, a.size);
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
    if (!free || !total) return record(cudaErrorInvalidValue);
    GpuDevice* gpu = nullptr;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        int d = 0;
        if (cudaError_t e = currentDevice(s, d)) return record(e);
        const Device& dev = s.devices[d];
        gpu = dev.gpu;
        if (!gpu) {
            *total = dev.prop.totalGlobalMem;
            *free = dev.prop.totalGlobalMem - std::min(dev.prop.totalGlobalMem, dev.bytesInUse);
            return cudaSuccess;
        }
    }
    return record(gpu->memoryInfo(free, total));
}

}  // extern "C"
