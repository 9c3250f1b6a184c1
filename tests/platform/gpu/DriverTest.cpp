// GPUs through the vendor's driver library, tested through the real loading path with a
// stand-in library: what is listed, the properties, memory and copies, and launches with their
// parameter pointers. Also that without a usable library nothing changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "SampleKernels.cuh"
#include "StubDriver.h"
#include "engine/kernels/Kernels.h"
#include "platform/gpu/CpuKernel.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"
#include "tests/support/Entorno.h"

using namespace tesel::gpu;

namespace {

// The stand-in library, opened by the test as the runtime opens it (the same instance).
struct StubLibrary {
    StubConfigureFn configure = nullptr;
    StubCountersFn counters = nullptr;
    StubLaunchCountFn launchCount = nullptr;
    StubLaunchAtFn launchAt = nullptr;

    static const StubLibrary& get() {
        static const StubLibrary s = [] {
            StubLibrary l;
            std::string why;
            void* h = host::openLibrary(TESEL_STUB_DRIVER, why);
            if (!h) return l;
            auto symbol = [h](const char* name) { return host::librarySymbol(h, name); };
            l.configure = reinterpret_cast<StubConfigureFn>(symbol(kStubConfigure));
            l.counters = reinterpret_cast<StubCountersFn>(symbol(kStubCounters));
            l.launchCount = reinterpret_cast<StubLaunchCountFn>(symbol(kStubLaunchCount));
            l.launchAt = reinterpret_cast<StubLaunchAtFn>(symbol(kStubLaunchAt));
            return l;
        }();
        return s;
    }
};

class EnvironmentVariable {
  public:
    explicit EnvironmentVariable(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~EnvironmentVariable() {
        if (saved_)
            tesel::test::ponerVariable(name_, *saved_);
        else
            tesel::test::quitarVariable(name_);
    }
    void set(const std::string& v) { tesel::test::ponerVariable(name_, v); }
    void unset() { tesel::test::quitarVariable(name_); }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

template <class F>
const void* entryOf(F* f) {
    return reinterpret_cast<const void*>(f);
}

class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(stub.configure, nullptr) << "cannot open " << TESEL_STUB_DRIVER;
        description.unset();
        stub.configure(&config);  // nothing counted before the runtime is pointed at it
        usePlatform(cpuPlatform());
        ASSERT_EQ(cudaGetDeviceProperties(&cpuProp, 0), cudaSuccess);
    }
    void TearDown() override {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a test left an error behind";
        usePlatform(cpuPlatform());
    }

    // Points the runtime at the stand-in library as configured, as at start-up.
    void start(const std::string& library = TESEL_STUB_DRIVER) {
        stub.configure(&config);
        driverLibrary.set(library);
        useEnvironmentPlatform();
    }
    bool needsDeviceCode() { return TESEL_HAS_DEVICE_CODE; }
    const StubCounters& counters() const { return *stub.counters(); }

    void expectCpuDeviceAt(int device) {
        cudaDeviceProp p{};
        ASSERT_EQ(cudaGetDeviceProperties(&p, device), cudaSuccess);
        EXPECT_STREQ(p.name, cpuProp.name);
        EXPECT_EQ(p.major, cpuProp.major);
        EXPECT_EQ(p.minor, cpuProp.minor);
        EXPECT_EQ(p.multiProcessorCount, cpuProp.multiProcessorCount);
        EXPECT_EQ(p.clockRate, cpuProp.clockRate);
        EXPECT_EQ(p.sharedMemPerBlock, cpuProp.sharedMemPerBlock);
        EXPECT_EQ(p.computeMode, 0);
        EXPECT_TRUE(deviceRunsKernels(device));
        EXPECT_TRUE(deviceIsCpu(device));
    }

    const StubLibrary& stub = StubLibrary::get();
    StubConfig config;
    cudaDeviceProp cpuProp{};
    EnvironmentVariable description{"TESEL_GPU_PLATFORM"};
    EnvironmentVariable driverLibrary{"TESEL_CUDA_DRIVER_LIBRARY"};
};

#define REQUIRE_DEVICE_CODE() \
    if (!needsDeviceCode()) GTEST_SKIP() << "built without nvcc: GPUs are never looked for"

// --- without a usable driver, the CPU device alone -----------------------------------------------

TEST_F(Driver, WithoutAUsableLibraryTheCpuDeviceIsTheWholePlatform) {
    struct Case {
        const char* library;
        const char* problem;
        const char* refusal;  // what the report is told; empty: nothing
    };
    std::vector<Case> cases = {
#ifdef _WIN32
        {"/nonexistent/nvcuda.dll", "cannot be opened", "no existe"},
        {"none", "switched off", ""},
        {"kernel32.dll", "lacks cuInit",
         "no es la biblioteca del driver de CUDA (le faltan cuInit"},
    };
    const char* usual = "nvcuda.dll";
    const char* usualProblem = "nvcuda.dll cannot be opened";
#else
        {"/nonexistent/libcuda.so.1", "cannot be opened", "no existe"},
        {"none", "switched off", ""},
        {"libm.so.6", "lacks cuInit", "no es la biblioteca del driver de CUDA (le faltan cuInit"},
    };
    const char* usual = "libcuda.so.1";
    const char* usualProblem = "libcuda.so.1 cannot be opened";
#endif
    // The vendor's library under its usual name, where this machine has none: no news.
    std::string why;
    if (void* real = host::openLibrary(usual, why))
        host::closeLibrary(real);
    else
        cases.push_back({"", usualProblem, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        if (*c.library) {
            start(c.library);
        } else {
            stub.configure(&config);
            driverLibrary.unset();
            useEnvironmentPlatform();
        }
        int driver = 0, count = 0;
        ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
        EXPECT_EQ(driver, 4000);
        ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
        ASSERT_EQ(count, 1);
        expectCpuDeviceAt(0);
        EXPECT_EQ(counters().init, 0) << "the stand-in was not named, so never touched";
        const DriverStatus st = driverStatus();
        EXPECT_FALSE(st.loaded);
        EXPECT_EQ(st.gpus, 0);
        if (needsDeviceCode()) {
            EXPECT_NE(st.problem.find(c.problem), std::string::npos) << st.problem;
            EXPECT_EQ(st.refusal.rfind(c.refusal, 0), 0u) << st.refusal;
            EXPECT_EQ(st.refusal.empty(), !*c.refusal) << st.refusal;
        }
        // Kernels and waits work as on a machine that never had a driver.
        std::vector<int> host(400);
        std::iota(host.begin(), host.end(), 1);
        int *in = nullptr, *out = nullptr;
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&in), 1600), cudaSuccess);
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), 1600), cudaSuccess);
        ASSERT_EQ(cudaMemcpy(in, host.data(), 1600, cudaMemcpyHostToDevice), cudaSuccess);
        ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(20, 20), 0, nullptr), cudaSuccess);
        samplePerThread(in, out);
        EXPECT_EQ(cudaThreadSynchronize(), cudaSuccess);
        std::vector<int> back(400);
        ASSERT_EQ(cudaMemcpy(back.data(), out, 1600, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(back[399], 2 * 400 + 1);
        cudaFree(in);
        cudaFree(out);
    }
}

TEST_F(Driver, AProgramWithoutDeviceCodeNeverOpensTheLibrary) {
    if (needsDeviceCode()) GTEST_SKIP() << "built with device code";
    start();
    EXPECT_EQ(counters().init, 0);
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 1);
    expectCpuDeviceAt(0);
    const DriverStatus st = driverStatus();
    EXPECT_FALSE(st.loaded);
    EXPECT_NE(st.problem.find("without GPU device code"), std::string::npos) << st.problem;
}

TEST_F(Driver, ADriverThatCannotServeLeavesTheCpuDevice) {
    REQUIRE_DEVICE_CODE();
    struct Case {
        const char* what;
        void (*change)(StubConfig&);
        bool loaded;
        const char* problem;
    };
    const Case cases[] = {
        {"initialisation fails", [](StubConfig& c) { c.initResult = 100; }, false,
         "cannot be initialised"},
        {"older than the device code", [](StubConfig& c) { c.version = 12080; }, true,
         "supports CUDA 12.8"},
        {"devices cannot be counted", [](StubConfig& c) { c.countResult = 999; }, true,
         "cannot be counted"},
        {"no devices", [](StubConfig& c) { c.deviceCount = 0; }, true, ""},
        {"a required attribute fails",
         [](StubConfig& c) {
             c.failAttribute = 75; /* compute capability major */
         },
         true, "GPU 0 is left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config = StubConfig{};
        c.change(config);
        start();
        int count = 0;
        ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
        ASSERT_EQ(count, 1);
        expectCpuDeviceAt(0);
        const DriverStatus st = driverStatus();
        EXPECT_EQ(st.loaded, c.loaded);
        EXPECT_EQ(st.gpus, 0);
        EXPECT_NE(st.problem.find(c.problem), std::string::npos) << st.problem;
        EXPECT_EQ(counters().contextsRetained, 0);
    }
}

TEST_F(Driver, ADescriptionKeepsTheLibraryShut) {
    // Of this process alone: ctest runs the tests of several builds at once.
    const std::string path =
        testing::TempDir() + "tesel-driver-description-" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream f(path);
        f << "driver 4000\ndevice name=\"Described\" gpu=1 major=6 minor=1\n";
    }
    description.set(path);
    start();
    EXPECT_EQ(counters().init, 0);
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 1);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_STREQ(p.name, "Described");
    // It stands for a GPU of 6.1, which no device code of this program serves.
    EXPECT_FALSE(deviceRunsKernels(0));
    std::remove(path.c_str());
}

// --- listing and properties ----------------------------------------------------------------------

TEST_F(Driver, GpusComeFirstInDriverOrderThenTheCpuDevice) {
    REQUIRE_DEVICE_CODE();
    config.deviceCount = 2;
    std::strcpy(config.devices[1].name, "Stub Quadro");
    config.devices[1].major = 7;
    config.devices[1].minor = 5;
    config.devices[1].multiprocessors = 40;
    config.devices[1].timeout = 0;
    config.devices[1].computeMode = 2;
    config.devices[1].sharedOptIn = 64 * 1024;
    start();
    int driver = 0, count = 0;
    ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(driver, 13000);
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 3);

    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_STREQ(p.name, "Stub GeForce RTX 3060");
    EXPECT_EQ(p.major, 8);
    EXPECT_EQ(p.minor, 6);
    EXPECT_EQ(p.multiProcessorCount, 28);
    EXPECT_EQ(p.clockRate, 1777000);
    EXPECT_EQ(p.kernelExecTimeoutEnabled, 1);
    EXPECT_EQ(p.computeMode, 0);
    EXPECT_EQ(p.sharedMemPerBlock, 99u * 1024) << "the opt-in maximum";
    EXPECT_EQ(p.maxThreadsPerBlock, 1024);
    EXPECT_EQ(p.maxThreadsDim[2], 64);
    EXPECT_EQ(p.maxGridSize[1], 65535);
    EXPECT_EQ(p.totalGlobalMem, size_t{12} << 30);
    EXPECT_EQ(p.warpSize, 32);
    EXPECT_EQ(p.pciBusID, 1);
    EXPECT_TRUE(deviceRunsKernels(0));

    ASSERT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
    EXPECT_STREQ(p.name, "Stub Quadro");
    EXPECT_EQ(p.major, 7);
    EXPECT_EQ(p.minor, 5);
    EXPECT_EQ(p.computeMode, 2);
    EXPECT_EQ(p.kernelExecTimeoutEnabled, 0);
    EXPECT_EQ(p.sharedMemPerBlock, 64u * 1024);
    EXPECT_TRUE(deviceRunsKernels(1));

    expectCpuDeviceAt(2);
    EXPECT_FALSE(deviceIsCpu(0));
    EXPECT_FALSE(deviceIsCpu(1));
    EXPECT_TRUE(deviceIsCpu(2));
    const DriverStatus st = driverStatus();
    EXPECT_TRUE(st.loaded);
    EXPECT_EQ(st.version, 13000);
    EXPECT_EQ(st.gpus, 2);
    EXPECT_EQ(st.library, TESEL_STUB_DRIVER);
    EXPECT_EQ(st.problem, "");
    EXPECT_EQ(counters().contextsRetained, 0) << "listing creates no context";
}

TEST_F(Driver, DescriptiveAttributesADriverLacksReadAsZero) {
    REQUIRE_DEVICE_CODE();
    for (int attribute : {13 /* clock rate */, 17 /* kernel time limit */, 20 /* compute mode */,
                          97 /* opt-in shared memory */}) {
        SCOPED_TRACE(attribute);
        config.failAttribute = attribute;
        start();
        int count = 0;
        ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
        ASSERT_EQ(count, 2);
        cudaDeviceProp p{};
        ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
        EXPECT_EQ(p.clockRate, attribute == 13 ? 0 : 1777000);
        EXPECT_EQ(p.kernelExecTimeoutEnabled, attribute == 17 ? 0 : 1);
        EXPECT_EQ(p.sharedMemPerBlock, attribute == 97 ? 48u * 1024 : 99u * 1024);
    }
}

TEST_F(Driver, AGpuTheDeviceCodeDoesNotServeIsListedButRunsNothing) {
    REQUIRE_DEVICE_CODE();
    config.devices[0].major = 6;
    config.devices[0].minor = 1;
    start();
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 2);
    EXPECT_FALSE(deviceRunsKernels(0));
    EXPECT_TRUE(deviceRunsKernels(1));
    EXPECT_FALSE(deviceRunsKernels(2));
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), 1600), cudaSuccess);
    ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(20, 20), 0, nullptr), cudaSuccess);
    samplePerThread(out, out);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoKernelImageForDevice);
    EXPECT_EQ(counters().moduleLoads, 0);
    EXPECT_EQ(counters().launches, 0);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// --- memory and copies ---------------------------------------------------------------------------

TEST_F(Driver, MemoryAndCopiesGoToTheDriverInTheDevicesContext) {
    REQUIRE_DEVICE_CODE();
    start();
    const size_t w = 300, h = 7;
    void *a = nullptr, *b = nullptr;
    size_t pa = 0, pb = 0;
    ASSERT_EQ(cudaMallocPitch(&a, &pa, w, h), cudaSuccess);
    ASSERT_EQ(cudaMallocPitch(&b, &pb, w, h), cudaSuccess);
    EXPECT_EQ(pa, 384u) << "the driver's pitch, not the CPU device's";
    EXPECT_EQ(counters().allocations, 2);
    EXPECT_EQ(counters().contextsRetained, 1);
    EXPECT_EQ(deviceBytesInUse(0), 2 * 384 * h);

    std::vector<unsigned char> host(w * h);
    for (size_t i = 0; i < host.size(); ++i) host[i] = static_cast<unsigned char>(i * 13 + 5);
    ASSERT_EQ(cudaMemcpy2D(a, pa, host.data(), w, w, h, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemset2D(b, pb, 0x5A, pb, h), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2D(b, pb, a, pa, w, h, cudaMemcpyDeviceToDevice), cudaSuccess);
    const size_t hp = w + 9;
    std::vector<unsigned char> back(hp * h, 0xEE);
    ASSERT_EQ(cudaMemcpy2D(back.data(), hp, b, pb, w, h, cudaMemcpyDeviceToHost), cudaSuccess);
    for (size_t y = 0; y < h; ++y) {
        ASSERT_EQ(std::memcmp(back.data() + y * hp, host.data() + y * w, w), 0) << y;
        for (size_t x = w; x < hp; ++x) ASSERT_EQ(back[y * hp + x], 0xEE);
    }
    // The padding the memset wrote past each row survived the copy.
    unsigned char pad = 0;
    ASSERT_EQ(cudaMemcpy(&pad, static_cast<unsigned char*>(b) + pb - 1, 1, cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(pad, 0x5A);
    EXPECT_EQ(counters().copies2D, 3);
    EXPECT_EQ(counters().memsets, 1);
    EXPECT_GE(counters().linearCopies, 1);

    // Bounds are checked before the driver is asked.
    EXPECT_EQ(cudaMemcpy2D(a, pa, host.data(), w, w, h + 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

    // CPU device memory is host memory to the GPU on the other side of a copy.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    void* c = nullptr;
    ASSERT_EQ(cudaMalloc(&c, w * h), cudaSuccess);
    EXPECT_EQ(counters().allocations, 2);
    ASSERT_EQ(cudaMemcpy2D(c, w, a, pa, w, h, cudaMemcpyDeviceToDevice), cudaSuccess);
    std::vector<unsigned char> fromCpu(w * h);
    ASSERT_EQ(cudaMemcpy(fromCpu.data(), c, w * h, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(fromCpu, host);

    size_t free = 0, total = 0;
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(total, size_t{12} << 30);
    EXPECT_LT(free, total);

    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    EXPECT_EQ(cudaFree(c), cudaSuccess);
    EXPECT_EQ(counters().liveAllocations, 0);
    EXPECT_EQ(counters().frees, 2);
    EXPECT_EQ(deviceBytesInUse(0), 0u);
    EXPECT_EQ(counters().callsWithoutContext, 0);
}

TEST_F(Driver, DriverErrorsBecomeStickyRuntimeErrors) {
    REQUIRE_DEVICE_CODE();
    struct Case {
        const char* what;
        void (*change)(StubConfig&);
        cudaError_t expected;
    };
    const Case cases[] = {
        {"out of memory", [](StubConfig& c) { c.allocResult = 2; }, cudaErrorMemoryAllocation},
        {"a kernel faulted", [](StubConfig& c) { c.syncResult = 700; }, cudaErrorLaunchFailure},
        {"watchdog", [](StubConfig& c) { c.syncResult = 702; }, cudaErrorLaunchTimeout},
        {"launch refused", [](StubConfig& c) { c.launchResult = 701; },
         cudaErrorLaunchOutOfResources},
        {"unknown", [](StubConfig& c) { c.syncResult = 12345; }, cudaErrorUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config = StubConfig{};
        c.change(config);
        start();
        int* buffer = nullptr;
        const cudaError_t allocated = cudaMalloc(reinterpret_cast<void**>(&buffer), 1600);
        if (allocated == cudaSuccess) {
            ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(20, 20), 0, nullptr), cudaSuccess);
            samplePerThread(buffer, buffer);
            cudaThreadSynchronize();
        }
        int* other = nullptr;
        ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&other), 0), cudaSuccess);  // no driver call
        EXPECT_EQ(cudaGetLastError(), c.expected);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaFree(buffer), cudaSuccess);
    }
}

// --- launches ------------------------------------------------------------------------------------

TEST_F(Driver, TheThreeCallLaunchBecomesOneDriverLaunchWithPointersAtTheLayout) {
    REQUIRE_DEVICE_CODE();
    start();
    using Layout = ParamLayout<char, double, sample::Pair, short, float3, sample::ArgsEcho*>;
    sample::ArgsEcho* out = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), sizeof *out), cudaSuccess);
    const char c = 'q';
    const double d = -1234.5;
    const sample::Pair pr{-7, 123456789};
    const short s = -32000;
    const float3 f{1.5f, -2.25f, 3e10f};
    ASSERT_EQ(cudaConfigureCall(dim3(2, 3), dim3(4, 5, 2), 640, nullptr), cudaSuccess);
    // Pushed out of order: only the offsets count.
    ASSERT_EQ(cudaSetupArgument(&out, 8, 40), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&f, 12, 28), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&c, 1, 0), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&s, 2, 24), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&d, 8, 8), cudaSuccess);
    ASSERT_EQ(cudaSetupArgument(&pr, 8, 16), cudaSuccess);
    ASSERT_EQ(cudaLaunch(entryOf(&sampleArgs)), cudaSuccess);
    EXPECT_EQ(counters().syncs, 0);
    ASSERT_EQ(cudaThreadSynchronize(), cudaSuccess);
    EXPECT_EQ(counters().syncs, 1);

    ASSERT_EQ(stub.launchCount(), 1);
    const StubLaunch& l = *stub.launchAt(0);
    EXPECT_STREQ(l.function, sample::entry::kArgs);
    EXPECT_EQ(l.grid[0], 2u);
    EXPECT_EQ(l.grid[1], 3u);
    EXPECT_EQ(l.grid[2], 1u);
    EXPECT_EQ(l.block[0], 4u);
    EXPECT_EQ(l.block[1], 5u);
    EXPECT_EQ(l.block[2], 2u);
    EXPECT_EQ(l.sharedBytes, 640u);
    ASSERT_EQ(l.paramCount, static_cast<int>(Layout::count));
    for (size_t i = 0; i < Layout::count; ++i)
        EXPECT_EQ(static_cast<size_t>(l.paramOffsets[i]), Layout::offsets[i]) << i;
    ASSERT_TRUE(l.emulated);
    sample::ArgsEcho back{};
    ASSERT_EQ(cudaMemcpy(&back, out, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back.c, c);
    EXPECT_EQ(back.d, d);
    EXPECT_EQ(back.p.a, pr.a);
    EXPECT_EQ(back.p.b, pr.b);
    EXPECT_EQ(back.s, s);
    EXPECT_EQ(back.f.x, f.x);
    EXPECT_EQ(back.f.y, f.y);
    EXPECT_EQ(back.f.z, f.z);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(counters().callsWithoutContext, 0);
}

TEST_F(Driver, TheHostEntryLaunchesTheEmbeddedModuleLoadedOnce) {
    REQUIRE_DEVICE_CODE();
    start();
    const int n = 3 * 400;
    std::vector<int> host(n);
    std::iota(host.begin(), host.end(), -600);
    int *in = nullptr, *out = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&in), n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(in, host.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(cudaConfigureCall(dim3(3), dim3(20, 20), 0, nullptr), cudaSuccess);
        samplePerThread(in, out);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        ASSERT_EQ(cudaThreadSynchronize(), cudaSuccess);
    }
    std::vector<int> back(n);
    ASSERT_EQ(cudaMemcpy(back.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(back[i], 2 * host[i] + 1);
    ASSERT_EQ(stub.launchCount(), 2);
    EXPECT_STREQ(stub.launchAt(1)->function, sample::entry::kPerThread);
    EXPECT_EQ(stub.launchAt(1)->paramCount, 2);
    EXPECT_EQ(stub.launchAt(1)->paramOffsets[1], 8);
    EXPECT_EQ(counters().moduleLoads, 1);
    EXPECT_EQ(counters().loadedImageBytes, sampleDeviceCodeImage().gpuImageSize);
    cudaFree(in);
    cudaFree(out);
}

TEST_F(Driver, TheFiveKernelsGetTheirArgumentsAtTheirOffsets) {
    REQUIRE_DEVICE_CODE();
    start();
    // Values only: the stand-in runs none of these kernels, so the pointers need not be memory.
    auto fake = [](uintptr_t v) { return reinterpret_cast<unsigned char*>(v); };
    const tagRGBTriplet rgb{fake(0x10000), fake(0x20000), fake(0x30000)};
    const tagYCbCrTriplet ycc{fake(0x40000), fake(0x50000), fake(0x60000)};
    short* labelPunto = reinterpret_cast<short*>(0x70000);
    short* labelRegionGlobal = reinterpret_cast<short*>(0x80000);
    float3* mediaBloques = reinterpret_cast<float3*>(0x90000);
    const unsigned long long devicePitch = 1024, pitchLabelPunto = 1024;
    const punto semilla{10, 10, {}};
    const int nBloques = 1911, ancho = 49, alto = 39, iteraciones = 50, juntar = 7;
    const float umbral = 0.2f, umbralJuntar = 0.3f;

    ASSERT_EQ(tesel::gpu::launch<&kernels::RGBtoYCbCr>(dim3(50, 40), dim3(20, 20), 0, rgb, ycc,
                                                       devicePitch),
              cudaSuccess);
    ASSERT_EQ(tesel::gpu::launch<&kernels::regionGrowingOnDevice>(
                  dim3(ancho, alto), dim3(20, 20), 0, semilla, pitchLabelPunto, labelPunto,
                  nBloques, mediaBloques, devicePitch, ycc, iteraciones, umbral),
              cudaSuccess);
    ASSERT_EQ(tesel::gpu::launch<&kernels::regionGrowingOnDevice2>(
                  dim3(1), dim3(20, 20), nBloques * 2, labelRegionGlobal, ancho, alto, mediaBloques,
                  juntar, umbralJuntar),
              cudaSuccess);
    ASSERT_EQ(tesel::gpu::launch<&kernels::regionGrowingOnDevice3>(
                  dim3(ancho, alto), dim3(20, 20), 0, labelRegionGlobal, pitchLabelPunto,
                  labelPunto, devicePitch, ycc),
              cudaSuccess);
    ASSERT_EQ(tesel::gpu::launch<&kernels::YCbCrtoRGB>(dim3(50, 40), dim3(20, 20), 0, rgb, ycc,
                                                       devicePitch),
              cudaSuccess);

    struct Param {
        size_t offset;
        std::vector<unsigned char> bytes;
    };
    auto at = [](size_t offset, const auto& v, size_t size = sizeof(v)) {
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        return Param{offset, std::vector<unsigned char>(p, p + size)};
    };
    struct Launch {
        const char* entry;
        unsigned gridX, shared;
        std::vector<Param> params;
    };
    const Launch expected[] = {
        {"_Z10RGBtoYCbCr13tagRGBTriplet15tagYCbCrTriplety",
         50,
         0,
         {at(0, rgb), at(24, ycc), at(48, devicePitch)}},
        {"_Z21regionGrowingOnDevice5puntoyPsiP6float3y15tagYCbCrTripletif",
         49,
         0,
         {at(0, semilla, 8), at(16, pitchLabelPunto), at(24, labelPunto), at(32, nBloques),
          at(40, mediaBloques), at(48, devicePitch), at(56, ycc), at(80, iteraciones),
          at(84, umbral)}},
        {"_Z22regionGrowingOnDevice2PsiiP6float3if",
         1,
         3822,
         {at(0, labelRegionGlobal), at(8, ancho), at(12, alto), at(16, mediaBloques),
          at(24, juntar), at(28, umbralJuntar)}},
        {"_Z22regionGrowingOnDevice3PsyS_y15tagYCbCrTriplet",
         49,
         0,
         {at(0, labelRegionGlobal), at(8, pitchLabelPunto), at(16, labelPunto), at(24, devicePitch),
          at(32, ycc)}},
        {"_Z10YCbCrtoRGB13tagRGBTriplet15tagYCbCrTriplety",
         50,
         0,
         {at(0, rgb), at(24, ycc), at(48, devicePitch)}},
    };
    ASSERT_EQ(stub.launchCount(), 5);
    for (int i = 0; i < 5; ++i) {
        const StubLaunch& l = *stub.launchAt(i);
        const Launch& e = expected[i];
        SCOPED_TRACE(e.entry);
        EXPECT_STREQ(l.function, e.entry);
        EXPECT_EQ(l.grid[0], e.gridX);
        EXPECT_EQ(l.block[0] * l.block[1] * l.block[2], 400u);
        EXPECT_EQ(l.sharedBytes, e.shared);
        ASSERT_EQ(l.paramCount, static_cast<int>(e.params.size()));
        for (size_t p = 0; p < e.params.size(); ++p) {
            EXPECT_EQ(static_cast<size_t>(l.paramOffsets[p]), e.params[p].offset) << p;
            EXPECT_EQ(std::memcmp(l.params + e.params[p].offset, e.params[p].bytes.data(),
                                  e.params[p].bytes.size()),
                      0)
                << "parameter " << p;
        }
    }
    EXPECT_EQ(counters().moduleLoads, 1);
}

TEST_F(Driver, SharedMemoryAboveTheDefaultRaisesTheKernelsLimit) {
    REQUIRE_DEVICE_CODE();
    config.functionStaticShared = 2048;
    start();
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), 1 << 20), cudaSuccess);
    struct Case {
        size_t shared;
        cudaError_t configured, launched;
        int raises;  // limit raises so far
    };
    const Case cases[] = {
        {40000, cudaSuccess, cudaSuccess, 0},
        {60000, cudaSuccess, cudaSuccess, 1},
        {50000, cudaSuccess, cudaSuccess, 1},  // under the raised limit already
        {70000, cudaSuccess, cudaSuccess, 2},
        // Fits the device's opt-in maximum only without the kernel's own static shared memory.
        {99 * 1024 - 1024, cudaSuccess, cudaErrorLaunchOutOfResources, 2},
        {99 * 1024 + 1, cudaErrorLaunchOutOfResources, cudaSuccess, 2},
    };
    int launches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shared);
        ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(20, 20), c.shared, nullptr), c.configured);
        if (c.configured == cudaSuccess) {
            sampleDynamic(out, static_cast<int>(c.shared / sizeof(int)));
            EXPECT_EQ(cudaGetLastError(), c.launched);
            if (c.launched == cudaSuccess) ++launches;
        } else {
            EXPECT_EQ(cudaGetLastError(), c.configured);
        }
        EXPECT_EQ(counters().sharedLimitRaises, c.raises);
        EXPECT_EQ(stub.launchCount(), launches);
    }
    EXPECT_EQ(counters().lastSharedLimit, 70000);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST_F(Driver, TheCpuDeviceBesideAGpuStillRunsItsOwnKernels) {
    REQUIRE_DEVICE_CODE();
    start();
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    const int n = 400;
    std::vector<int> host(n, 21);
    int *in = nullptr, *out = nullptr;
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&in), n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&out), n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(in, host.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaConfigureCall(dim3(1), dim3(20, 20), 0, nullptr), cudaSuccess);
    samplePerThread(in, out);
    ASSERT_EQ(cudaThreadSynchronize(), cudaSuccess);
    std::vector<int> back(n);
    ASSERT_EQ(cudaMemcpy(back.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<int>(n, 43));
    EXPECT_EQ(stub.launchCount(), 0);
    EXPECT_EQ(counters().syncs, 0);
    EXPECT_EQ(counters().allocations, 0);
    cudaFree(in);
    cudaFree(out);
}

TEST_F(Driver, DescribedDevicesThatStandForGpusFollowTheDeviceCode) {
    PlatformDescription p;
    p.devices.resize(3);
    p.devices[0].simulatesGpu = true;
    p.devices[0].major = 6;
    p.devices[0].minor = 1;
    p.devices[1].simulatesGpu = true;
    p.devices[1].major = 8;
    p.devices[1].minor = 6;
    usePlatform(p);  // device 2 is a plain described device of 1.0
    EXPECT_FALSE(deviceRunsKernels(0));
    EXPECT_EQ(deviceRunsKernels(1), static_cast<bool>(TESEL_HAS_DEVICE_CODE));
    EXPECT_TRUE(deviceRunsKernels(2));
    EXPECT_FALSE(deviceRunsKernels(3));
    for (int d = 0; d < 4; ++d) EXPECT_FALSE(deviceIsCpu(d)) << d;
}

// --- a real GPU, where the machine has one
// ---------------------------------------------------------

// Runs a two-pointer sample kernel on `device` over `blocks` blocks of 20 x 20 threads.
std::vector<int> runOn(int device, void (*kernel)(const int*, int*), const std::vector<int>& in,
                       int blocks, size_t outCount) {
    EXPECT_EQ(cudaSetDevice(device), cudaSuccess);
    int *din = nullptr, *dout = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&din), in.size() * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dout), outCount * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(din, in.data(), in.size() * sizeof(int), cudaMemcpyHostToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaConfigureCall(dim3(blocks), dim3(20, 20), 0, nullptr), cudaSuccess);
    kernel(din, dout);
    EXPECT_EQ(cudaThreadSynchronize(), cudaSuccess);
    std::vector<int> out(outCount);
    EXPECT_EQ(cudaMemcpy(out.data(), dout, outCount * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    cudaFree(din);
    cudaFree(dout);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return out;
}

TEST_F(Driver, OnARealGpuTheSampleKernelsMatchTheCpuDevice) {
    REQUIRE_DEVICE_CODE();
    driverLibrary.unset();  // the vendor's own library, if this machine has one
    useEnvironmentPlatform();
    const DriverStatus st = driverStatus();
    if (st.gpus == 0) GTEST_SKIP() << "no GPU on this machine: " << st.problem;
    const int cpu = st.gpus;  // listed after the GPUs
    ASSERT_TRUE(deviceIsCpu(cpu));
    const int blocks = 37, n = blocks * 400;
    std::vector<int> in(n);
    for (int i = 0; i < n; ++i) in[i] = (i * 7919) % 1000 - 300;
    struct Kernel {
        const char* name;
        void (*entry)(const int*, int*);
        size_t out;
    };
    const Kernel kernels[] = {{"tree sum", &sampleTreeSum, blocks},
                              {"block sum", &sampleBlockSum, blocks},
                              {"shift", &sampleShift, n},
                              {"per thread", &samplePerThread, n},
                              {"any negative", &sampleAnyNegative, blocks}};
    for (int gpu = 0; gpu < st.gpus; ++gpu) {
        if (!deviceRunsKernels(gpu)) continue;
        for (const Kernel& k : kernels) {
            SCOPED_TRACE(std::string(k.name) + " on GPU " + std::to_string(gpu));
            EXPECT_EQ(runOn(gpu, k.entry, in, blocks, k.out),
                      runOn(cpu, k.entry, in, blocks, k.out));
        }
    }
}

}  // namespace
