// The devices of the platform: their count and properties, the valid ones, the one each thread
// chose, and what each can run.

#include <mutex>

#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/RuntimeState.h"

namespace tesel::gpu::runtime {

thread_local constinit ChosenDevice tlChosenDevice;

namespace {

constexpr int kRuntimeVersion = 4000;

int chosenDevice(const State& s) {
    return tlChosenDevice.generation == s.generation ? tlChosenDevice.device : -1;
}

// The calling thread's device: its own choice, else the first valid device, else 0.
int deviceOfThread(const State& s) {
    if (const int d = chosenDevice(s); d >= 0) return d;
    return s.validDevices.empty() ? 0 : s.validDevices.front();
}

}  // namespace

cudaError_t currentDevice(State& s, int& device) {
    ensureLoaded(s);
    if (s.devices.empty())
        return s.driverVersion > 0 ? cudaErrorNoDevice : cudaErrorInsufficientDriver;
    device = deviceOfThread(s);
    return cudaSuccess;
}

bool validDevice(const State& s, int d) {
    return d >= 0 && d < static_cast<int>(s.devices.size());
}

}  // namespace tesel::gpu::runtime

namespace tesel::gpu {

using namespace runtime;

bool deviceRunsKernels(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    if (!validDevice(s, device)) return false;
    const Device& d = s.devices[device];
    if (!d.gpu && !d.simulatesGpu) return true;
    return codeSupportsLocked(s, d.prop.major, d.prop.minor);
}

bool deviceMemoryIsHost(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    return validDevice(s, device) && s.devices[device].gpu == nullptr;
}

bool deviceIsCpu(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    return validDevice(s, device) && s.devices[device].cpuDevice;
}

}  // namespace tesel::gpu

using namespace tesel::gpu::runtime;

extern "C" {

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
    *device = deviceOfThread(s);
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    if (!validDevice(s, device)) return record(cudaErrorInvalidDevice);
    tlChosenDevice = ChosenDevice{s.generation, device};
    return cudaSuccess;
}

}  // extern "C"
