// Copies and fills of device memory. The CPU device's are memory moves on the host, split among
// its worker threads when large; a GPU's go to its driver.

#include <cstring>
#include <mutex>

#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/RuntimeState.h"

namespace tesel::gpu::runtime {
namespace {

constexpr size_t kParallelCopyBytes = size_t{4} << 20;

// Bytes a 2-D region of `height` rows of `width` bytes spans at `pitch`; false on overflow.
bool span2D(size_t pitch, size_t width, size_t height, size_t& bytes) {
    size_t rows;
    if (__builtin_mul_overflow(height - 1, pitch, &rows)) return false;
    return !__builtin_add_overflow(rows, width, &bytes);
}

int copyThreads(size_t bytes) {
    return bytes >= kParallelCopyBytes ? cpuThreads() : 1;
}

}  // namespace
}  // namespace tesel::gpu::runtime

using namespace tesel::gpu;
using namespace tesel::gpu::runtime;

extern "C" {

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                         size_t height, cudaMemcpyKind kind) {
    if (width == 0 || height == 0) return cudaSuccess;
    if (!dst || !src) return record(cudaErrorInvalidValue);
    if (width > dpitch || width > spitch) return record(cudaErrorInvalidPitchValue);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDeviceToDevice)
        return record(cudaErrorInvalidMemcpyDirection);
    size_t dstSpan, srcSpan;
    if (!span2D(dpitch, width, height, dstSpan) || !span2D(spitch, width, height, srcSpan))
        return record(cudaErrorInvalidValue);
    GpuDevice* dstGpu = nullptr;
    GpuDevice* srcGpu = nullptr;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        const bool dstOnDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
        const bool srcOnDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
        if (dstOnDevice || srcOnDevice) {
            int d = 0;
            if (cudaError_t e = currentDevice(s, d)) return record(e);
        }
        const Allocation* da = dstOnDevice ? findAllocation(s, dst, dstSpan) : nullptr;
        const Allocation* sa = srcOnDevice ? findAllocation(s, src, srcSpan) : nullptr;
        if ((dstOnDevice && !da) || (srcOnDevice && !sa)) return record(cudaErrorInvalidValue);
        dstGpu = da ? da->gpu : nullptr;
        srcGpu = sa ? sa->gpu : nullptr;
    }
    // The CPU device's memory is host memory, also for a GPU on the other side.
    if (dstGpu || srcGpu)
        return record((dstGpu ? dstGpu : srcGpu)
                          ->copy2D(dst, dpitch, dstGpu != nullptr, src, spitch, srcGpu != nullptr,
                                   width, height));
    auto* d = static_cast<unsigned char*>(dst);
    auto* sp = static_cast<const unsigned char*>(src);
    if (dpitch == width && spitch == width) {
        std::memmove(d, sp, width * height);
        return cudaSuccess;
    }
    const long long rows = static_cast<long long>(height);
    tesel::gpu::parallelRanges(rows, copyThreads(width * height),
                               [&](long long first, long long last) {
                                   for (long long y = first; y < last; ++y)
                                       std::memcpy(d + y * dpitch, sp + y * spitch, width);
                               });
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    return cudaMemcpy2D(dst, count, src, count, count, 1, kind);
}

cudaError_t cudaMemset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height) {
    if (width == 0 || height == 0) return cudaSuccess;
    if (!devPtr) return record(cudaErrorInvalidValue);
    if (width > pitch) return record(cudaErrorInvalidPitchValue);
    size_t span;
    if (!span2D(pitch, width, height, span)) return record(cudaErrorInvalidValue);
    GpuDevice* gpu = nullptr;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        int d = 0;
        if (cudaError_t e = currentDevice(s, d)) return record(e);
        const Allocation* a = findAllocation(s, devPtr, span);
        if (!a) return record(cudaErrorInvalidValue);
        gpu = a->gpu;
    }
    if (gpu) return record(gpu->set2D(devPtr, pitch, value, width, height));
    auto* p = static_cast<unsigned char*>(devPtr);
    const long long rows = static_cast<long long>(height);
    tesel::gpu::parallelRanges(rows, copyThreads(width * height),
                               [&](long long first, long long last) {
                                   for (long long y = first; y < last; ++y)
                                       std::memset(p + y * pitch, value, width);
                               });
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    return cudaMemset2D(devPtr, count, value, count, 1);
}

}  // extern "C"
