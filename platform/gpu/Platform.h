// The platform the runtime reports: the CPU device by default, or a described (simulated)
// platform, for tests and for starting the program as on another machine.
//
// TESEL_GPU_PLATFORM names a UTF-8 text file; `#` starts a comment. Lines:
//   driver 4000
//   device name="Simulated GPU" major=2 minor=0 multiprocessors=15 clock=1401000 timeout=1
//          mode=0 sharedmem=49152 threads=1024 memory=1073741824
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

struct DeviceDescription {
    std::string name;  // empty: "Dispositivo N"
    int major = 1;
    int minor = 0;
    int multiprocessors = 1;
    int clockKHz = 1000000;
    int timeout = 0;
    int computeMode = 0;
    size_t sharedMemPerBlock = 65536;
    int maxThreadsPerBlock = 1024;
    size_t memory = 0;  // 0: as much as the host has
    bool failProperties = false;  // every property query fails
    bool failScore = false;       // only the second property query fails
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

// Worker threads of the CPU device: 0 means every hardware thread this process may run on.
void setCpuThreads(int threads);
int cpuThreads();
int hardwareThreads();

}  // namespace tesel::gpu
