// The runtime API served by our own devices. Each device has a backend: the CPU device (and every
// described device), whose memory is host memory and whose launches run synchronously on its
// worker threads; or a GPU reached through the vendor's driver library, whose memory, copies and
// launches go to the driver in that GPU's primary context.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/DeviceCode.h"
#include "platform/gpu/DriverLibrary.h"
#include "platform/gpu/FatBinary.h"
#include "platform/gpu/GpuDevice.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/HostMemory.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"

#if !defined(TESEL_POISON_DEVICE_MEMORY)
// Off unless the build sets it. When it is nonzero, allocateHost fills each new host block with
// 0xCD; memory that comes from a GPU's driver is not touched.
#define TESEL_POISON_DEVICE_MEMORY 0
#endif

namespace tesel::gpu {
namespace {

// toProperties reports the same number as a described device's texture alignment, so the two stay
// equal.
constexpr size_t kPitchAlignment = 512;  // rows of pitched blocks start on 512-byte boundaries
// Host blocks are rounded up to a multiple of this and accounted at the rounded size: a request
// for 1 byte counts as 512 in bytesInUse.
constexpr size_t kAllocationAlignment = 512;
constexpr size_t kMaxArgumentBytes = 4096;
constexpr int kRuntimeVersion = 4000;
// From 4 MiB on, a host-side copy or fill is split over cpuThreads() threads; below that
// copyThreads asks for a single one.
constexpr size_t kParallelCopyBytes = size_t{4} << 20;
constexpr const char* kDefaultDriverLibrary = "libcuda.so.1";

// One entry of State::devices, whose index is the device number callers use. applyPlatform
// rebuilds the whole list, so the counters start again at zero with each new platform.
struct Device {
    cudaDeviceProp prop{};
    // Makes each cudaGetDeviceProperties call on this device fail with cudaErrorUnknown.
    bool failProperties = false;
    // Makes just the second property query fail: the first and the third succeed. propertyQueries
    // keeps the count.
    bool failScore = false;
    // Kernels still run on the CPU, but deviceRunsKernels answers as it would for a real GPU, from
    // the device code the program holds.
    bool simulatesGpu = false;
    bool cpuDevice = false;
    int propertyQueries = 0;
    size_t bytesInUse = 0;
    GpuDevice* gpu = nullptr;  // null: kernels run on the CPU, memory is host memory
};

// Stored in State::allocations under the block's start address. The size is what was really
// reserved (rounded, or pitch times height), and findAllocation checks copies and fills against
// it.
struct Allocation {
    size_t size;
    int device;
    unsigned generation;  // platform the allocation was made under
    GpuDevice* gpu;       // the GPU whose memory it is, null for host memory
};

// The address of a Module is the handle registration gives out, so modules are held through
// unique_ptr: growth of the vector must not move them.
struct Module {
    const DeviceCodeImage* image;  // null when the image is not one of ours
    unsigned long long serial;
    std::vector<FatBinaryEntry> gpuCode;  // the images in its fat binary; empty when none
    // Counts the registrations made under this module. codeSupportsLocked ignores a module where
    // it is still 0.
    int functions = 0;
};

// Holds a plain pointer to its module, which stays valid because __cudaUnregisterFatBinary removes
// a module's functions before the module itself.
struct Function {
    Module* module;
    const CpuKernel* cpu;  // null: the image has no CPU form of this entry
    std::string entryName;
    int threadLimit;
};

// What all threads share, guarded by the mutex; the last error, the chosen device and the launch
// being prepared are kept per thread instead. Copies, fills, launches and waits drop the lock
// before the work starts, while allocation and release hold it throughout.
struct State {
    std::mutex mutex;
    // False until a call first needs a platform. Registration does not set it, so images can
    // register during static initialisation without a driver being opened.
    bool loaded = false;
    bool descriptionUsable = true;
    DriverStatus driver;
    unsigned long long moduleSerial = 0;
    unsigned generation = 0;
    // Zero or less means that there is no driver; currentDevice and cudaGetDeviceCount then answer
    // cudaErrorInsufficientDriver.
    int driverVersion = 0;
    bool failDeviceCount = false;
    std::vector<Device> devices;
    // Only the first entry is used, as the default for threads that made no choice of their own.
    std::vector<int> validDevices;
    // Ordered by address because findAllocation needs the nearest block that starts at or below a
    // pointer, which a hash map could not give.
    std::map<uintptr_t, Allocation> allocations;
    std::vector<std::unique_ptr<Module>> modules;
    std::unordered_map<const void*, Function> functions;
    std::vector<std::string> registrationOrder;
};

// Never destroyed: registration is undone by process-exit handlers, which may run after the
// destructors of other static objects.
State& state() {
    // Created on the first call, whichever static initialiser makes it, so registration does not
    // depend on the order in which source files are initialised. The language makes this
    // initialisation thread-safe.
    static State* s = new State;
    return *s;
}

// Whether the platform lists a GPU: without one, waiting has nothing to wait for and costs no lock.
std::atomic<bool> gAnyGpu{false};

// Keeps the latest failure of this thread. A later success does not clear it; cudaGetLastError
// does.
thread_local cudaError_t tlLastError = cudaSuccess;

// The device cudaSetDevice chose for this thread, as a GPU runtime keeps it: per thread, so a
// worker's choice never moves another thread's work. It holds only under the platform it was made
// under (a new platform forgets every thread's choice).
struct ChosenDevice {
    // applyPlatform raises the generation before it fills the list, so the first platform is
    // number 1 and this 0 matches none that was applied.
    unsigned generation = 0;
    int device = -1;
};
thread_local ChosenDevice tlChosenDevice;

// Gives -1 when the thread has no valid choice. A thread that chose device 2 under generation 3
// gets -1 once another platform has made the generation 4.
int chosenDevice(const State& s) {
    return tlChosenDevice.generation == s.generation ? tlChosenDevice.device : -1;
}

// The calling thread's device: its own choice, else the first valid device, else 0.
int deviceOfThread(const State& s) {
    // The number needs no range check here: cudaSetDevice and cudaSetValidDevices admit only
    // listed devices, and a new platform voids both kinds of choice. The fallback 0 is in range
    // whenever the list is not empty, which currentDevice checks first.
    if (const int d = chosenDevice(s); d >= 0) return d;
    return s.validDevices.empty() ? 0 : s.validDevices.front();
}

// A launch in the making. cudaConfigureCall opens it, cudaSetupArgument fills it and cudaLaunch
// consumes it, all on one thread; being per thread, two threads can prepare launches at once
// without mixing arguments.
struct PendingLaunch {
    bool active = false;
    dim3 grid;
    dim3 block;
    size_t sharedBytes = 0;
    // One past the highest argument byte written so far. cudaLaunch compares it with the size of
    // the kernel's parameters.
    size_t argumentEnd = 0;
    // The launch context points straight into this buffer, so the alignment makes an argument at
    // an offset that is a multiple of 16 lie on a 16-byte boundary.
    alignas(16) std::array<unsigned char, kMaxArgumentBytes> arguments{};
};
thread_local PendingLaunch tlPending;

// Passes its argument through, so an exported function can store and return an error in one
// expression. Internal helpers such as allocate return plain codes and leave the recording to
// their callers.
cudaError_t record(cudaError_t e) {
    if (e != cudaSuccess) tlLastError = e;
    return e;
}

// A GPU whose properties could be read; applyPlatform sees no others.
struct GpuListing {
    GpuDevice* gpu;
    cudaDeviceProp prop;
};

void applyPlatform(State& s, const PlatformDescription& p, int driverVersion,
                   const std::vector<GpuListing>& gpus = {});

// 4020 becomes "4.2" and 11040 becomes "11.4"; the last digit is dropped.
std::string versionText(int v) {
    return std::to_string(v / 1000) + "." + std::to_string(v % 1000 / 10);
}

// Opens the vendor's driver library when the program holds GPU device code, and lists its GPUs.
// Whatever fails leaves the GPUs out, with the reason in the driver status.
void probeDriver(State& s, std::vector<GpuListing>& gpus) {
    s.driver = DriverStatus{};
    const char* env = std::getenv("TESEL_CUDA_DRIVER_LIBRARY");
    // An empty variable counts as unset and gives the default library.
    const std::string library = env && *env ? env : kDefaultDriverLibrary;
    if (library == "none") {
        s.driver.problem = "GPUs are switched off (TESEL_CUDA_DRIVER_LIBRARY=none)";
        return;
    }
    bool code = false;
    int needed = 0;
    for (const auto& m : s.modules) {
        if (m->gpuCode.empty()) continue;
        code = true;
        // The driver must satisfy the most demanding module, hence the maximum. The image pointer
        // is not null here: registration fills gpuCode only for images it recognises.
        needed = std::max(needed, m->image->gpuDriverVersion);
    }
    // Decided before the library is opened, so a program without GPU code never loads the driver.
    if (!code) {
        s.driver.problem = "the program was built without GPU device code";
        return;
    }
    s.driver.library = library;
    std::string problem;
    DriverLibrary* driver = DriverLibrary::open(library, problem);
    if (!driver) {
        s.driver.problem = problem;
        return;
    }
    // Stays true even if the version turns out too old below, so that ensureLoaded still takes the
    // driver's own version into account.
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
            // Several GPUs may be left out, each adding its reason after a semicolon, while the
            // remaining ones are still listed. The number in the message is the position in the
            // driver's list, not the device number: if GPU 0 is left out, GPU 1 becomes device 0.
            if (!s.driver.problem.empty()) s.driver.problem += "; ";
            s.driver.problem += "GPU " + std::to_string(i) + " is left out: " + why;
            continue;
        }
        gpus.push_back(g);
    }
    s.driver.gpus = static_cast<int>(gpus.size());
}

// Chooses the platform once, from a description file if the environment names one, otherwise from
// the driver's GPUs plus the CPU device. The caller holds the mutex. The driver probe looks at the
// modules registered so far; one registered later brings no GPU in until useEnvironmentPlatform
// loads again.
void ensureLoaded(State& s) {
    if (s.loaded) return;
    // Set before the work starts, so a description that fails is reported once and not read again
    // at the next call.
    s.loaded = true;
    s.descriptionUsable = true;
    const char* path = std::getenv("TESEL_GPU_PLATFORM");
    if (path && *path) {
        PlatformDescription p;
        std::string error;
        if (!loadPlatformDescriptionFile(path, p, error)) {
            // Go on as a machine without a driver: the report then says why nothing qualifies.
            // Said as every message of the program is: its name first.
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
            p = PlatformDescription{};
            // With version 0 applyPlatform lists no device, and calls that need one get
            // cudaErrorInsufficientDriver.
            p.driverVersion = 0;
            s.descriptionUsable = false;
        }
        // A described platform never opens the driver library; the status text says why no GPU is
        // listed.
        s.driver = DriverStatus{};
        s.driver.problem = std::string("the platform is described by ") + path;
        applyPlatform(s, p, p.driverVersion);
        return;
    }
    std::vector<GpuListing> gpus;
    // Must come before the version is worked out below, which reads the driver status this fills
    // in.
    probeDriver(s, gpus);
    const PlatformDescription cpu = cpuPlatform();
    // The CPU device needs no more than the oldest driver the engine accepts; a loaded driver
    // reports its own version.
    const int version =
        s.driver.loaded ? std::max(s.driver.version, cpu.driverVersion) : cpu.driverVersion;
    // GPUs take the first device numbers and the CPU device follows: with two GPUs it is device 2,
    // with none it is device 0.
    applyPlatform(s, cpu, version, gpus);
}

// Turns a description into the properties callers see. What a description cannot state is given
// fixed values here, and cudaConfigureCall later enforces the block and grid limits among them.
cudaDeviceProp toProperties(const DeviceDescription& d, int number) {
    cudaDeviceProp p{};
    std::string name = d.name.empty() ? "Dispositivo " + std::to_string(number) : d.name;
    // strncpy writes no terminator when it cuts a long name. The structure starts zeroed and its
    // last name byte is never written, so the text always ends.
    std::strncpy(p.name, name.c_str(), sizeof p.name - 1);
    // A memory size of 0 in the description stands for all of the machine's physical memory.
    p.totalGlobalMem = d.memory ? d.memory : physicalMemoryBytes();
    p.sharedMemPerBlock = d.sharedMemPerBlock;
    p.regsPerBlock = 65536;
    p.warpSize = 32;
    // 2147483648 does not fit a 32-bit int, so the shift is made in size_t.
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
    // The new generation makes every thread's device choice void and keeps older blocks out of the
    // new devices' accounts. The allocation table itself is kept, so blocks made under an earlier
    // platform can still be freed.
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
            // The number continues after the GPUs already in the list; it shows only in the name
            // of a device that has none of its own.
            d.prop = toProperties(p.devices[i], static_cast<int>(s.devices.size()));
            d.failProperties = p.devices[i].failProperties;
            d.failScore = p.devices[i].failScore;
            d.simulatesGpu = p.devices[i].simulatesGpu;
            d.cpuDevice = p.devices[i].cpuDevice;
            s.devices.push_back(d);
        }
    }
    // The old numbers referred to the list that was just replaced.
    s.validDevices.clear();
    // cudaThreadSynchronize reads this flag without the lock, so it has to follow each change of
    // platform.
    gAnyGpu.store(!gpus.empty());
}

// The device the next allocation, copy or launch uses, or an error when there is none.
cudaError_t currentDevice(State& s, int& device) {
    // The caller holds the mutex. On an error `device` is left as it was.
    ensureLoaded(s);
    if (s.devices.empty())
        return s.driverVersion > 0 ? cudaErrorNoDevice : cudaErrorInsufficientDriver;
    device = deviceOfThread(s);
    return cudaSuccess;
}

bool validDevice(const State& s, int d) {
    return d >= 0 && d < static_cast<int>(s.devices.size());
}

// The allocation [p, p + bytes) lies inside, or null.
const Allocation* findAllocation(const State& s, const void* p, size_t bytes) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    // upper_bound finds the first block that starts after p, so the one before it is the only
    // candidate. With blocks at 0x1000 and 0x2000, p = 0x1100 finds 0x2000 and steps back to
    // 0x1000. The pointer returned may be used only while the mutex is held.
    auto it = s.allocations.upper_bound(a);
    if (it == s.allocations.begin()) return nullptr;
    --it;
    const uintptr_t start = it->first;
    // Written with subtractions so that a huge `bytes` cannot wrap around. In a block of 1024
    // bytes, a pointer 1000 bytes in leaves room for 24. The middle test has to come before the
    // last, whose subtraction relies on it.
    const bool inside =
        a >= start && a - start <= it->second.size && bytes <= it->second.size - (a - start);
    return inside ? &it->second : nullptr;
}

// Bytes a 2-D region of `height` rows of `width` bytes spans at `pitch`; false on overflow.
bool span2D(size_t pitch, size_t width, size_t height, size_t& bytes) {
    size_t rows;
    // The last row counts only its width, since its padding may lie outside the block: pitch 512,
    // width 100 and height 3 span 2 * 512 + 100 = 1124 bytes. The height must be at least 1, or
    // height - 1 wraps; callers return early on 0.
    if (__builtin_mul_overflow(height - 1, pitch, &rows)) return false;
    return !__builtin_add_overflow(rows, width, &bytes);
}

int copyThreads(size_t bytes) {
    return bytes >= kParallelCopyBytes ? cpuThreads() : 1;
}

// The caller holds the mutex and passes the size really reserved, because cudaFree later subtracts
// the same number.
void track(State& s, void* p, size_t bytes, int device, GpuDevice* gpu) {
    s.devices[device].bytesInUse += bytes;
    s.allocations[reinterpret_cast<uintptr_t>(p)] = Allocation{bytes, device, s.generation, gpu};
}

// Host memory of the CPU device (or a described one), within the device's memory size.
cudaError_t allocateHost(State& s, int d, size_t size, void** devPtr) {
    Device& dev = s.devices[d];
    size_t rounded;
    // Rounds up to the next multiple of 512: 1 gives 512 and 513 gives 1024. A size so large that
    // the addition wraps is reported as out of memory instead of becoming a tiny block.
    if (__builtin_add_overflow(size, kAllocationAlignment - 1, &rounded))
        return cudaErrorMemoryAllocation;
    rounded = rounded / kAllocationAlignment * kAllocationAlignment;
    // The min keeps the free amount from going below zero. With 4096 bytes in all and 3584 in use,
    // 512 are left: a block of 512 fits and one of 1024 is refused.
    if (rounded > dev.prop.totalGlobalMem - std::min(dev.prop.totalGlobalMem, dev.bytesInUse))
        return cudaErrorMemoryAllocation;
    void* p = allocateHostBlock(rounded);
    if (!p) return cudaErrorMemoryAllocation;
#if TESEL_POISON_DEVICE_MEMORY
    std::memset(p, 0xCD, rounded);  // device memory starts as garbage: catch reads before writes
#endif
    // The rounded size is what is tracked, and cudaFree hands that same size to releaseHostBlock.
    track(s, p, rounded, d, nullptr);
    *devPtr = p;
    return cudaSuccess;
}

// A block of `height` rows of `width` bytes on the current device; `pitch` null for a linear block.
cudaError_t allocate(void** devPtr, size_t* pitch, size_t width, size_t height) {
    // Serves both cudaMalloc, as one row, and cudaMallocPitch. Those callers set the outputs to
    // null and zero first, so a failure or an empty block leaves them that way, and they record
    // the code returned here.
    State& s = state();
    std::lock_guard lock(s.mutex);
    int d = 0;
    if (cudaError_t e = currentDevice(s, d)) return e;
    size_t rowPitch = width;
    if (pitch) {
        if (__builtin_add_overflow(width, kPitchAlignment - 1, &rowPitch))
            return cudaErrorMemoryAllocation;
        // A width of 100 gives a pitch of 512, and 513 gives 1024.
        rowPitch = rowPitch / kPitchAlignment * kPitchAlignment;
    }
    size_t bytes;
    if (__builtin_mul_overflow(rowPitch, height, &bytes)) return cudaErrorMemoryAllocation;
    if (GpuDevice* gpu = s.devices[d].gpu) {
        // An empty block succeeds and leaves the pointer null, which cudaFree accepts. The driver
        // is not asked for zero bytes.
        if (bytes == 0) {
            if (pitch) *pitch = rowPitch;
            return cudaSuccess;
        }
        void* p = nullptr;
        if (pitch) {
            // The driver settles the pitch itself and writes it to rowPitch, so the size is worked
            // out again from that value before the block is tracked.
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
    // Set before the return for an empty block, so the caller gets a usable pitch even when there
    // is no memory behind it.
    if (pitch) *pitch = rowPitch;
    if (bytes == 0) return cudaSuccess;
    cudaError_t e = allocateHost(s, d, bytes, devPtr);
    // On failure the caller sees pitch 0 and a null pointer together.
    if (e && pitch) *pitch = 0;
    return e;
}

// Whether the kernels of `m` run on a GPU of compute capability major.minor.
bool moduleRunsOn(const Module& m, int major, int minor) {
    // One suitable image is enough. A module without GPU code gives false.
    return std::any_of(m.gpuCode.begin(), m.gpuCode.end(),
                       [&](const FatBinaryEntry& e) { return entryRunsOn(e, major, minor); });
}

// True only if every module with registered kernels can run there and at least one such module
// exists. Takes no lock: std::mutex is not recursive, so functions that already hold it call this
// and not deviceCodeSupports.
bool codeSupportsLocked(const State& s, int major, int minor) {
    bool any = false;
    for (const auto& m : s.modules) {
        if (m->functions == 0) continue;
        if (!moduleRunsOn(*m, major, minor)) return false;
        any = true;
    }
    return any;
}

}  // namespace

void usePlatform(const PlatformDescription& platform) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Marks the platform as chosen, so later calls do not go to the environment and replace this
    // one.
    s.loaded = true;
    s.driver = DriverStatus{};
    s.driver.problem = "the platform is described by the program";
    applyPlatform(s, platform, platform.driverVersion);
    // Resets the calling thread only; other threads keep their last error and any launch they have
    // prepared.
    tlLastError = cudaSuccess;
    tlPending.active = false;
}

bool useEnvironmentPlatform() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Makes ensureLoaded read the environment again although a platform is already in force.
    s.loaded = false;
    ensureLoaded(s);
    tlLastError = cudaSuccess;
    tlPending.active = false;
    // False only when a description file was named and could not be used. A missing driver or GPU
    // still gives true, since the CPU device is there.
    return s.descriptionUsable;
}

DriverStatus driverStatus() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    return s.driver;
}

bool deviceCodeSupports(int major, int minor) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return codeSupportsLocked(s, major, minor);
}

ComputeCapability minimumComputeCapability() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<int> archs;
    for (const auto& m : s.modules)
        for (const FatBinaryEntry& e : m->gpuCode) archs.push_back(e.arch);
    // In ascending order, the first architecture that passes is the lowest among those the images
    // name. The number holds both parts: 35 is read as 3.5. If none passes, a default
    // ComputeCapability is returned.
    std::sort(archs.begin(), archs.end());
    for (int a : archs)
        if (codeSupportsLocked(s, a / 10, a % 10)) return ComputeCapability{a / 10, a % 10};
    return ComputeCapability{};
}

bool deviceRunsKernels(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    if (!validDevice(s, device)) return false;
    const Device& d = s.devices[device];
    // The CPU device and plain described devices take the host form of a kernel, so they do not
    // depend on GPU code. A real or simulated GPU does, at its own compute capability.
    if (!d.gpu && !d.simulatesGpu) return true;
    return codeSupportsLocked(s, d.prop.major, d.prop.minor);
}

bool deviceMemoryIsHost(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    // A simulated GPU gives true here as well, because its blocks come from allocateHost.
    return validDevice(s, device) && s.devices[device].gpu == nullptr;
}

bool deviceIsCpu(int device) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    ensureLoaded(s);
    return validDevice(s, device) && s.devices[device].cpuDevice;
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

// Reading the error also clears it for this thread; cudaPeekAtLastError leaves it in place.
cudaError_t cudaGetLastError(void) {
    const cudaError_t e = tlLastError;
    tlLastError = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError(void) {
    return tlLastError;
}

// Returns literals that the caller must not free. It needs neither the lock nor a platform.
const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess:
            return "no error";
        case cudaErrorMissingConfiguration:
            return "launch or argument without a launch configuration";
        case cudaErrorMemoryAllocation:
            return "out of device memory";
        case cudaErrorInitializationError:
            return "the device platform could not be initialised";
        case cudaErrorLaunchFailure:
            return "the kernel failed while it ran";
        case cudaErrorLaunchTimeout:
            return "the kernel ran longer than the device allows";
        case cudaErrorLaunchOutOfResources:
            return "the launch asks for more shared memory than the device grants a block";
        case cudaErrorInvalidDeviceFunction:
            return "no kernel is registered for this entry";
        case cudaErrorInvalidConfiguration:
            return "invalid launch configuration: empty grid, or a block the device cannot run";
        case cudaErrorInvalidDevice:
            return "invalid device number";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorInvalidPitchValue:
            return "a row is wider than its pitch";
        case cudaErrorInvalidDevicePointer:
            return "not a device allocation";
        case cudaErrorInvalidMemcpyDirection:
            return "invalid copy direction";
        case cudaErrorUnknown:
            return "the device query failed, or the GPU driver gave an unknown error";
        case cudaErrorInsufficientDriver:
            return "no GPU driver is installed, or it is too old";
        case cudaErrorSetOnActiveProcess:
            return "the device can no longer be changed";
        case cudaErrorNoDevice:
            return "no device is available";
        case cudaErrorDevicesUnavailable:
            return "the GPU is busy or closed to computing";
        case cudaErrorInvalidKernelImage:
            return "the GPU driver cannot load the program's device code";
        case cudaErrorNoKernelImageForDevice:
            return "the program holds no device code for this GPU's architecture";
    }
    // Reached by codes that have no case above. As the switch has no default label, a compiler's
    // switch warning can point out a new enumerator without a text.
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
    // The count is already 0 at this point, so a caller that ignores the error sees no devices. A
    // missing driver is reported ahead of the described failure.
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
    // Counted before the failure tests, so the second query is the one where this reads 2. Queries
    // from all threads add to the same count.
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
    // Reached only after every number has been checked, so a bad entry leaves the earlier list
    // untouched. The first entry becomes the default for all threads that have not called
    // cudaSetDevice.
    s.validDevices.assign(deviceArr, deviceArr + len);
    return cudaSuccess;
}

// Answers 0 even when no device is listed; it reports a choice, not that the device exists.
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
    // Stored with the generation so that the choice lapses when the platform changes. It takes
    // precedence over the list from cudaSetValidDevices.
    tlChosenDevice = ChosenDevice{s.generation, device};
    return cudaSuccess;
}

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
    // Only the start address of a block is accepted; a pointer into its middle gives
    // cudaErrorInvalidDevicePointer.
    auto it = s.allocations.find(reinterpret_cast<uintptr_t>(devPtr));
    if (it == s.allocations.end()) return record(cudaErrorInvalidDevicePointer);
    // A block may be released whichever device is current now.
    const Allocation a = it->second;
    // A block from an earlier platform must not lower the count of a new device that happens to
    // have the same number. The min keeps the unsigned count from wrapping.
    if (a.generation == s.generation && validDevice(s, a.device))
        s.devices[a.device].bytesInUse -= std::min(s.devices[a.device].bytesInUse, a.size);
    // `a` is a copy because erasing ends the life of the entry. The lock is held until the memory
    // has been released, so no other thread can track a new block at the same address in between.
    s.allocations.erase(it);
    // The entry is gone even if the driver reports an error, so a second attempt gets
    // cudaErrorInvalidDevicePointer.
    if (a.gpu) return record(a.gpu->release(devPtr));
    releaseHostBlock(devPtr, a.size);
    return cudaSuccess;
}

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                         size_t height, cudaMemcpyKind kind) {
    // Tested before the pointers, so an empty copy succeeds even with null ones. span2D also
    // relies on the height not being 0.
    if (width == 0 || height == 0) return cudaSuccess;
    if (!dst || !src) return record(cudaErrorInvalidValue);
    if (width > dpitch || width > spitch) return record(cudaErrorInvalidPitchValue);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDeviceToDevice)
        return record(cudaErrorInvalidMemcpyDirection);
    size_t dstSpan, srcSpan;
    // Both sides are measured, the host side too, so the row offsets used further down cannot
    // overflow.
    if (!span2D(dpitch, width, height, dstSpan) || !span2D(spitch, width, height, srcSpan))
        return record(cudaErrorInvalidValue);
    GpuDevice* dstGpu = nullptr;
    GpuDevice* srcGpu = nullptr;
    {
        // The lock covers only the lookups, so a long copy does not hold up other threads. The
        // caller must keep the blocks alive until the copy returns.
        State& s = state();
        std::lock_guard lock(s.mutex);
        const bool dstOnDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
        const bool srcOnDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
        // A copy from host to host needs no device and works even where none is listed.
        if (dstOnDevice || srcOnDevice) {
            int d = 0;
            if (cudaError_t e = currentDevice(s, d)) return record(e);
        }
        // A device side must lie wholly inside one tracked block, of whichever device. The owner
        // recorded for that block, not the current device, decides who makes the copy.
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
        // Without padding the region is one run of bytes, and memmove allows the two sides to
        // overlap. The product cannot overflow: with pitch equal to width it is the span checked
        // above. cudaMemcpy on host memory takes this path.
        std::memmove(d, sp, width * height);
        return cudaSuccess;
    }
    const long long rows = static_cast<long long>(height);
    // Threads share out whole rows, and the padding between rows is neither read nor written.
    // memcpy requires that a row's source and destination do not overlap.
    tesel::gpu::parallelRanges(rows, copyThreads(width * height),
                               [&](long long first, long long last) {
                                   for (long long y = first; y < last; ++y)
                                       std::memcpy(d + y * dpitch, sp + y * spitch, width);
                               });
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    // A linear copy is a single row whose pitches equal its width, so the pitch test passes and a
    // count of 0 succeeds.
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
    // Called after the lock is released, like the driver's copies. Host blocks are filled below by
    // the worker threads.
    if (gpu) return record(gpu->set2D(devPtr, pitch, value, width, height));
    auto* p = static_cast<unsigned char*>(devPtr);
    const long long rows = static_cast<long long>(height);
    // Only the low byte of `value` is written, so 0x1FF fills with 0xFF. Padding keeps its
    // content.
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
        // Host-backed devices answer from the runtime's own account while the lock is held. A
        // GPU's driver is asked after it is released.
        if (!gpu) {
            *total = dev.prop.totalGlobalMem;
            *free = dev.prop.totalGlobalMem - std::min(dev.prop.totalGlobalMem, dev.bytesInUse);
            return cudaSuccess;
        }
    }
    return record(gpu->memoryInfo(free, total));
}

cudaError_t cudaConfigureCall(dim3 gridDim, dim3 blockDim, size_t sharedMem, cudaStream_t stream) {
    // Cleared first, so a refused configuration cannot leave an older one in force: the argument
    // and launch calls after it get cudaErrorMissingConfiguration.
    tlPending.active = false;
    State& s = state();
    std::lock_guard lock(s.mutex);
    int d = 0;
    if (cudaError_t e = currentDevice(s, d)) return record(e);
    const cudaDeviceProp& p = s.devices[d].prop;
    if (stream != nullptr) return record(cudaErrorInvalidValue);  // only the default stream
    // Multiplied in 64 bits, because 65536 * 65536 would already wrap to 0 in 32. Products too
    // large even for that are caught by the limits on each axis below.
    const unsigned long long threads =
        static_cast<unsigned long long>(blockDim.x) * blockDim.y * blockDim.z;
    // An empty grid or block is refused along with one over the limits. The max with 0 keeps a
    // negative thread limit from turning into a huge unsigned number.
    if (gridDim.x == 0 || gridDim.y == 0 || gridDim.z == 0 || threads == 0 ||
        threads > static_cast<unsigned long long>(std::max(p.maxThreadsPerBlock, 0)) ||
        blockDim.x > static_cast<unsigned>(p.maxThreadsDim[0]) ||
        blockDim.y > static_cast<unsigned>(p.maxThreadsDim[1]) ||
        blockDim.z > static_cast<unsigned>(p.maxThreadsDim[2]) ||
        gridDim.x > static_cast<unsigned>(p.maxGridSize[0]) ||
        gridDim.y > static_cast<unsigned>(p.maxGridSize[1]) ||
        gridDim.z > static_cast<unsigned>(p.maxGridSize[2]))
        return record(cudaErrorInvalidConfiguration);
    // Only the dynamic part is known here. The kernel's static shared memory is added in
    // cudaLaunch, once the kernel has been named.
    if (sharedMem > p.sharedMemPerBlock) return record(cudaErrorLaunchOutOfResources);
    tlPending.active = true;
    tlPending.grid = gridDim;
    tlPending.block = blockDim;
    tlPending.sharedBytes = sharedMem;
    tlPending.argumentEnd = 0;
    // Bytes that no argument covers, such as the padding between two of them, reach the kernel as
    // zero.
    tlPending.arguments.fill(0);
    return cudaSuccess;
}

cudaError_t cudaSetupArgument(const void* arg, size_t size, size_t offset) {
    if (!tlPending.active) return record(cudaErrorMissingConfiguration);
    if (!arg || size > kMaxArgumentBytes || offset > kMaxArgumentBytes - size)
        return record(cudaErrorInvalidValue);
    // The test above subtracts instead of adding, so it cannot overflow: 8 bytes fit at offset
    // 4088 but not at 4089.
    std::memcpy(tlPending.arguments.data() + offset, arg, size);
    // A maximum, because arguments may arrive in any order.
    tlPending.argumentEnd = std::max(tlPending.argumentEnd, offset + size);
    return cudaSuccess;
}

cudaError_t cudaLaunch(const void* entry) {
    if (!tlPending.active) return record(cudaErrorMissingConfiguration);
    // The configuration is used up by the attempt, even if the launch is refused below, so each
    // launch needs its own cudaConfigureCall.
    tlPending.active = false;
    LaunchContext ctx;
    CpuKernelRunner run = nullptr;
    GpuDevice* gpu = nullptr;
    GpuKernelCode code{};
    size_t sharedLimit = 0;
    {
        // What the launch needs is taken out of the shared tables under the lock, which is
        // released before the kernel runs, so that other threads can use the runtime meanwhile.
        State& s = state();
        std::lock_guard lock(s.mutex);
        int d = 0;
        if (cudaError_t e = currentDevice(s, d)) return record(e);
        auto it = s.functions.find(entry);
        // A kernel without a CPU form is refused on a GPU too, because its parameter size is read
        // from that form and the GPU launch is handed it as well.
        if (it == s.functions.end() || !it->second.cpu)
            return record(cudaErrorInvalidDeviceFunction);
        const Function& f = it->second;
        const Device& dev = s.devices[d];
        const cudaDeviceProp& p = dev.prop;
        const unsigned long long threads = static_cast<unsigned long long>(tlPending.block.x) *
                                           tlPending.block.y * tlPending.block.z;
        // A limit of 0 or less means none. With a limit of 64, a block of 8 x 8 x 1 passes and one
        // of 16 x 8 x 1 does not.
        if (f.threadLimit > 0 && threads > static_cast<unsigned long long>(f.threadLimit))
            return record(cudaErrorInvalidConfiguration);
        // Catches arguments missing at the end: a kernel with 20 parameter bytes is refused if
        // only the first 16 were set.
        if (tlPending.argumentEnd < f.cpu->paramBytes) return record(cudaErrorInvalidValue);
        if (dev.gpu) {
            // The driver would refuse it at module load; say why before touching it.
            if (!moduleRunsOn(*f.module, p.major, p.minor))
                return record(cudaErrorNoKernelImageForDevice);
            gpu = dev.gpu;
            // The image pointer is not null here: moduleRunsOn needs GPU code, which only
            // recognised images have.
            code = GpuKernelCode{f.module->serial, f.module->image->gpuImage, f.cpu};
            sharedLimit = p.sharedMemPerBlock;
        } else {
            // Static and dynamic shared memory share one limit: with 16384 bytes per block, 1024
            // static leave room for 15360 dynamic.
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
    // Points into this thread's own buffer and is not copied. That is enough because the call
    // below returns only when the kernel has finished.
    ctx.args = tlPending.arguments.data();
    ctx.threads = cpuThreads();
    run(ctx);
    return cudaSuccess;
}

// The CPU device's launches have finished when they return; a GPU's are waited for.
cudaError_t cudaThreadSynchronize(void) {
    // Without a GPU this succeeds even if no device is listed, and it does not load a platform.
    if (!gAnyGpu.load(std::memory_order_relaxed)) return cudaSuccess;
    GpuDevice* gpu = nullptr;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        int d = 0;
        if (cudaError_t e = currentDevice(s, d)) return record(e);
        // Waits only for the calling thread's current device, not for other GPUs that may have
        // work.
        gpu = s.devices[d].gpu;
    }
    return gpu ? record(gpu->synchronize()) : cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void) {
    return cudaThreadSynchronize();
}

void** __cudaRegisterFatBinary(void* fatCubin) {
    auto* image = static_cast<const DeviceCodeImage*>(fatCubin);
    const bool ours =
        image && image->magic == kDeviceCodeMagic && image->version == kDeviceCodeVersion;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // An image that is not recognised still gets a module, so its handle works in the calls that
    // follow. Its kernels are then registered without a CPU form, and launching one gives
    // cudaErrorInvalidDeviceFunction. The serial grows with each registration, so no two modules
    // share one.
    auto m = std::make_unique<Module>(Module{ours ? image : nullptr, ++s.moduleSerial, {}, 0});
    if (ours && image->gpuImage && image->gpuImageSize) {
        std::string error;
        if (!readFatBinary(image->gpuImage, image->gpuImageSize, m->gpuCode, error)) {
            // A damaged image would only fail on a GPU: leave GPUs out instead.
            std::fprintf(stderr, "%s: el código de GPU del programa está dañado: %s\n",
                         program_invocation_short_name, error.c_str());
            // With no GPU code the module fails moduleRunsOn for every architecture, while its CPU
            // kernels stay usable.
            m->gpuCode.clear();
        }
    }
    s.modules.push_back(std::move(m));
    return reinterpret_cast<void**>(s.modules.back().get());
}

void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* /*deviceFun*/,
                            const char* deviceName, int thread_limit, uint3*, uint3*, dim3*, dim3*,
                            int*) {
    if (!fatCubinHandle || !hostFun || !deviceName) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* module = reinterpret_cast<Module*>(fatCubinHandle);
    // The CPU form is looked up by entry name. The search runs to the end of the table, so the
    // last of several equal names counts.
    const CpuKernel* cpu = nullptr;
    if (module->image)
        for (size_t i = 0; i < module->image->cpuKernelCount; ++i)
            if (std::strcmp(module->image->cpuKernels[i].entryName, deviceName) == 0)
                cpu = &module->image->cpuKernels[i];
    // Counted even when no CPU form was found: the module then has kernels that a GPU would have
    // to support.
    ++module->functions;
    // The key is the address of the host entry, not its text, and cudaLaunch looks up the same
    // address. Registering that address again replaces the earlier function.
    s.functions[hostFun] = Function{module, cpu, deviceName, thread_limit};
    s.registrationOrder.push_back(deviceName);
}

void __cudaUnregisterFatBinary(void** fatCubinHandle) {
    if (!fatCubinHandle) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* module = reinterpret_cast<Module*>(fatCubinHandle);
    // Functions go before their module because they point to it. Each one removed also takes one
    // matching name out of the registration order.
    for (auto it = s.functions.begin(); it != s.functions.end();) {
        if (it->second.module == module) {
            auto name = std::find(s.registrationOrder.begin(), s.registrationOrder.end(),
                                  it->second.entryName);
            if (name != s.registrationOrder.end()) s.registrationOrder.erase(name);
            // erase returns the next element, so the iterator is advanced only in the other
            // branch.
            it = s.functions.erase(it);
        } else {
            ++it;
        }
    }
    // Destroys the module, so the handle must not be used after this call.
    std::erase_if(s.modules, [&](const auto& m) { return m.get() == module; });
}

}  // extern "C"
