// Kernel launches: the configuration and arguments a thread gathers, the launch, and waiting for
// it. The CPU device runs a kernel on its worker threads before the launch returns; a GPU's is
// handed to the driver.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/gpu/CpuGrid.h"
#include "platform/gpu/DeviceCode.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/RuntimeState.h"

namespace tesel::gpu::runtime {

thread_local constinit PendingLaunch tlPending;

}  // namespace tesel::gpu::runtime

using namespace tesel::gpu;
using namespace tesel::gpu::runtime;

extern "C" {

cudaError_t cudaConfigureCall(dim3 gridDim, dim3 blockDim, size_t sharedMem, cudaStream_t stream) {
    tlPending.active = false;
    State& s = state();
    std::lock_guard lock(s.mutex);
    int d = 0;
    if (cudaError_t e = currentDevice(s, d)) return record(e);
    const cudaDeviceProp& p = s.devices[d].prop;
    if (stream != nullptr) return record(cudaErrorInvalidValue);  // only the default stream
    const unsigned long long threads =
        static_cast<unsigned long long>(blockDim.x) * blockDim.y * blockDim.z;
    if (gridDim.x == 0 || gridDim.y == 0 || gridDim.z == 0 || threads == 0 ||
        threads > static_cast<unsigned long long>(std::max(p.maxThreadsPerBlock, 0)) ||
        blockDim.x > static_cast<unsigned>(p.maxThreadsDim[0]) ||
        blockDim.y > static_cast<unsigned>(p.maxThreadsDim[1]) ||
        blockDim.z > static_cast<unsigned>(p.maxThreadsDim[2]) ||
        gridDim.x > static_cast<unsigned>(p.maxGridSize[0]) ||
        gridDim.y > static_cast<unsigned>(p.maxGridSize[1]) ||
        gridDim.z > static_cast<unsigned>(p.maxGridSize[2]))
        return record(cudaErrorInvalidConfiguration);
    if (sharedMem > p.sharedMemPerBlock) return record(cudaErrorLaunchOutOfResources);
    tlPending.active = true;
    tlPending.grid = gridDim;
    tlPending.block = blockDim;
    tlPending.sharedBytes = sharedMem;
    tlPending.argumentEnd = 0;
    tlPending.arguments.fill(0);
    return cudaSuccess;
}

cudaError_t cudaSetupArgument(const void* arg, size_t size, size_t offset) {
    if (!tlPending.active) return record(cudaErrorMissingConfiguration);
    if (!arg || size > kMaxArgumentBytes || offset > kMaxArgumentBytes - size)
        return record(cudaErrorInvalidValue);
    std::memcpy(tlPending.arguments.data() + offset, arg, size);
    tlPending.argumentEnd = std::max(tlPending.argumentEnd, offset + size);
    return cudaSuccess;
}

cudaError_t cudaLaunch(const void* entry) {
    if (!tlPending.active) return record(cudaErrorMissingConfiguration);
    tlPending.active = false;
    LaunchContext ctx;
    CpuKernelRunner run = nullptr;
    GpuDevice* gpu = nullptr;
    GpuKernelCode code{};
    size_t sharedLimit = 0;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        int d = 0;
        if (cudaError_t e = currentDevice(s, d)) return record(e);
        auto it = s.functions.find(entry);
        if (it == s.functions.end() || !it->second.cpu)
            return record(cudaErrorInvalidDeviceFunction);
        const Function& f = it->second;
        const Device& dev = s.devices[d];
        const cudaDeviceProp& p = dev.prop;
        const unsigned long long threads = static_cast<unsigned long long>(tlPending.block.x) *
                                           tlPending.block.y * tlPending.block.z;
        if (f.threadLimit > 0 && threads > static_cast<unsigned long long>(f.threadLimit))
            return record(cudaErrorInvalidConfiguration);
        if (tlPending.argumentEnd < f.cpu->paramBytes) return record(cudaErrorInvalidValue);
        if (dev.gpu) {
            // The driver would refuse it at module load; say why before touching it.
            if (!moduleRunsOn(*f.module, p.major, p.minor))
                return record(cudaErrorNoKernelImageForDevice);
            gpu = dev.gpu;
            code = GpuKernelCode{f.module->serial, f.module->image->gpuImage, f.cpu};
            sharedLimit = p.sharedMemPerBlock;
        } else {
            if (f.cpu->staticSharedBytes + tlPending.sharedBytes > p.sharedMemPerBlock)
                return record(cudaErrorLaunchOutOfResources);
            run = f.cpu->run;
            ctx.staticSharedBytes = f.cpu->staticSharedBytes;
            ctx.entryName = f.cpu->entryName;
        }
    }
    if (gpu)
        return record(gpu->launch(code, tlPending.grid, tlPending.block, tlPending.sharedBytes,
                                  tlPending.arguments.data(), sharedLimit));
    ctx.grid = tlPending.grid;
    ctx.block = tlPending.block;
    ctx.dynamicSharedBytes = tlPending.sharedBytes;
    ctx.args = tlPending.arguments.data();
    ctx.threads = cpuThreads();
    run(ctx);
    if (launchHadNoArena()) return record(cudaErrorMemoryAllocation);
    return cudaSuccess;
}

// The CPU device's launches have finished when they return; a GPU's are waited for.
cudaError_t cudaThreadSynchronize(void) {
    if (!gAnyGpu.load(std::memory_order_relaxed)) return cudaSuccess;
    GpuDevice* gpu = nullptr;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        int d = 0;
        if (cudaError_t e = currentDevice(s, d)) return record(e);
        gpu = s.devices[d].gpu;
    }
    return gpu ? record(gpu->synchronize()) : cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void) {
    return cudaThreadSynchronize();
}

}  // extern "C"
