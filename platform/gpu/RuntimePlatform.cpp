// Which platform the runtime serves: a description file, one the program gives, or the CPU device
// with whatever GPUs the vendor's driver lists.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpu/DriverLibrary.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"
#include "platform/gpu/RuntimeState.h"

namespace tesel::gpu::runtime {
namespace {

#ifdef _WIN32
constexpr const char* kDefaultDriverLibrary = "nvcuda.dll";
#else
constexpr const char* kDefaultDriverLibrary = "libcuda.so.1";
#endif

struct GpuListing {
    GpuDevice* gpu;
    cudaDeviceProp prop;
};

void applyPlatform(State& s, const PlatformDescription& p, int driverVersion,
                   const std::vector<GpuListing>& gpus = {});

std::string versionText(int v) {
    return std::to_string(v / 1000) + "." + std::to_string(v % 1000 / 10);
}

// Opens the vendor's driver library when the program holds GPU device code, and lists its GPUs.
// Whatever fails leaves the GPUs out, with the reason in the driver status.
void probeDriver(State& s, std::vector<GpuListing>& gpus) {
    s.driver = DriverStatus{};
    const auto env = host::environmentVariable("TESEL_CUDA_DRIVER_LIBRARY");
    const std::string library = env && !env->empty() ? *env : kDefaultDriverLibrary;
    if (library == "none") {
        s.driver.problem = "GPUs are switched off (TESEL_CUDA_DRIVER_LIBRARY=none)";
        return;
    }
    bool code = false;
    int needed = 0;
    for (const auto& m : s.modules) {
        if (m->gpuCode.empty()) continue;
        code = true;
        needed = std::max(needed, m->image->gpuDriverVersion);
    }
    if (!code) {
        s.driver.problem = "the program was built without GPU device code";
        return;
    }
    s.driver.library = library;
    std::string problem;
    DriverLibrary::Refusal refusal;
    DriverLibrary* driver = DriverLibrary::open(library, problem, &refusal);
    if (!driver) {
        s.driver.problem = problem;
        // A machine without the vendor's library is no news; a library named that is not
        // there, or one there that cannot serve, is.
        const bool named = env && !env->empty();
        if (named || !refusal.notFound) s.driver.refusal = refusal.reason;
        return;
    }
    s.driver.loaded = true;
    s.driver.version = driver->version();
    if (driver->version() < needed) {
        s.driver.problem = "the GPU driver supports CUDA " + versionText(driver->version()) +
                           "; the program's device code needs " + versionText(needed) + " or newer";
        return;
    }
    std::vector<GpuDevice*> devices;
    if (!driver->devices(devices, problem)) {
        s.driver.problem = problem;
        return;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        GpuListing g{devices[i], {}};
        std::string why;
        if (!devices[i]->readProperties(g.prop, why)) {
            if (!s.driver.problem.empty()) s.driver.problem += "; ";
            s.driver.problem += "GPU " + std::to_string(i) + " is left out: " + why;
            continue;
        }
        gpus.push_back(g);
    }
    s.driver.gpus = static_cast<int>(gpus.size());
}

}  // namespace

// Never destroyed: registration is undone by process-exit handlers, which may run after the
// destructors of other static objects.
State& state() {
    static State* s = new State;
    return *s;
}

// Whether the platform lists a GPU: without one, waiting has nothing to wait for and costs no lock.
std::atomic<bool> gAnyGpu{false};

void ensureLoaded(State& s) {
    if (s.loaded) return;
    s.loaded = true;
    s.descriptionUsable = true;
    const auto described = host::environmentVariable("TESEL_GPU_PLATFORM");
    if (described && !described->empty()) {
        const std::string& path = *described;
        PlatformDescription p;
        std::string error;
        if (!loadPlatformDescriptionFile(path, p, error)) {
            // Go on as a machine without a driver: the report then says why nothing qualifies.
            // Said as every message of the program is: its name first.
            std::fprintf(stderr, "%s: %s\n", host::programName(), error.c_str());
            p = PlatformDescription{};
            p.driverVersion = 0;
            s.descriptionUsable = false;
        }
        s.driver = DriverStatus{};
        s.driver.problem = std::string("the platform is described by ") + path;
        applyPlatform(s, p, p.driverVersion);
        return;
    }
    std::vector<GpuListing> gpus;
    probeDriver(s, gpus);
    const PlatformDescription cpu = cpuPlatform();
    // The CPU device needs no more than the oldest driver the engine accepts; a loaded driver
    // reports its own version.
    const int version =
        s.driver.loaded ? std::max(s.driver.version, cpu.driverVersion) : cpu.driverVersion;
    applyPlatform(s, cpu, version, gpus);
}

namespace {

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

void applyPlatform(State& s, const PlatformDescription& p, int driverVersion,
                   const std::vector<GpuListing>& gpus) {
    ++s.generation;
    s.driverVersion = driverVersion;
    s.failDeviceCount = p.failDeviceCount;
    s.devices.clear();
    for (const GpuListing& g : gpus) {
        Device d;
        d.prop = g.prop;
        d.gpu = g.gpu;
        s.devices.push_back(d);
    }
    // Without a driver there is nothing to reach, whatever the description lists.
    if (p.driverVersion > 0) {
        for (size_t i = 0; i < p.devices.size(); ++i) {
            Device d;
            d.prop = toProperties(p.devices[i], static_cast<int>(s.devices.size()));
            d.failProperties = p.devices[i].failProperties;
            d.failScore = p.devices[i].failScore;
            d.simulatesGpu = p.devices[i].simulatesGpu;
            d.cpuDevice = p.devices[i].cpuDevice;
            s.devices.push_back(d);
        }
    }
    s.validDevices.clear();
    gAnyGpu.store(!gpus.empty());
}

}  // namespace
}  // namespace tesel::gpu::runtime

namespace tesel::gpu {

using namespace runtime;

void usePlatform(const PlatformDescription& platform) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.loaded = true;
    s.driver = DriverStatus{};
    s.driver.problem = "the platform is described by the program";
    applyPlatform(s, platform, platform.driverVersion);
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

DriverStatus driverStatus() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    return s.driver;
}

}  // namespace tesel::gpu
