// The control side of the stand-in driver library: what it reports and what it records. Tests
// open the library themselves (the same file the runtime opens, so the same instance) and reach
// these functions by name.
#pragma once

#include <cstddef>

struct StubDevice {
    char name[64] = "Stub GeForce RTX 3060";
    int major = 8;
    int minor = 6;
    int multiprocessors = 28;
    int clockKHz = 1777000;
    int timeout = 1;
    int computeMode = 0;
    int sharedPerBlock = 48 * 1024;
    int sharedOptIn = 99 * 1024;
    int maxThreads = 1024;
    size_t memory = size_t{12} << 30;
    size_t pitchAlignment = 128;  // differs from the CPU device's, so a test can tell them apart
};

struct StubConfig {
    int initResult = 0;  // what cuInit answers
    int version = 13000;
    int countResult = 0;  // what cuDeviceGetCount answers
    int deviceCount = 1;
    StubDevice devices[3];
    int failAttribute = -1;  // cuDeviceGetAttribute of this attribute fails
    int allocResult = 0;     // when non-zero, what every allocation answers
    int launchResult = 0;    // when non-zero, what cuLaunchKernel answers
    int syncResult = 0;      // what the next cuCtxSynchronize answers, once
    int functionMaxThreads = 1024;
    int functionStaticShared = 0;
};

struct StubCounters {
    int init = 0;
    int contextsRetained = 0;
    int moduleLoads = 0;
    size_t loadedImageBytes = 0;  // size of the last fat binary loaded, from its header
    int allocations = 0;
    int liveAllocations = 0;
    int frees = 0;
    int linearCopies = 0;
    int copies2D = 0;
    int memsets = 0;
    int launches = 0;
    int syncs = 0;
    int sharedLimitRaises = 0;
    int lastSharedLimit = 0;
    int callsWithoutContext = 0;  // memory or launch calls made with no context current
};

struct StubLaunch {
    char function[128];
    unsigned grid[3];
    unsigned block[3];
    unsigned sharedBytes;
    int paramCount;         // pointers up to the list's closing null
    long paramOffsets[32];  // each pointer's distance from the first
    // The bytes from the first pointer on, up to 24 past the last one (the runtime's pointers
    // all point into one argument block, far larger than this).
    unsigned char params[160];
    bool emulated;  // the stub knew the kernel and ran it on its memory
};

extern "C" {
using StubConfigureFn = void (*)(const StubConfig*);  // also clears counters and launches
using StubCountersFn = const StubCounters* (*)();
using StubLaunchCountFn = int (*)();
using StubLaunchAtFn = const StubLaunch* (*)(int);
}

inline constexpr const char* kStubConfigure = "teselStubConfigure";
inline constexpr const char* kStubCounters = "teselStubCounters";
inline constexpr const char* kStubLaunchCount = "teselStubLaunchCount";
inline constexpr const char* kStubLaunchAt = "teselStubLaunchAt";
