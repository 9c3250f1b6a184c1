// The platform the runtime reports: on a machine with the vendor's driver library, its GPUs (in
// the driver's order) and then the CPU device; without one the CPU device alone; or a described
// (simulated) platform, for tests and for starting the program as on another machine.
//
// TESEL_CUDA_DRIVER_LIBRARY names the driver library to open instead of "libcuda.so.1" (a file
// name or a path); "none" keeps GPUs out. A description, when given, is the whole platform and
// the driver library is not opened.
//
// TESEL_GPU_PLATFORM names a UTF-8 text file; `#` starts a comment. Lines:
//   driver 4000
//   device name="Simulated GPU" major=2 minor=0 multiprocessors=15 clock=1401000 timeout=1
//          mode=0 sharedmem=49152 threads=1024 memory=1073741824 gpu=1
//   device name="CPU" cpu=1
//   fail device-count
//   fail device-properties 1
//   fail device-score 1
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/ThreadOrder.h"

namespace tesel::gpu {

// Shared memory the CPU device grants one block (and a described device unless it says otherwise).
// It is host memory here, so it is granted generously: 16 MiB hold 8 million 16-bit values.
inline constexpr size_t kCpuSharedMemPerBlock = size_t{16} << 20;

struct DeviceDescription {
    std::string name;  // empty: "Dispositivo N"
    int major = 1;
    int minor = 0;
    int multiprocessors = 1;
    int clockKHz = 1000000;
    int timeout = 0;
    int computeMode = 0;
    size_t sharedMemPerBlock = kCpuSharedMemPerBlock;
    int maxThreadsPerBlock = 1024;
    size_t memory = 0;            // 0: as much as the host has
    bool failProperties = false;  // every property query fails
    bool failScore = false;       // only the second property query fails
    // Stands for a GPU: it is offered only where the embedded device code serves its compute
    // capability (its kernels still run on the CPU). Otherwise it runs the CPU kernels, whatever
    // capability it reports.
    bool simulatesGpu = false;
    // Is the CPU device (as cpuPlatform() describes it): listed after the GPUs and ranked apart.
    bool cpuDevice = false;
};

struct PlatformDescription {
    int driverVersion = 4000;  // 0: no driver installed
    bool failDeviceCount = false;
    std::vector<DeviceDescription> devices;
};

// Parses a description. On error returns false and sets `errorLine` (1-based) and `error`.
bool parsePlatformDescription(std::string_view text, PlatformDescription& out, int& errorLine,
                              std::string& error);

// The platform of a machine with no description: the CPU device alone.
PlatformDescription cpuPlatform();

// Makes the runtime report `platform` from now on (tests). Resets the device selection, the
// valid-device list, the query counters and the calling thread's last error; device memory
// already allocated stays valid. Simulated devices run their kernels on the CPU under their own
// limits.
void usePlatform(const PlatformDescription& platform);

// Back to what the environment says (TESEL_GPU_PLATFORM, else the CPU device). Returns false when
// the description could not be used; the message has gone to the standard error stream and the
// runtime then reports no driver.
bool useEnvironmentPlatform();

// What became of the vendor's driver library when the platform was last set up.
struct DriverStatus {
    std::string library;  // what was asked for; empty when no driver was looked for
    bool loaded = false;  // opened and initialised
    int version = 0;      // the driver's version (1000 * major + 10 * minor) when loaded
    int gpus = 0;         // GPUs the platform lists
    std::string problem;  // why no GPU is listed, or why one was left out; empty when none
    // Why the library named (TESEL_CUDA_DRIVER_LIBRARY) or found under its usual name could not
    // be used at all: missing (when named), not a library, not the driver. Spanish, UTF-8, one
    // line, no final full stop; empty when the library was used, is not there under its usual
    // name, or was never looked for.
    std::string refusal;
};
DriverStatus driverStatus();

// A compute capability, e.g. {7, 5}.
struct ComputeCapability {
    int major = 0;
    int minor = 0;
};

// Whether the program's embedded GPU device code runs on a GPU of compute capability
// major.minor: every registered kernel image carries a cubin of that major version at or below
// that minor, or PTX at or below it. False when the program was built without GPU device code.
bool deviceCodeSupports(int major, int minor);

// The oldest compute capability deviceCodeSupports() accepts; {0, 0} when none.
ComputeCapability minimumComputeCapability();

// Whether `device` of the current platform can run the program's kernels: the CPU device and
// described devices always can; a GPU (or a description that stands for one) when
// deviceCodeSupports() its compute capability. A GPU that cannot would fail its first launch.
bool deviceRunsKernels(int device);

// Whether `device` of the current platform is the CPU device (its score is not comparable with a
// GPU's, so it is ranked after them). False for GPUs, described devices and invalid numbers.
bool deviceIsCpu(int device);

// Whether `device`'s memory is this process's own memory (the CPU device and described devices):
// its allocations are then addresses the host may read and write. False for a GPU and for an
// invalid number.
bool deviceMemoryIsHost(int device);

// Worker threads of the CPU device: 0 means every hardware thread this process may run on.
// TESEL_CPU_THREADS=N, a positive integer, gives N instead; a value that is not one is ignored
// here, and the programs refuse to start on it (cpuThreadsSettingProblem).
void setCpuThreads(int threads);
int cpuThreads();
// The processors this process may run on: those its affinity allows, and no more than its control
// group's CPU quota (cgroup v2 cpu.max, of its group and every group above it) gives, rounded up.
int hardwareThreads();
// The processors a cpu.max file's text ("QUOTA PERIOD" in microseconds) gives, rounded up; 0 when
// it sets no limit ("max ...") or is not such a text.
int processorsOfCpuMax(std::string_view text);
// The least that the group named in `groupsFile` (as /proc/self/cgroup) and the groups above it
// allow, their cpu.max files under `root` (as /sys/fs/cgroup); 0 when none sets a limit.
int processorsOfControlGroup(const std::string& groupsFile, const std::string& root);

// A value of TESEL_CPU_THREADS read: the threads it gives, or why it gives none.
struct CpuThreadsSetting {
    int threads = 0;      // > 0 when the value is taken
    std::string problem;  // else one line naming the variable (UTF-8)
};
CpuThreadsSetting parseCpuThreads(std::string_view value);
// Why this process's TESEL_CPU_THREADS cannot be taken; empty when it is not set or is taken.
std::string cpuThreadsSettingProblem();

}  // namespace tesel::gpu
