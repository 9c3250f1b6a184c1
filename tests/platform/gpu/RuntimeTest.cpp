// The runtime API on the CPU device and on simulated platforms: memory, errors, devices, launches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "SampleKernels.cuh"
#include "platform/gpu/CpuKernel.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"

using namespace tesel::gpu;

namespace {

// Every test starts from the CPU platform, the natural thread order and the thread setting 0, and
// must leave no unread error. A test that provokes an error therefore has to read it with
// cudaGetLastError, even where it has already checked the returned code.
class Runtime : public ::testing::Test {
  protected:
    // These settings are global to the runtime, so they are put in place before each test too, and
    // not only restored after the fixture's own ones.
    void SetUp() override {
        usePlatform(cpuPlatform());
        setThreadOrder(ThreadOrder::Natural);
        setCpuThreads(0);
    }
    // Runs after the test's local variables are gone, so an error from a DeviceBuffer's cudaFree
    // is also caught here. The error is read before anything is reset.
    void TearDown() override {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a test left an error behind";
        usePlatform(cpuPlatform());
        setThreadOrder(ThreadOrder::Natural);
        setCpuThreads(0);
    }
};

// A device buffer that is released at the end of the test.
template <class T>
struct DeviceBuffer {
    // Null until the allocation succeeds; cudaFree accepts null, so the destructor needs no check.
    T* p = nullptr;
    explicit DeviceBuffer(size_t count) {
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor. After a failure the test goes on with a null pointer.
        EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&p), count * sizeof(T)), cudaSuccess);
    }
    ~DeviceBuffer() { cudaFree(p); }
    // A copy would hold the same pointer and free it a second time.
    DeviceBuffer(const DeviceBuffer&) = delete;
};

// A platform with the default driver version and this many default devices. Zero gives a driver
// without devices, which is a different state from having no driver; tests change single fields
// before they pass it to usePlatform.
PlatformDescription simulated(int devices) {
    PlatformDescription p;
    p.devices.resize(devices);
    return p;
}

// --- memory --------------------------------------------------------------------------------

TEST_F(Runtime, ZeroByteAllocationAndNullFreeSucceed) {
    // Starts as a pointer that is neither null nor allocated. A zero-byte request that reported
    // success without writing the pointer would leave this value to the cudaFree below.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

// The code is returned and also kept as the last error, so it is read here as well; otherwise
// TearDown would report it.
TEST_F(Runtime, FreeingWhatWasNeverAllocatedIsAnError) {
    int local = 0;
    EXPECT_EQ(cudaFree(&local), cudaErrorInvalidDevicePointer);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevicePointer);
}

// The widths lie on both sides of the 512-byte step: 511 and 512 fit into a pitch of 512, 513
// needs at least 1024, and 4000 at least 4096. The start address must be aligned too, or the rows
// would not be.
TEST_F(Runtime, PitchIsAlignedAndHoldsTheRow) {
    for (size_t width : {size_t{1}, size_t{21}, size_t{511}, size_t{512}, size_t{513}, size_t{4000},
                         size_t{8000}}) {
        void* p = nullptr;
        size_t pitch = 0;
        ASSERT_EQ(cudaMallocPitch(&p, &pitch, width, 3), cudaSuccess) << width;
        EXPECT_GE(pitch, width);
        EXPECT_EQ(pitch % 512, 0u) << width;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 512, 0u);
        EXPECT_EQ(cudaFree(p), cudaSuccess);
    }
}

// The bytes travel from the host to block a, on to block b and back to the host, through three
// different row layouts. Shapes of one byte, one row and widths around 512 catch mistakes in
// stepping from row to row.
TEST_F(Runtime, PitchedCopiesRoundTripEveryShape) {
    struct Shape {
        size_t w, h;
    };
    for (Shape s : {Shape{1, 1}, Shape{3, 7}, Shape{21, 5}, Shape{511, 3}, Shape{513, 2},
                    Shape{1000, 13}, Shape{2048, 1}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        std::vector<unsigned char> host(s.w * s.h);
        // 31 is odd, so any 256 bytes in a row are all different, and a row copied from the wrong
        // offset is noticed. The first values are 7, 38 and 69.
        for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<unsigned char>(i * 31 + 7);
        void *a = nullptr, *b = nullptr;
        size_t pa = 0, pb = 0;
        ASSERT_EQ(cudaMallocPitch(&a, &pa, s.w, s.h), cudaSuccess);
        ASSERT_EQ(cudaMallocPitch(&b, &pb, s.w, s.h), cudaSuccess);
        ASSERT_EQ(cudaMemcpy2D(a, pa, host.data(), s.w, s.w, s.h, cudaMemcpyHostToDevice),
                  cudaSuccess);
        ASSERT_EQ(cudaMemcpy2D(b, pb, a, pa, s.w, s.h, cudaMemcpyDeviceToDevice), cudaSuccess);
        // Back into a host buffer with a wider pitch: the bytes past each row stay untouched.
        const size_t hp = s.w + 3;
        // For a width of 3 the host pitch is 6, so bytes 3 to 5 of each row must still hold 0xEE
        // afterwards. A copy that moved whole pitches instead of widths would overwrite them.
        std::vector<unsigned char> back(hp * s.h, 0xEE);
        ASSERT_EQ(cudaMemcpy2D(back.data(), hp, b, pb, s.w, s.h, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        for (size_t y = 0; y < s.h; ++y) {
            // The two buffers have different pitches, hp and s.w, so they are compared row by row
            // and not as one range.
            ASSERT_EQ(std::memcmp(back.data() + y * hp, host.data() + y * s.w, s.w), 0) << y;
            for (size_t x = s.w; x < hp; ++x) ASSERT_EQ(back[y * hp + x], 0xEE);
        }
        cudaFree(a);
        cudaFree(b);
    }
}

TEST_F(Runtime, LargeCopiesSpreadOverThreadsGiveTheSameBytes) {
    // About 6 MB. The width is no multiple of 512, so device rows have padding and the source and
    // destination offsets drift apart with each row.
    const size_t w = 3001, h = 2000;  // above the size at which copies use every thread
    std::vector<unsigned char> host(w * h), back(w * h);
    // The index alone would repeat every 256 bytes and hide a swapped stretch. Mixing in the
    // higher bits changes the pattern every 512 bytes: position 0 holds 0 and position 512 holds
    // 1.
    for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<unsigned char>(i ^ (i >> 9));
    void* d = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&d, &pitch, w, h), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2D(d, pitch, host.data(), w, w, h, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2D(back.data(), w, d, pitch, w, h, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(host, back);
    cudaFree(d);
}

// Both sides are filled with known bytes, 0x11 on the device and 0x22 on the host. After all the
// refusals both must be unchanged, so a copy that wrote a few rows before noticing the problem
// would be found.
TEST_F(Runtime, BadCopiesAreRefusedAndWriteNothing) {
    void* d = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&d, &pitch, 100, 4), cudaSuccess);
    ASSERT_EQ(cudaMemset2D(d, pitch, 0x11, 100, 4), cudaSuccess);
    // Twice the size of the device block, so the host side is large enough in each case and the
    // refusal has to come from the argument named in the case.
    std::vector<unsigned char> host(pitch * 8, 0x22);
    struct Case {
        const char* what;
        void* dst;
        size_t dpitch;
        const void* src;
        size_t spitch, width, height;
        cudaMemcpyKind kind;
        cudaError_t expected;
    };
    unsigned char* dev = static_cast<unsigned char*>(d);
    // Each case breaks one rule and leaves the rest valid. The one that starts inside the block
    // begins 50 bytes before its end and asks for 100, so checking the start address alone would
    // not be enough. The bad-pitch cases have a code of their own, distinct from that for a bad
    // range.
    const Case cases[] = {
        {"row wider than the destination pitch", d, 50, host.data(), 100, 100, 4,
         cudaMemcpyHostToDevice, cudaErrorInvalidPitchValue},
        {"row wider than the source pitch", d, pitch, host.data(), 99, 100, 4,
         cudaMemcpyHostToDevice, cudaErrorInvalidPitchValue},
        {"more rows than the block holds", d, pitch, host.data(), 100, 100, 5,
         cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"starts inside, runs past the end", dev + pitch * 4 - 50, pitch, host.data(), 100, 100, 1,
         cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"device side that is host memory", host.data(), pitch, d, pitch, 100, 4,
         cudaMemcpyDeviceToDevice, cudaErrorInvalidValue},
        {"no such direction", d, pitch, host.data(), 100, 100, 4, static_cast<cudaMemcpyKind>(7),
         cudaErrorInvalidMemcpyDirection},
        {"null source", d, pitch, nullptr, 100, 100, 4, cudaMemcpyHostToDevice,
         cudaErrorInvalidValue},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cudaMemcpy2D(c.dst, c.dpitch, c.src, c.spitch, c.width, c.height, c.kind),
                  c.expected)
            << c.what;
        // Reading also clears the error, so each case starts without one.
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.what;
    }
    std::vector<unsigned char> back(100 * 4);
    ASSERT_EQ(cudaMemcpy2D(back.data(), 100, d, pitch, 100, 4, cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](unsigned char v) { return v == 0x11; }));
    EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](unsigned char v) { return v == 0x22; }));
    cudaFree(d);
}

// The full pitch is filled with 0xFF first, which makes the padding visible, and then 30 bytes of
// each row are cleared. The plain copy reads the block with its padding, so a clear that ran past
// the width would show as zeros from column 30 on.
TEST_F(Runtime, Memset2DClearsTheRowsOnly) {
    void* d = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&d, &pitch, 30, 6), cudaSuccess);
    ASSERT_EQ(cudaMemset2D(d, pitch, 0xFF, pitch, 6), cudaSuccess);
    ASSERT_EQ(cudaMemset2D(d, pitch, 0, 30, 6), cudaSuccess);
    std::vector<unsigned char> back(pitch * 6);
    ASSERT_EQ(cudaMemcpy(back.data(), d, back.size(), cudaMemcpyDeviceToHost), cudaSuccess);
    for (size_t y = 0; y < 6; ++y)
        for (size_t x = 0; x < pitch; ++x) ASSERT_EQ(back[y * pitch + x], x < 30 ? 0 : 0xFF);
    // Seven rows where six were allocated.
    EXPECT_EQ(cudaMemset2D(d, pitch, 0, 30, 7), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    cudaFree(d);
}

// The 1 MB limit is set for device 0 alone. A request for 2 MB must fail and leave a null pointer,
// not a partial block.
TEST_F(Runtime, DeviceMemoryIsLimitedAndAccountedPerDevice) {
    PlatformDescription p = simulated(2);
    p.devices[0].memory = 1 << 20;
    usePlatform(p);
    void* big = nullptr;
    EXPECT_EQ(cudaMalloc(&big, 2 << 20), cudaErrorMemoryAllocation);
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    void* a = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 1000), cudaSuccess);
    // At least 1000 rather than exactly that, since an allocator may round the size up.
    EXPECT_GE(deviceBytesInUse(0), 1000u);
    // Released while another device is current: no error, and the first device's memory returns.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // The block is credited to the device it came from, not to the one that is current at the time
    // of the free.
    EXPECT_EQ(deviceBytesInUse(0), 0u);
}

// --- errors --------------------------------------------------------------------------------

TEST_F(Runtime, LastErrorIsStickyUntilRead) {
    EXPECT_EQ(cudaSetDevice(99), cudaErrorInvalidDevice);
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 16), cudaSuccess);  // a success does not clear it
    // Peeking returns the error and leaves it in place; the cudaGetLastError that follows returns
    // it once more and clears it, so the last call finds success.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaFree(p);
}

// Callers show these texts to users, so each code needs one that tells it apart from the others
// and from the fallback for unknown numbers.
TEST_F(Runtime, EveryErrorHasItsOwnText) {
    const cudaError_t codes[] = {cudaErrorMissingConfiguration,
                                 cudaErrorMemoryAllocation,
                                 cudaErrorInitializationError,
                                 cudaErrorLaunchFailure,
                                 cudaErrorLaunchOutOfResources,
                                 cudaErrorInvalidDeviceFunction,
                                 cudaErrorInvalidConfiguration,
                                 cudaErrorInvalidDevice,
                                 cudaErrorInvalidValue,
                                 cudaErrorInvalidPitchValue,
                                 cudaErrorInvalidDevicePointer,
                                 cudaErrorInvalidMemcpyDirection,
                                 cudaErrorUnknown,
                                 cudaErrorInsufficientDriver,
                                 cudaErrorSetOnActiveProcess,
                                 cudaErrorNoDevice};
    std::vector<std::string> texts;
    for (cudaError_t c : codes) {
        std::string t = cudaGetErrorString(c);
        EXPECT_FALSE(t.empty());
        // 9999 is no known code and yields the fallback text. A listed code that gives the same
        // text has been forgotten in cudaGetErrorString.
        EXPECT_NE(t, cudaGetErrorString(static_cast<cudaError_t>(9999))) << c;
        texts.push_back(t);
    }
    // Sorting puts equal texts next to each other, so finding no equal neighbours means that all
    // of them differ.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
    EXPECT_STREQ(cudaGetErrorString(cudaSuccess), "no error");
}

// --- devices -------------------------------------------------------------------------------

TEST_F(Runtime, TheCpuDeviceQualifiesAndSaysWhatItIs) {
    // The version is the same 4000 that a description gets by default, and the CPU platform has
    // exactly one device.
    int driver = 0, count = 0;
    ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(driver, 4000);
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 1);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    const std::string name = p.name;
    EXPECT_EQ(name.rfind("CPU", 0), 0u) << name;
    const std::string threads = std::to_string(cpuThreads());
    // The name states the number of threads in Spanish, with a singular form for one: (1 hilo) but
    // (8 hilos). The expected text is built from cpuThreads(), so the test does not depend on the
    // machine.
    EXPECT_NE(name.find("(" + threads + (cpuThreads() == 1 ? " hilo)" : " hilos)")),
              std::string::npos)
        << name;
    EXPECT_EQ(p.major, 1);
    EXPECT_EQ(p.minor, 0);
    // Each CPU thread counts as one multiprocessor.
    EXPECT_EQ(p.multiProcessorCount, cpuThreads());
    EXPECT_GT(p.clockRate, 0);
    EXPECT_EQ(p.computeMode, 0);
    EXPECT_EQ(p.kernelExecTimeoutEnabled, 0);
    EXPECT_EQ(p.sharedMemPerBlock, kCpuSharedMemPerBlock);
    EXPECT_EQ(p.maxThreadsPerBlock, 1024);
    // More than 64 MB, as 1 << 26 is 67108864 bytes.
    EXPECT_GT(p.totalGlobalMem, size_t{1} << 26);
}

// Before any cudaSetDevice the current device is the first of the valid list, or device 0 if no
// list was given. An explicit choice then takes precedence.
TEST_F(Runtime, CurrentDeviceFollowsTheValidListUntilOneIsSet) {
    usePlatform(simulated(3));
    int d = -1;
    ASSERT_EQ(cudaGetDevice(&d), cudaSuccess);
    EXPECT_EQ(d, 0);
    // With three devices the numbers run from 0 to 2, so 1 is fine and 3 is not. A single bad
    // entry is enough for the list to be refused.
    int bad[] = {1, 3};
    EXPECT_EQ(cudaSetValidDevices(bad, 2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    // Order matters: 2 comes first and becomes the current device although 1 has the lower number.
    int ranked[] = {2, 1};
    ASSERT_EQ(cudaSetValidDevices(ranked, 2), cudaSuccess);
    ASSERT_EQ(cudaGetDevice(&d), cudaSuccess);
    EXPECT_EQ(d, 2);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaGetDevice(&d), cudaSuccess);
    EXPECT_EQ(d, 1);
    // The refused numbers lie just below, just above and far beyond the range. The check after the
    // loop shows that a failed choice leaves the earlier one, device 1, in force.
    for (int invalid : {-1, 3, 100}) {
        EXPECT_EQ(cudaSetDevice(invalid), cudaErrorInvalidDevice);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    }
    ASSERT_EQ(cudaGetDevice(&d), cudaSuccess);
    EXPECT_EQ(d, 1);
}

TEST_F(Runtime, EachThreadHasItsOwnCurrentDevice) {
    usePlatform(simulated(3));
    int ranked[] = {2, 1};
    ASSERT_EQ(cudaSetValidDevices(ranked, 2), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // The worker only records what it saw, and the checks are made on the main thread. The -1
    // values mean that a call which wrote nothing cannot pass for a result.
    int seenByWorker = -1, workerAfter = -1, workerPlane = -1;
    std::thread worker([&] {
        // A new thread starts on the first valid device, whatever the others chose.
        cudaGetDevice(&seenByWorker);
        // Device 0 is not in the valid list and can still be chosen: the list decides where a
        // thread starts, not what it may select.
        cudaSetDevice(0);
        cudaGetDevice(&workerAfter);
        void* p = nullptr;
        if (cudaMalloc(&p, 64) == cudaSuccess) workerPlane = 0;
        cudaFree(p);
    });
    // The variables are shared by reference without a lock, so they may be read only after the
    // join.
    worker.join();
    EXPECT_EQ(seenByWorker, 2);
    EXPECT_EQ(workerAfter, 0);
    EXPECT_EQ(workerPlane, 0);
    int d = -1;
    ASSERT_EQ(cudaGetDevice(&d), cudaSuccess);
    EXPECT_EQ(d, 1);  // the worker's choice did not move this thread
    // A new platform forgets every thread's choice.
    usePlatform(simulated(3));
    ASSERT_EQ(cudaGetDevice(&d), cudaSuccess);
    // Device 0 instead of 2 shows that the valid list set earlier was dropped along with this
    // thread's choice.
    EXPECT_EQ(d, 0);
}

TEST_F(Runtime, PlatformsWithoutDevicesOrDriver) {
    // A driver without devices: counting them works and gives 0, but an allocation has no device
    // to go to.
    usePlatform(simulated(0));
    int count = -1;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 0);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorNoDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);

    // Two devices are described, but version 0 means there is no driver. Asking for the version
    // still succeeds, which lets a program tell this state from others, while the device count
    // fails with its own error.
    PlatformDescription none = simulated(2);
    none.driverVersion = 0;
    usePlatform(none);
    int driver = -1;
    EXPECT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(driver, 0);
    EXPECT_NE(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInsufficientDriver);
}

// The two flags fail differently. failProperties refuses every query of its device in the loop;
// failScore lets the first through, refuses the second and lets the third through. Device 0
// answers each time, so the failures stay with their own device.
TEST_F(Runtime, SimulatedQueryFailures) {
    PlatformDescription p = simulated(3);
    p.devices[1].failProperties = true;
    p.devices[2].failScore = true;
    usePlatform(p);
    cudaDeviceProp prop{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
        EXPECT_NE(cudaGetDeviceProperties(&prop, 1), cudaSuccess);
    }
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 2), cudaSuccess);
    EXPECT_NE(cudaGetDeviceProperties(&prop, 2), cudaSuccess);  // only the second query
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 2), cudaSuccess);
    EXPECT_STREQ(prop.name, "Dispositivo 2");
    // A single read is enough for all the failures above, since the last error is one value and
    // not a queue.
    EXPECT_NE(cudaGetLastError(), cudaSuccess);

    // Here the count query itself fails although a driver and a device are present.
    p = simulated(1);
    p.failDeviceCount = true;
    usePlatform(p);
    int count = 0;
    EXPECT_NE(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_NE(cudaGetLastError(), cudaSuccess);
}

// --- launches ------------------------------------------------------------------------------

// Pushes (in, out) at offsets 0 and 8 and launches `entry`.
cudaError_t launchInOut(const void* entry, dim3 grid, dim3 block, size_t shared, const void* in,
                        void* out) {
    // cudaSuccess is zero, so any error counts as true and ends the sequence; after a refused
    // configuration nothing is pushed or launched. The addresses of in and out are passed, because
    // the argument is the pointer itself, 8 bytes long, and not the data it points to.
    if (cudaError_t e = cudaConfigureCall(grid, block, shared, nullptr)) return e;
    if (cudaError_t e = cudaSetupArgument(&in, sizeof in, 0)) return e;
    if (cudaError_t e = cudaSetupArgument(&out, sizeof out, 8)) return e;
    return cudaLaunch(entry);
}

template <class F>
const void* entry(F* f) {
    // A kernel is launched by the address of its host function, passed as an untyped pointer.
    // Taking any function type here saves each call its own cast.
    return reinterpret_cast<const void*>(f);
}

// The output is filled with a known pattern before the refusals and compared after them, so a
// kernel that ran in spite of an error would leave its mark.
TEST_F(Runtime, RefusedConfigurationsRunNothing) {
    DeviceBuffer<int> in(400), out(400);
    ASSERT_EQ(cudaMemset(out.p, 0x7F, 400 * sizeof(int)), cudaSuccess);
    struct Case {
        const char* what;
        dim3 grid, block;
        size_t shared;
        cudaError_t expected;
    };
    // 41 x 25 is 1025 threads, one above the limit of 1024, and the last case asks for one byte of
    // shared memory too many. Too much shared memory counts as lack of resources, the other four
    // as a bad shape.
    const Case cases[] = {
        {"empty grid in x", dim3(0, 1), dim3(20, 20), 0, cudaErrorInvalidConfiguration},
        {"empty grid in y", dim3(3, 0), dim3(20, 20), 0, cudaErrorInvalidConfiguration},
        {"empty block", dim3(1), dim3(0, 20), 0, cudaErrorInvalidConfiguration},
        {"more threads than a block may have", dim3(1), dim3(41, 25), 0,
         cudaErrorInvalidConfiguration},
        {"more shared memory than a block may have", dim3(1), dim3(20, 20),
         kCpuSharedMemPerBlock + 1, cudaErrorLaunchOutOfResources},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launchInOut(entry(&samplePerThread), c.grid, c.block, c.shared, in.p, out.p),
                  c.expected)
            << c.what;
        // The launch helper stopped at cudaConfigureCall, so this is that call's error. It is
        // cleared here, before the next calls produce a different one.
        EXPECT_EQ(cudaGetLastError(), c.expected) << c.what;
        // The refused configuration is not pending: arguments and launch have nothing to go to.
        int dummy = 0;
        EXPECT_EQ(cudaSetupArgument(&dummy, sizeof dummy, 0), cudaErrorMissingConfiguration);
        EXPECT_EQ(cudaLaunch(entry(&samplePerThread)), cudaErrorMissingConfiguration);
        EXPECT_EQ(cudaGetLastError(), cudaErrorMissingConfiguration);
    }
    std::vector<int> back(400);
    ASSERT_EQ(cudaMemcpy(back.data(), out.p, 400 * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    // cudaMemset works on bytes, so four bytes of 0x7F make each untouched int 0x7F7F7F7F.
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](int v) { return v == 0x7F7F7F7F; }));
}

TEST_F(Runtime, LaunchesAreCheckedAgainstTheCurrentDevice) {
    PlatformDescription p = simulated(2);
    // Only device 1 gets the tighter limits. Device 0 keeps the defaults and later accepts the
    // very launch that device 1 refuses.
    p.devices[1].maxThreadsPerBlock = 256;
    p.devices[1].sharedMemPerBlock = 1024;
    usePlatform(p);
    // Allocated while device 0 is current, and device 0 is current again when they are released.
    // The launches on device 1 are refused before any kernel could use these buffers.
    DeviceBuffer<int> in(400), out(400);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // 20 x 20 is 400 threads, above this device's 256. The next launch uses 16 x 16, which is
    // exactly 256, so its refusal can come from the shared memory alone.
    EXPECT_EQ(launchInOut(entry(&samplePerThread), dim3(1), dim3(20, 20), 0, in.p, out.p),
              cudaErrorInvalidConfiguration);
    // The kernel's own shared struct (2 KB) does not fit into this device's 1 KB.
    EXPECT_EQ(launchInOut(entry(&sampleTreeSum), dim3(1), dim3(16, 16), 0, in.p, out.p),
              cudaErrorLaunchOutOfResources);
    // Two launches failed and neither error was read in between. The later code is the one
    // reported, so a new failure replaces an unread older one.
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(launchInOut(entry(&samplePerThread), dim3(1), dim3(20, 20), 0, in.p, out.p),
              cudaSuccess);
}

TEST_F(Runtime, UnknownEntriesAndMissingArgumentsAreRefused) {
    DeviceBuffer<int> in(400), out(400);
    int notAKernel = 0;
    // The address of an int belongs to no registered kernel. Configuration and arguments are
    // accepted first; the entry is looked up at the launch.
    EXPECT_EQ(launchInOut(&notAKernel, dim3(1), dim3(20, 20), 0, in.p, out.p),
              cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
    ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(20, 20), 0, nullptr), cudaSuccess);
    const int* p = in.p;
    ASSERT_EQ(cudaSetupArgument(&p, sizeof p, 0), cudaSuccess);  // `out` never pushed
    // The kernel takes two pointers and only the one at offset 0 was given. The launch is refused
    // instead of running with an undefined output pointer.
    EXPECT_EQ(cudaLaunch(entry(&samplePerThread)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(20, 20), 0, nullptr), cudaSuccess);
    // This bad offset is refused when the argument is pushed, without waiting for a launch.
    EXPECT_EQ(cudaSetupArgument(&p, sizeof p, 4093), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(Runtime, ArgumentsReachTheKernelAtTheirOffsets) {
    using Layout = ParamLayout<char, double, sample::Pair, short, float3, sample::ArgsEcho*>;
    // Each offset is the end of the previous argument rounded up to the next one's alignment. The
    // char ends at 1, so the double goes to 8; the pair takes 16 to 23 and the short 24 and 25;
    // float3 needs a multiple of 4 and goes to 28; it ends at 40, which already suits the pointer.
    // With its 8 bytes the total is 48. A wrong layout fails at compile time.
    constexpr std::array<size_t, 6> expected{0, 8, 16, 24, 28, 40};
    static_assert(Layout::offsets == expected);
    static_assert(Layout::bytes == 48);

    DeviceBuffer<sample::ArgsEcho> out(1);
    // Negative, large and fractional values, all different, so that a swapped, shortened or
    // shifted argument cannot give the expected result by chance.
    const char c = 'q';
    const double d = -1234.5;
    const sample::Pair pr{-7, 123456789};
    const short s = -32000;
    const float3 f{1.5f, -2.25f, 3e10f};
    // A named variable is needed because cudaSetupArgument takes the address of the argument, here
    // that of the device pointer.
    sample::ArgsEcho* o = out.p;
    ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(1), 0, nullptr), cudaSuccess);
    // Pushed out of order: only the offsets count.
    ASSERT_EQ(cudaSetupArgument(&o, 8, 40), cudaSuccess);
    // Size first, then offset: the float3 takes 12 bytes at 28, directly in front of the pointer
    // at 40.
    ASSERT_EQ(cudaSetupArgument(&f, 12, 28), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&c, 1, 0), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&s, 2, 24), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&d, 8, 8), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&pr, 8, 16), cudaSuccess);
    ASSERT_EQ(cudaLaunch(entry(&sampleArgs)), cudaSuccess);
    sample::ArgsEcho back{};
    ASSERT_EQ(cudaMemcpy(&back, out.p, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back.c, c);
    EXPECT_EQ(back.d, d);
    EXPECT_EQ(back.p.a, pr.a);
    EXPECT_EQ(back.p.b, pr.b);
    EXPECT_EQ(back.s, s);
    // Exact comparison is right for these floats: they are passed on as bytes, without arithmetic
    // that could round them.
    EXPECT_EQ(back.f.x, f.x);
    EXPECT_EQ(back.f.y, f.y);
    EXPECT_EQ(back.f.z, f.z);
}

// Calling the kernel's host function pushes its arguments and launches it with the pending
// configuration, so cudaConfigureCall must come right before it. The call returns nothing; an
// error would be found by TearDown.
TEST_F(Runtime, TheHostEntryLaunchesItselfAfterConfiguration) {
    const int n = 3 * 400;
    std::vector<int> host(n);
    // The input counts up from 5 and the kernel writes 2 * in + 1, so the first results are 11, 13
    // and 15. Three blocks of 400 threads cover the 1200 elements.
    std::iota(host.begin(), host.end(), 5);
    DeviceBuffer<int> in(n), out(n);
    ASSERT_EQ(cudaMemcpy(in.p, host.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaConfigureCall(dim3(3), dim3(20, 20), 0, nullptr), cudaSuccess);
    samplePerThread(in.p, out.p);
    std::vector<int> back(n);
    ASSERT_EQ(cudaMemcpy(back.data(), out.p, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(back[i], 2 * host[i] + 1);
}

TEST_F(Runtime, RegistrationListsEntriesInOrder) {
    const std::vector<std::string> names = registeredKernels();
    namespace e = sample::entry;
    const std::vector<std::string> expected = {e::kTreeSum,     e::kBlockSum,  e::kShift,
                                               e::kBrokenShift, e::kPerThread, e::kDynamic,
                                               e::kWhere,       e::kArgs,      e::kAnyNegative};
    // Looks for the expected names as one unbroken run, so kernels registered before or after them
    // do not matter, while a missing, extra or reordered one within the run does.
    auto first = std::search(names.begin(), names.end(), expected.begin(), expected.end());
    EXPECT_NE(first, names.end());
}

// --- kernels with barriers, across thread orders and core counts ---------------------------

// Runs a two-pointer sample kernel over `blocks` blocks of 20 x 20 threads.
std::vector<int> runInOut(const void* kernel, const std::vector<int>& in, int blocks,
                          size_t outCount, size_t shared = 0) {
    // The function returns a value and so uses EXPECT: a failed step is reported and the caller
    // still gets a vector of outCount elements to compare.
    DeviceBuffer<int> din(in.size()), dout(outCount);
    EXPECT_EQ(cudaMemcpy(din.p, in.data(), in.size() * sizeof(int), cudaMemcpyHostToDevice),
              cudaSuccess);
    // dim3(blocks) makes a one-dimensional grid. The input needs 400 elements per block; the
    // output size depends on the kernel, one value per block or one per thread.
    EXPECT_EQ(launchInOut(kernel, dim3(blocks), dim3(20, 20), shared, din.p, dout.p), cudaSuccess);
    std::vector<int> out(outCount);
    EXPECT_EQ(cudaMemcpy(out.data(), dout.p, outCount * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    return out;
}

// The expected results are computed once with plain loops, and then each kernel has to reproduce
// them under three thread orders and two thread settings, six combinations in all. A kernel whose
// barriers are right cannot depend on either.
TEST_F(Runtime, KernelsWithBarriersMatchADirectComputation) {
    const int blocks = 37, n = blocks * 400;
    std::vector<int> in(n);
    // The values run from -300 to 699, and the largest product, 14799 * 7919, still fits in an
    // int.
    for (int i = 0; i < n; ++i) in[i] = (i * 7919) % 1000 - 300;
    // Without this no block would be free of negative values, and the sampleAnyNegative kernel
    // would never have to answer 0.
    for (int t = 0; t < 400; ++t) in[9 * 400 + t] = std::abs(in[9 * 400 + t]);  // no negative
    std::vector<int> sums(blocks), shifted(n), doubled(n), anyNegative(blocks);
    for (int b = 0; b < blocks; ++b) {
        for (int t = 0; t < 400; ++t) {
            sums[b] += in[b * 400 + t];
            // The shift wraps around within the block: thread 399 gets the value of thread 0 of
            // its own block, not of the next one.
            shifted[b * 400 + t] = in[b * 400 + (t + 1) % 400];
            doubled[b * 400 + t] = 2 * in[b * 400 + t] + 1;
            // A comparison gives 0 or 1, so the result stays 0 or 1 however many negatives there
            // are.
            anyNegative[b] |= in[b * 400 + t] < 0;
        }
    }
    for (ThreadOrder order : {ThreadOrder::Natural, ThreadOrder::Reverse, ThreadOrder::Shuffled}) {
        for (int threads : {1, 0}) {
            SCOPED_TRACE("order " + std::to_string(static_cast<int>(order)) + ", threads " +
                         std::to_string(threads));
            setThreadOrder(order);
            setCpuThreads(threads);
            // The first two kernels must agree on the same sums. Kernels that write one value per
            // block get blocks as the output size, the others n.
            EXPECT_EQ(runInOut(entry(&sampleTreeSum), in, blocks, blocks), sums);
            EXPECT_EQ(runInOut(entry(&sampleBlockSum), in, blocks, blocks), sums);
            EXPECT_EQ(runInOut(entry(&sampleShift), in, blocks, n), shifted);
            EXPECT_EQ(runInOut(entry(&samplePerThread), in, blocks, n), doubled);
            EXPECT_EQ(runInOut(entry(&sampleAnyNegative), in, blocks, blocks), anyNegative);
        }
    }
}

TEST_F(Runtime, AMissingBarrierShowsUnderAnotherThreadOrder) {
    const int blocks = 4, n = blocks * 400;
    // Each run has values of its own, so what an earlier run left in a worker's shared memory
    // can never pass for this run's result.
    auto run = [&](ThreadOrder order, int first) {
        std::vector<int> in(n), expected(n);
        for (int i = 0; i < n; ++i) in[i] = first + i;
        // Each thread expects its left neighbour's input, and thread 0, which has none, its own: t
        // = 5 takes in[4], t = 0 takes in[0].
        for (int b = 0; b < blocks; ++b)
            for (int t = 0; t < 400; ++t) expected[b * 400 + t] = in[b * 400 + std::max(t - 1, 0)];
        setThreadOrder(order);
        return runInOut(entry(&sampleBrokenShift), in, blocks, n) == expected;
    };
#if TESEL_BLOCK_CHECKS
    // Checked builds see the race itself, whatever the order.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The run dies in a child process, so neither the chosen order nor the failure touches this
    // one.
    for (ThreadOrder order : {ThreadOrder::Natural, ThreadOrder::Reverse, ThreadOrder::Shuffled})
        EXPECT_DEATH(run(order, 1000),
                     "shared memory (race|read before it is written) in sampleBrokenShift");
#else
    // The natural order hides the missing barrier and the other two reveal it. Each run covers
    // 1600 values, 1000 to 2599, 100000 to 101599 and 200000 to 201599, and these ranges do not
    // overlap.
    EXPECT_TRUE(run(ThreadOrder::Natural, 1000));
    EXPECT_FALSE(run(ThreadOrder::Reverse, 100000));
    EXPECT_FALSE(run(ThreadOrder::Shuffled, 200000));
#endif
}

TEST_F(Runtime, DynamicSharedMemoryUpToTheDeviceLimit) {
    // Up to all the CPU device grants a block, which is far more than a GPU's.
    const int largest = static_cast<int>(kCpuSharedMemPerBlock / sizeof(int));
    struct Case {
        int count, blocks;
    };
    // 399 and 400 lie on either side of the block's 400 threads, 1 leaves nearly every thread
    // without an element, and larger counts give a thread several. The largest size runs with two
    // blocks instead of five, which keeps the output buffer smaller.
    for (Case c : {Case{1, 5}, Case{399, 5}, Case{400, 5}, Case{4000, 5}, Case{16384, 5},
                   Case{largest, 2}}) {
        SCOPED_TRACE(c.count);
        // The cast comes before the multiplication, so the product is computed as size_t and
        // cannot overflow an int.
        const size_t n = static_cast<size_t>(c.blocks) * c.count;
        DeviceBuffer<int> out(n);
        ASSERT_EQ(cudaConfigureCall(dim3(c.blocks), dim3(20, 20), c.count * sizeof(int), nullptr),
                  cudaSuccess);
        sampleDynamic(out.p, c.count);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<int> back(n), expected(n);
        ASSERT_EQ(cudaMemcpy(back.data(), out.p, n * sizeof(int), cudaMemcpyDeviceToHost),
                  cudaSuccess);
        // Each block writes its elements in reverse, as 3 * index + 1. With a count of 400 the
        // first value is 3 * 399 + 1 = 1198 and the last is 1.
        for (size_t i = 0; i < n; ++i)
            expected[i] = 3 * (c.count - 1 - static_cast<int>(i % c.count)) + 1;
        // Compared as a single truth value, so a failure does not print the two long vectors.
        EXPECT_TRUE(back == expected);
    }
    // One int more than the CPU device grants. The refusal comes from cudaConfigureCall, before a
    // kernel is involved.
    EXPECT_EQ(cudaConfigureCall(dim3(1), dim3(20, 20), kCpuSharedMemPerBlock + 4, nullptr),
              cudaErrorLaunchOutOfResources);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources);
}

TEST_F(Runtime, EveryThreadOfEveryBlockRunsOnceAndKnowsWhereItIs) {
    // Three different grid sizes and block sizes, so that mixing up two axes changes the result. 5
    // x 3 x 2 gives 30 blocks and 4 x 3 x 2 gives 24 threads, 720 slots in all.
    const dim3 grid(5, 3, 2), block(4, 3, 2);
    const int threads = 24, blocks = 30;
    for (int cores : {1, 0}) {
        setCpuThreads(cores);
        DeviceBuffer<unsigned> out(blocks * threads);
        // A slot no thread writes keeps 0xFFFFFFFF, which cannot be a valid position, since the
        // block's x never goes beyond 4.
        ASSERT_EQ(cudaMemset(out.p, 0xFF, blocks * threads * sizeof(unsigned)), cudaSuccess);
        ASSERT_EQ(cudaConfigureCall(grid, block, 0, nullptr), cudaSuccess);
        sampleWhere(out.p);
        std::vector<unsigned> back(blocks * threads);
        ASSERT_EQ(
            cudaMemcpy(back.data(), out.p, back.size() * sizeof(unsigned), cudaMemcpyDeviceToHost),
            cudaSuccess);
        for (unsigned bz = 0; bz < 2; ++bz)
            for (unsigned by = 0; by < 3; ++by)
                for (unsigned bx = 0; bx < 5; ++bx)
                    for (unsigned tz = 0; tz < 2; ++tz)
                        for (unsigned ty = 0; ty < 3; ++ty)
                            for (unsigned tx = 0; tx < 4; ++tx) {
                                // x runs fastest, then y, then z. The last block is (1 * 3 + 2) *
                                // 5 + 4 = 29 and the last thread (1 * 3 + 2) * 4 + 3 = 23, so the
                                // slots are numbered without gaps.
                                const unsigned b = (bz * 3 + by) * 5 + bx;
                                const unsigned t = (tz * 3 + ty) * 4 + tx;
                                // The position is packed into one value: the block's x, y and z
                                // take 8 bits each, the thread's x the next 4, and its y and z
                                // together the top 4. That last part is at most 2 + 1 * 3 = 5 and
                                // fits. The shifts bind tighter than the | between them.
                                ASSERT_EQ(back[b * threads + t],
                                          bx | by << 8 | bz << 16 | tx << 24 | (ty + tz * 3) << 28);
                            }
    }
}

}  // namespace

// TESEL_CPU_THREADS: a positive integer in decimal digits is the threads, as it always was; any
// other value gives none and a reason that names the variable.
TEST(CpuThreadsSetting, OnlyAPositiveIntegerIsTaken) {
    // 2147483647 is the largest 32-bit int and still taken, while one more is refused instead of
    // wrapping around. 007 is read as decimal, not octal. A sign, a trailing space, a fraction and
    // a hex prefix are refused, so the value may hold nothing but digits.
    const struct {
        const char* valor;
        int hilos;
    } casos[] = {{"1", 1},   {"8", 8},    {"007", 7}, {"2147483647", 2147483647},
                 {"0", 0},   {"-1", 0},   {"+4", 0},  {"4 ", 0},
                 {"4.0", 0}, {"0x10", 0}, {"", 0},    {"2147483648", 0}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor);
        const CpuThreadsSetting s = parseCpuThreads(c.valor);
        EXPECT_EQ(s.threads, c.hilos);
        // Exactly one of the two is set: a thread count without a problem, or a problem with the
        // count at 0. Zero can serve as the mark for none because it is itself refused as a
        // setting.
        EXPECT_EQ(s.problem.empty(), c.hilos > 0) << s.problem;
        if (c.hilos == 0) {
            // The reason has to begin with the variable's name and the opening quote of its value,
            // so a user can see which setting was turned down.
            EXPECT_EQ(s.problem.rfind("TESEL_CPU_THREADS=\"", 0), 0u) << s.problem;
        }
    }
}
