// The runtime API served by our own devices. Device memory is host memory; launches run on the
// CPU device's worker threads and are synchronous.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gpu/DeviceCode.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"

#if !defined(TESEL_POISON_DEVICE_MEMORY)
#define TESEL_POISON_DEVICE_MEMORY 0
#endif

namespace tesel::gpu {
namespace {

constexpr size_t kPitchAlignment = 512;  // rows of pitched blocks start on 512-byte boundaries
constexpr size_t kAllocationAlignment = 512;
constexpr size_t kMaxArgumentBytes = 4096;
constexpr int kRuntimeVersion = 4000;
constexpr size_t kParallelCopyBytes = size_t{4} << 20;

struct Device {
    cudaDeviceProp prop{};
    bool failProperties = false;
    bool failScore = false;
    int propertyQueries = 0;
    size_t bytesInUse = 0;
};

struct Allocation {
    size_t size;
    int device;
    unsigned generation;  // platform the allocation was made under
};

struct Module {
    const DeviceCodeImage* image;  // null when the image is not one of ours
};

struct Function {
    Module* module;
    const CpuKernel* cpu;  // null: the image has no CPU form of this entry
    std::string entryName;
    int threadLimit;
};

struct State {
    std::mutex mutex;
    bool loaded = false;
    bool descriptionUsable = true;
    unsigned generation = 0;
    int driverVersion = 0;
    bool failDeviceCount = false;
    std::vector<Device> devices;
    std::vector<int> validDevices;
    int explicitDevice = -1;  // set by cudaSetDevice
    std::map<uintptr_t, Allocation> allocations;
    std::vector<std::unique_ptr<Module>> modules;
    std::unordered_map<const void*, Function> functions;
    std::vector<std::string> registrationOrder;
};

// Never destroyed: registration is undone by process-exit handlers, which may run after the
// destructors of other static objects.
State& state() {
    static State* s = new State;
    return *s;
}

thread_local cudaError_t tlLastError = cudaSuccess;

struct PendingLaunch {
    bool active = false;
    dim3 grid;
    dim3 block;
    size_t sharedBytes = 0;
    size_t argumentEnd = 0;
    alignas(16) std::array<unsigned char, kMaxArgumentBytes> arguments{};
};
thread_local PendingLaunch tlPending;

cudaError_t record(cudaError_t e) {
    if (e != cudaSuccess) tlLastError = e;
    return e;
}

void applyPlatform(State& s, const PlatformDescription& p);

void ensureLoaded(State& s) {
    if (s.loaded) return;
    s.loaded = true;
    s.descriptionUsable = true;
    PlatformDescription p;
    const char* path = std::getenv("TESEL_GPU_PLATFORM");
    if (path && *path) {
        std::string error;
        if (!loadPlatformDescriptionFile(path, p, error)) {
            // Go on as a machine without a driver: the report then says why nothing qualifies.
            std::fprintf(stderr, "tesel: %s\n", error.c_str());
            p = PlatformDescription{};
            p.driverVersion = 0;
            s.descriptionUsable = false;
        }
    } else {
        p = cpuPlatform();
    }
    applyPlatform(s, p);
}

cudaDeviceProp toProperties(const DeviceDescription& d, int number) {
    cudaDeviceProp p{};
    std::string name = d.name.empty() ? "Dispositivo " + std::to_string(number) : d.name;
    std::strncpy(p.name, name.c_str(), sizeof p.name - 1);
    p.totalGlobalMem = d.memory ? d.memory : physicalMemoryBytes();
    p.sharedMemPerBlock = d.sharedMemPerBlock;
    p.regsPerBlock = 65536;
    p.warpSize = 32;
    p.memPitch = size_t{1} << 31;
    p.maxThreadsPerBlock = d.maxThreadsPerBlock;
    p.maxThreadsDim[0] = 1024;
    p.maxThreadsDim[1] = 1024;
    p.maxThreadsDim[2] = 64;
    p.maxGridSize[0] = 2147483647;
    p.maxGridSize[1] = 65535;
    p.maxGridSize[2] = 65535;
    p.clockRate = d.clockKHz;
    p.totalConstMem = 65536;
    p.major = d.major;
    p.minor = d.minor;
    p.textureAlignment = kPitchAlignment;
    p.deviceOverlap = 0;
    p.multiProcessorCount = d.multiprocessors;
    p.kernelExecTimeoutEnabled = d.timeout;
    p.integrated = 1;
    p.canMapHostMemory = 1;
    p.computeMode = d.computeMode;
    return p;
}

void applyPlatform(State& s, const PlatformDescription& p) {
    ++s.generation;
    s.driverVersion = p.driverVersion;
    s.failDeviceCount = p.failDeviceCount;
    s.devices.clear();
    // Without a driver there is nothing to reach, whatever the description lists.
    if (p.driverVersion > 0) {
        for (size_t i = 0; i < p.devices.size(); ++i) {
            Device d;
            d.prop = toProperties(p.devices[i], static_cast<int>(i));
            d.failProperties = p.devices[i].failProperties;
            d.failScore = p.devices[i].failScore;
            s.devices.push_back(d);
        }
    }
    s.validDevices.clear();
    s.explicitDevice = -1;
}

// The device the next allocation, copy or launch uses, or an error when there is none.
cudaError_t currentDevice(State& s, int& device) {
    ensureLoaded(s);
    if (s.devices.empty())
        return s.driverVersion > 0 ? cudaErrorNoDevice : cudaErrorInsufficientDriver;
    if (s.explicitDevice >= 0)
        device = s.explicitDevice;
    else if (!s.validDevices.empty())
        device = s.validDevices.front();
    else
        device = 0;
    return cudaSuccess;
}

bool validDevice(const State& s, int d) { return d >= 0 && d < static_cast<int>(s.devices.size()); }

// Whether [p, p + bytes) lies inside one device allocation.
bool insideAllocation(const State& s, const void* p, size_t bytes) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    auto it = s.allocations.upper_bound(a);
    if (it == s.allocations.begin()) return false;
    --it;
    const uintptr_t start = it->first;
    return a >= start && a - start <= it->second.size && bytes <= it->second.size - (a - start);
}

// Bytes a 2-D region of `height` rows of `width` bytes spans at `pitch`; false on overflow.
bool span2D(size_t pitch, size_t width, size_t height, size_t& bytes) {
    size_t rows;
    if (__builtin_mul_overflow(height - 1, pitch, &rows)) return false;
    return !__builtin_add_overflow(rows, width, &bytes);
}

int copyThreads(size_t bytes) { return bytes >= kParallelCopyBytes ? cpuThreads() : 1; }

cudaError_t allocate(void** devPtr, size_t size) {
    if (!devPtr) return cudaErrorInvalidValue;
    *devPtr = nullptr;
    State& s = state();
    std::lock_guard lock(s.mutex);
    int d = 0;
    if (cudaError_t e = currentDevice(s, d)) return e;
    if (size == 0) return cudaSuccess;
    Device& dev = s.devices[d];
    size_t rounded;
    if (__builtin_add_overflow(size, kAllocationAlignment - 1, &rounded))
        return cudaErrorMemoryAllocation;
    rounded = rounded / kAllocationAlignment * kAllocationAlignment;
    if (rounded > dev.prop.totalGlobalMem - std::min(dev.prop.totalGlobalMem, dev.bytesInUse))
        return cudaErrorMemoryAllocation;
    void* p = std::aligned_alloc(kAllocationAlignment, rounded);
    if (!p) return cudaErrorMemoryAllocation;
#if TESEL_POISON_DEVICE_MEMORY
    std::memset(p, 0xCD, rounded);  // device memory starts as garbage: catch reads before writes
#endif
    dev.bytesInUse += rounded;
    s.allocations[reinterpret_cast<uintptr_t>(p)] = Allocation{rounded, d, s.generation};
    *devPtr = p;
    return cudaSuccess;
}

}  // namespace

void usePlatform(const PlatformDescription& platform) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.loaded = true;
    applyPlatform(s, platform);
    tlLastError = cudaSuccess;
    tlPending.active = false;
}

bool useEnvironmentPlatform() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.loaded = false;
    ensureLoaded(s);
    tlLastError = cudaSuccess;
    tlPending.active = false;
    return s.descriptionUsable;
}

std::vector<std::string> registeredKernels() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.registrationOrder;
}

size_t deviceBytesInUse(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    return validDevice(s, device) ? s.devices[device].bytesInUse : 0;
}

}  // namespace tesel::gpu

using namespace tesel::gpu;

extern "C" {

cudaError_t cudaGetLastError(void) {
    const cudaError_t e = tlLastError;
    tlLastError = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError(void) { return tlLastError; }

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess: return "no error";
        case cudaErrorMissingConfiguration: return "launch or argument without a launch configuration";
        case cudaErrorMemoryAllocation: return "out of device memory";
        case cudaErrorInitializationError: return "the device platform could not be initialised";
        case cudaErrorLaunchFailure: return "the kernel failed while it ran";
        case cudaErrorLaunchOutOfResources:
            return "the launch asks for more shared memory than the device grants a block";
        case cudaErrorInvalidDeviceFunction: return "no kernel is registered for this entry";
        case cudaErrorInvalidConfiguration:
            return "invalid launch configuration: empty grid, or a block the device cannot run";
        case cudaErrorInvalidDevice: return "invalid device number";
        case cudaErrorInvalidValue: return "invalid argument";
        case cudaErrorInvalidPitchValue: return "a row is wider than its pitch";
        case cudaErrorInvalidDevicePointer: return "not a device allocation";
        case cudaErrorInvalidMemcpyDirection: return "invalid copy direction";
        case cudaErrorUnknown: return "the device query failed";
        case cudaErrorInsufficientDriver: return "no GPU driver is installed, or it is too old";
        case cudaErrorSetOnActiveProcess: return "the device can no longer be changed";
        case cudaErrorNoDevice: return "no device is available";
    }
    return "unrecognised error code";
}

cudaError_t cudaDriverGetVersion(int* driverVersion) {
    if (!driverVersion) return record(cudaErrorInvalidValue);
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    *driverVersion = s.driverVersion;
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
    if (!runtimeVersion) return record(cudaErrorInvalidValue);
    *runtimeVersion = kRuntimeVersion;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (!count) return record(cudaErrorInvalidValue);
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    *count = 0;
    if (s.driverVersion <= 0) return record(cudaErrorInsufficientDriver);
    if (s.failDeviceCount) return record(cudaErrorInitializationError);
    *count = static_cast<int>(s.devices.size());
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    if (!prop) return record(cudaErrorInvalidValue);
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    if (!validDevice(s, device)) return record(cudaErrorInvalidDevice);
    Device& d = s.devices[device];
    ++d.propertyQueries;
    if (d.failProperties || (d.failScore && d.propertyQueries == 2))
        return record(cudaErrorUnknown);
    *prop = d.prop;
    return cudaSuccess;
}

cudaError_t cudaSetValidDevices(int* deviceArr, int len) {
    if (!deviceArr || len <= 0) return record(cudaErrorInvalidValue);
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    for (int i = 0; i < len; ++i)
        if (!validDevice(s, deviceArr[i])) return record(cudaErrorInvalidDevice);
    s.validDevices.assign(deviceArr, deviceArr + len);
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    if (!device) return record(cudaErrorInvalidValue);
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    if (s.explicitDevice >= 0)
        *device = s.explicitDevice;
    else if (!s.validDevices.empty())
        *device = s.validDevices.front();
    else
        *device = 0;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    if (!validDevice(s, device)) return record(cudaErrorInvalidDevice);
    s.explicitDevice = device;
    return cudaSuccess;
}

cudaError_t cudaMalloc(void** devPtr, size_t size) { return record(allocate(devPtr, size)); }

cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height) {
    if (!devPtr || !pitch) return record(cudaErrorInvalidValue);
    *devPtr = nullptr;
    *pitch = 0;
    size_t rowPitch, bytes;
    if (__builtin_add_overflow(width, kPitchAlignment - 1, &rowPitch))
        return record(cudaErrorMemoryAllocation);
    rowPitch = rowPitch / kPitchAlignment * kPitchAlignment;
    if (__builtin_mul_overflow(rowPitch, height, &bytes)) return record(cudaErrorMemoryAllocation);
    if (cudaError_t e = allocate(devPtr, bytes)) return record(e);
    *pitch = rowPitch;
    return cudaSuccess;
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
    std::free(devPtr);
    return cudaSuccess;
}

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
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        const bool dstOnDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
        const bool srcOnDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
        if (dstOnDevice || srcOnDevice) {
            int d = 0;
            if (cudaError_t e = currentDevice(s, d)) return record(e);
        }
        if ((dstOnDevice && !insideAllocation(s, dst, dstSpan)) ||
            (srcOnDevice && !insideAllocation(s, src, srcSpan)))
            return record(cudaErrorInvalidValue);
    }
    auto* d = static_cast<unsigned char*>(dst);
    auto* sp = static_cast<const unsigned char*>(src);
    if (dpitch == width && spitch == width) {
        std::memmove(d, sp, width * height);
        return cudaSuccess;
    }
    const long long rows = static_cast<long long>(height);
#pragma omp parallel for num_threads(copyThreads(width * height)) schedule(static)
    for (long long y = 0; y < rows; ++y) std::memcpy(d + y * dpitch, sp + y * spitch, width);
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
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        int d = 0;
        if (cudaError_t e = currentDevice(s, d)) return record(e);
        if (!insideAllocation(s, devPtr, span)) return record(cudaErrorInvalidValue);
    }
    auto* p = static_cast<unsigned char*>(devPtr);
    const long long rows = static_cast<long long>(height);
#pragma omp parallel for num_threads(copyThreads(width * height)) schedule(static)
    for (long long y = 0; y < rows; ++y) std::memset(p + y * pitch, value, width);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    return cudaMemset2D(devPtr, count, value, count, 1);
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
    if (!free || !total) return record(cudaErrorInvalidValue);
    State& s = state();
    std::lock_guard lock(s.mutex);
    int d = 0;
    if (cudaError_t e = currentDevice(s, d)) return record(e);
    const Device& dev = s.devices[d];
    *total = dev.prop.totalGlobalMem;
    *free = dev.prop.totalGlobalMem - std::min(dev.prop.totalGlobalMem, dev.bytesInUse);
    return cudaSuccess;
}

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
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        int d = 0;
        if (cudaError_t e = currentDevice(s, d)) return record(e);
        auto it = s.functions.find(entry);
        if (it == s.functions.end() || !it->second.cpu)
            return record(cudaErrorInvalidDeviceFunction);
        const Function& f = it->second;
        const cudaDeviceProp& p = s.devices[d].prop;
        const unsigned long long threads = static_cast<unsigned long long>(tlPending.block.x) *
                                           tlPending.block.y * tlPending.block.z;
        if (f.threadLimit > 0 && threads > static_cast<unsigned long long>(f.threadLimit))
            return record(cudaErrorInvalidConfiguration);
        if (f.cpu->staticSharedBytes + tlPending.sharedBytes > p.sharedMemPerBlock)
            return record(cudaErrorLaunchOutOfResources);
        if (tlPending.argumentEnd < f.cpu->paramBytes) return record(cudaErrorInvalidValue);
        run = f.cpu->run;
        ctx.staticSharedBytes = f.cpu->staticSharedBytes;
    }
    ctx.grid = tlPending.grid;
    ctx.block = tlPending.block;
    ctx.dynamicSharedBytes = tlPending.sharedBytes;
    ctx.args = tlPending.arguments.data();
    ctx.threads = cpuThreads();
    run(ctx);
    return cudaSuccess;
}

cudaError_t cudaThreadSynchronize(void) { return cudaSuccess; }  // every launch has finished
cudaError_t cudaDeviceSynchronize(void) { return cudaSuccess; }

void** __cudaRegisterFatBinary(void* fatCubin) {
    auto* image = static_cast<const DeviceCodeImage*>(fatCubin);
    const bool ours = image && image->magic == kDeviceCodeMagic &&
                      image->version == kDeviceCodeVersion;
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.modules.push_back(std::make_unique<Module>(Module{ours ? image : nullptr}));
    return reinterpret_cast<void**>(s.modules.back().get());
}

void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* /*deviceFun*/,
                            const char* deviceName, int thread_limit, uint3*, uint3*, dim3*, dim3*,
                            int*) {
    if (!fatCubinHandle || !hostFun || !deviceName) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* module = reinterpret_cast<Module*>(fatCubinHandle);
    const CpuKernel* cpu = nullptr;
    if (module->image)
        for (size_t i = 0; i < module->image->cpuKernelCount; ++i)
            if (std::strcmp(module->image->cpuKernels[i].entryName, deviceName) == 0)
                cpu = &module->image->cpuKernels[i];
    s.functions[hostFun] = Function{module, cpu, deviceName, thread_limit};
    s.registrationOrder.push_back(deviceName);
}

void __cudaUnregisterFatBinary(void** fatCubinHandle) {
    if (!fatCubinHandle) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* module = reinterpret_cast<Module*>(fatCubinHandle);
    for (auto it = s.functions.begin(); it != s.functions.end();) {
        if (it->second.module == module) {
            auto name = std::find(s.registrationOrder.begin(), s.registrationOrder.end(),
                                  it->second.entryName);
            if (name != s.registrationOrder.end()) s.registrationOrder.erase(name);
            it = s.functions.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(s.modules, [&](const auto& m) { return m.get() == module; });
}

}  // extern "C"
