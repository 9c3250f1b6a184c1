// The runtime API served by our own devices. Each device has a backend: the CPU device (and every
// described device), whose memory is host memory and whose launches run synchronously on its
// worker threads; or a GPU reached through the vendor's driver library, whose memory, copies and
// launches go to the driver in that GPU's primary context.
//
// What the runtime's files share: the process's devices, allocations and registered kernels under
// one lock, and what each thread keeps for itself (its chosen device, its pending launch, its last
// error).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gpu/DeviceCode.h"
#include "platform/gpu/FatBinary.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/Platform.h"

namespace tesel::gpu {

class GpuDevice;

namespace runtime {

constexpr size_t kPitchAlignment = 512;  // rows of pitched blocks start on 512-byte boundaries
constexpr size_t kMaxArgumentBytes = 4096;

struct Device {
    cudaDeviceProp prop{};
    bool failProperties = false;
    bool failScore = false;
    bool simulatesGpu = false;
    bool cpuDevice = false;
    int propertyQueries = 0;
    size_t bytesInUse = 0;
    GpuDevice* gpu = nullptr;  // null: kernels run on the CPU, memory is host memory
};

struct Allocation {
    size_t size;
    int device;
    unsigned generation;  // platform the allocation was made under
    GpuDevice* gpu;       // the GPU whose memory it is, null for host memory
};

struct Module {
    const DeviceCodeImage* image;  // null when the image is not one of ours
    unsigned long long serial;
    std::vector<FatBinaryEntry> gpuCode;  // the images in its fat binary; empty when none
    int functions = 0;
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
    DriverStatus driver;
    unsigned long long moduleSerial = 0;
    unsigned generation = 0;
    int driverVersion = 0;
    bool failDeviceCount = false;
    std::vector<Device> devices;
    std::vector<int> validDevices;
    std::map<uintptr_t, Allocation> allocations;
    std::vector<std::unique_ptr<Module>> modules;
    std::unordered_map<const void*, Function> functions;
    std::vector<std::string> registrationOrder;
};

State& state();

extern std::atomic<bool> gAnyGpu;

extern thread_local constinit cudaError_t tlLastError;

// The device cudaSetDevice chose for this thread, as a GPU runtime keeps it: per thread, so a
// worker's choice never moves another thread's work. It holds only under the platform it was made
// under (a new platform forgets every thread's choice).
struct ChosenDevice {
    unsigned generation = 0;
    int device = -1;
};
extern thread_local constinit ChosenDevice tlChosenDevice;

struct PendingLaunch {
    bool active = false;
    dim3 grid;
    dim3 block;
    size_t sharedBytes = 0;
    size_t argumentEnd = 0;
    alignas(16) std::array<unsigned char, kMaxArgumentBytes> arguments{};
};
extern thread_local constinit PendingLaunch tlPending;

// Keeps a failure as the thread's last error, and passes the code on.
inline cudaError_t record(cudaError_t e) {
    if (e != cudaSuccess) tlLastError = e;
    return e;
}

// Reads the platform, from a description file or the driver, the first time it is needed.
void ensureLoaded(State& s);

// The device the next allocation, copy or launch uses, or an error when there is none.
cudaError_t currentDevice(State& s, int& device);

bool validDevice(const State& s, int d);

// The allocation [p, p + bytes) lies inside, or null.
const Allocation* findAllocation(const State& s, const void* p, size_t bytes);

// Whether the kernels of `m` run on a GPU of compute capability major.minor.
bool moduleRunsOn(const Module& m, int major, int minor);

// Whether every module that has kernels runs on major.minor, and there is one; the caller holds
// the lock.
bool codeSupportsLocked(const State& s, int major, int minor);

}  // namespace runtime
}  // namespace tesel::gpu
