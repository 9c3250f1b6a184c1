// The whole pipeline through the engine: geometry, refusals, failures, and the output compared
// with the plain reference on patterns and photographs, on one core, on all, in every thread
// order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/ImagenBMP.h"
#include "engine/ImagenCUDA.h"
#include "engine/LimitesSegmentacion.h"
#include "platform/gpu/Platform.h"

#include "RecordPlanes.h"
#include "ReferenceSegmentation.h"

using tesel::gpu::ThreadOrder;

namespace {

using referencia::mismosPlanos;
using referencia::planosDe;
using referencia::ponerPlanos;

// A picture with flat areas, gradients and noise, so that regions grow, stop and merge.
referencia::Planos pattern(int w, int h) {
    referencia::Planos p;
    p.ancho = w;
    p.alto = h;
    unsigned s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            const int noise = static_cast<int>((s >> 16) % 9) - 4;
            const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < (h * h) / 9;
            const int base = disc ? 200 : (x * 255) / std::max(1, w - 1);
            p.R.push_back(static_cast<uint8_t>(std::clamp(base + noise, 0, 255)));
            p.G.push_back(static_cast<uint8_t>(std::clamp((disc ? 40 : y % 256) + noise, 0, 255)));
            p.B.push_back(static_cast<uint8_t>(std::clamp((x / 30) * 40 % 256 + noise, 0, 255)));
        }
    return p;
}

// A photograph the project carries for its tests.
referencia::Planos photograph(const std::string& name) {
    return referencia::leerBMP(std::string(TESEL_SOURCE_DIR) + "/data/" + name);
}

struct EngineRun {
    ResultadoSegmentacion result;
    referencia::Planos planes;
};

EngineRun runEngine(const referencia::Planos& in, const referencia::Parametros& p) {
    ImagenBMP img;
    ponerPlanos(img, in);
    EngineRun r;
    EXPECT_TRUE(img.engine->uploadImage(img.planos()));
    r.result = img.engine->segment(p.iteracionesCrecReg, p.iteracionesJuntarReg, p.umbralCrecReg,
                                   p.umbralJuntarReg);
    EXPECT_TRUE(img.engine->downloadImage(img.planos()));
    r.planes = planosDe(img);
    return r;
}

referencia::Planos runReference(referencia::Planos in, const referencia::Parametros& p) {
    referencia::segmentar(in, p, tesel::gpu::hardwareThreads());
    return in;
}

class Pipeline : public ::testing::Test {
  protected:
    void SetUp() override { tesel::gpu::usePlatform(tesel::gpu::cpuPlatform()); }
    void TearDown() override {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        tesel::gpu::setThreadOrder(ThreadOrder::Natural);
        tesel::gpu::setGpuSchedules(false);
        tesel::gpu::setCpuThreads(0);
        tesel::gpu::usePlatform(tesel::gpu::cpuPlatform());
    }
};

TEST_F(Pipeline, EveryGeometryMatchesTheReference) {
    struct Size {
        int w, h;
    };
    for (Size s : {Size{45, 33}, Size{40, 40}, Size{41, 41}, Size{21, 21}, Size{61, 20},
                   Size{20, 20}, Size{19, 50}, Size{1, 1}, Size{333, 17}, Size{1000, 800}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const referencia::Planos in = pattern(s.w, s.h);
        const EngineRun r = runEngine(in, {});
        EXPECT_TRUE(r.result.ok());
        EXPECT_TRUE(mismosPlanos(r.planes, runReference(in, {})));
    }
}

TEST_F(Pipeline, ImagesWithoutTilesOrGridComeBackAsTheySay) {
    // Under 20 pixels nothing is converted: the image comes back unchanged.
    const referencia::Planos small = pattern(19, 60);
    const EngineRun r = runEngine(small, {});
    EXPECT_TRUE(r.result.ok());
    EXPECT_TRUE(mismosPlanos(r.planes, small));
    // 20 x 20 has a conversion grid but no tile: converted there and back, nothing painted.
    const referencia::Planos one = pattern(20, 20);
    const EngineRun c = runEngine(one, {});
    EXPECT_TRUE(c.result.ok());
    EXPECT_FALSE(mismosPlanos(c.planes, one));
    EXPECT_TRUE(mismosPlanos(c.planes, runReference(one, {})));
}

TEST_F(Pipeline, PhotographsMatchTheReferenceForEveryParameterSet) {
    const referencia::Planos coffee = photograph("coffee_600x400.bmp");
    ASSERT_EQ(coffee.ancho, 600);
    const referencia::Parametros sets[] = {
        {},                      // 50, 50, 0.2, 0.2
        {5, 3, 0.15f, 0.3f},     // few iterations: the merge's order of reading matters
        {50, 50, 0.05f, 0.02f},  // small regions, little merging
        {30, 50, 0.5f, 1.0f},    // regions fill their tiles, everything merges
        {0, 50, 0.2f, 0.2f},     // no growing step
        {50, 0, 0.2f, 0.2f},     // no merging
        {50, 50, -1.0f, -1.0f},  // nothing passes
        {50, 50, 0.0f, 0.2f},    // only pixels equal to the mean
    };
    for (const referencia::Parametros& p : sets) {
        SCOPED_TRACE(std::to_string(p.iteracionesCrecReg) + " " +
                     std::to_string(p.iteracionesJuntarReg) + " " +
                     std::to_string(p.umbralCrecReg) + " " + std::to_string(p.umbralJuntarReg));
        const EngineRun r = runEngine(coffee, p);
        EXPECT_TRUE(r.result.ok());
        EXPECT_TRUE(mismosPlanos(r.planes, runReference(coffee, p)));
    }
}

TEST_F(Pipeline, ThresholdsOfEveryKindMatchTheReference) {
    // 61 x 47: column 60 and row 40 lie in tiles but outside the conversion grid, so tiles hold
    // pixels of length 0 as well. Thresholds from nothing to everything, and ones that are not
    // thresholds at all.
    const referencia::Planos in = pattern(61, 47);
    for (float u : {0.0f, -0.0f, 1e-3f, 0.05f, 0.5f, 3.0f, 63.9f, 64.0f, 64.1f, 500.0f, INFINITY,
                    -1.0f, NAN}) {
        SCOPED_TRACE(u);
        const referencia::Parametros p{50, 50, u, 0.2f};
        for (bool gpuSchedules : {false, true}) {
            tesel::gpu::setGpuSchedules(gpuSchedules);
            EXPECT_TRUE(mismosPlanos(runEngine(in, p).planes, runReference(in, p)));
        }
    }
}

TEST_F(Pipeline, OneCoreAllCoresAndEveryThreadOrderGiveTheSameImage) {
    const referencia::Planos astronaut = photograph("astronaut_512x512.bmp");
    ASSERT_EQ(astronaut.ancho, 512);
    const referencia::Planos expected = runReference(astronaut, {});
    for (int cores : {1, 0})
        for (ThreadOrder order :
             {ThreadOrder::Natural, ThreadOrder::Reverse, ThreadOrder::Shuffled}) {
            SCOPED_TRACE(std::to_string(cores) + " cores, order " +
                         std::to_string(static_cast<int>(order)));
            tesel::gpu::setCpuThreads(cores);
            tesel::gpu::setThreadOrder(order);
            for (int run = 0; run < 2; ++run)
                EXPECT_TRUE(mismosPlanos(runEngine(astronaut, {}).planes, expected));
        }
}

TEST_F(Pipeline, ASecondSegmentationStartsFromThePlanesTheFirstLeft) {
    const referencia::Planos in = pattern(81, 61);
    ImagenBMP img;
    ponerPlanos(img, in);
    ASSERT_TRUE(img.engine->uploadImage(img.planos()));
    ASSERT_TRUE(img.engine->segment(50, 50, 0.2f, 0.2f).ok());
    ASSERT_TRUE(img.engine->segment(50, 50, 0.2f, 0.2f).ok());
    ASSERT_TRUE(img.engine->downloadImage(img.planos()));
    // Outside the conversion grid the YCbCr planes still hold zeros (nothing there is ever
    // painted), so the second run is the reference run on the first run's RGB.
    EXPECT_TRUE(mismosPlanos(planosDe(img), runReference(runReference(in, {}), {})));
}

// --- any number of tiles ------------------------------------------------------------------

// One core and all, and every thread order, against the reference. On all cores the blocks run
// side by side in any order; the order of the threads inside a block is the same matter on one
// core as on all, so one core runs in the natural order only.
void expectTheReferenceEverywhere(const referencia::Planos& in, const referencia::Parametros& p) {
    const referencia::Planos expected = runReference(in, p);
    struct Run {
        int cores;
        ThreadOrder order;
    };
    for (Run run : {Run{1, ThreadOrder::Natural}, Run{0, ThreadOrder::Natural},
                    Run{0, ThreadOrder::Reverse}, Run{0, ThreadOrder::Shuffled}}) {
        SCOPED_TRACE(std::to_string(run.cores) + " cores, order " +
                     std::to_string(static_cast<int>(run.order)));
        tesel::gpu::setCpuThreads(run.cores);
        tesel::gpu::setThreadOrder(run.order);
        const EngineRun r = runEngine(in, p);
        EXPECT_TRUE(r.result.ok());
        EXPECT_TRUE(mismosPlanos(r.planes, expected));
    }
}

struct Large {
    const char* name;
    int w, h;
    int tiles;
};

class LargePipeline : public Pipeline, public testing::WithParamInterface<Large> {};

// Past 32,767 tiles the pixels' labels start again at 1 and the merge's labels outgrow 64 KB;
// past 65,536 a tile label b + 1 would even be 0 in 16 bits. In the checked build two growing
// steps (the sanitisers and the checks make each one costly), the defaults elsewhere.
TEST_P(LargePipeline, MatchesTheReferenceOnOneCoreAndAllInEveryOrder) {
    const Large& c = GetParam();
    ASSERT_EQ(((c.w - 1) / 20) * ((c.h - 1) / 20), c.tiles);
    referencia::Parametros p;
    if (TESEL_BLOCK_CHECKS) p.iteracionesCrecReg = 2;
    expectTheReferenceEverywhere(pattern(c.w, c.h), p);
}

INSTANTIATE_TEST_SUITE_P(Tiles, LargePipeline,
                         testing::Values(Large{"JustBelow32768", 3028, 4360, 32767},
                                         Large{"JustAbove32767", 2565, 5135, 32768},
                                         Large{"Beyond65536", 6010, 4405, 66000}),
                         [](const testing::TestParamInfo<Large>& i) { return i.param.name; });

TEST_F(Pipeline, ADeviceWithLittleSharedMemoryMergesInDeviceMemory) {
    // 5200 tiles need 10,400 bytes of shared memory to be merged there; this device grants 10 KB,
    // enough for the growing kernel's shared struct.
    tesel::gpu::PlatformDescription platform;
    platform.devices.resize(1);
    platform.devices[0].sharedMemPerBlock = 10240;
    tesel::gpu::usePlatform(platform);
    const referencia::Planos in = pattern(1601, 1301);
    ASSERT_EQ(80 * 65, 5200);
    referencia::Parametros defaults, few{5, 3, 0.15f, 0.3f};
    if (TESEL_BLOCK_CHECKS) few.iteracionesCrecReg = defaults.iteracionesCrecReg = 2;
    // The CPU's ordered pass and the GPU's parallel iterations with 50 iterations; with 3 both
    // schedules iterate in parallel.
    expectTheReferenceEverywhere(in, defaults);
    expectTheReferenceEverywhere(in, few);
    tesel::gpu::setGpuSchedules(true);
    expectTheReferenceEverywhere(in, defaults);
}

TEST_F(Pipeline, TheGpuSchedulesGiveTheSameImage) {
    const referencia::Planos coffee = photograph("coffee_600x400.bmp");
    tesel::gpu::setGpuSchedules(true);
    for (const referencia::Parametros& p :
         {referencia::Parametros{}, referencia::Parametros{5, 3, 0.15f, 0.3f},
          referencia::Parametros{30, 50, 0.5f, 1.0f}})
        EXPECT_TRUE(mismosPlanos(runEngine(coffee, p).planes, runReference(coffee, p)));
}

// --- refusals and failures -----------------------------------------------------------------

TEST_F(Pipeline, TheLimitsAreTheSidesThePlanesAndTheDevicesMemory) {
    struct Case {
        const char* what;
        int w, h;
        const wchar_t* says;  // empty: no refusal
    };
    const Case cases[] = {
        {"no pixels", 0, 10, L"válidos"},
        {"a side whose quotients are not exact in single precision", 16777216, 21, L"16.777.216"},
        {"the other side", 21, 16777216, L"16.777.216"},
        {"a plane past the 32-bit offsets", 46341, 46341, L"2.147.483.648"},
        {"a plane just within them", 40960, 52428, nullptr},
        {"100 MP", 12000, 8400, nullptr},
        {"more tiles than 16-bit labels number", 6601, 2021, nullptr},
        {"taller than the grid's 65,535 block rows", 21, 65536 * 20, L"rejilla"},
        {"as tall as the grid's block rows allow", 21, 65536 * 20 - 1, nullptr},
    };
    // A device with memory for every one of them: only the sides and the planes count.
    tesel::gpu::PlatformDescription roomy;
    roomy.devices.resize(1);
    roomy.devices[0].memory = size_t{1} << 40;
    tesel::gpu::usePlatform(roomy);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring motivo = motivoRechazoTamano(c.w, c.h);
        if (!c.says)
            EXPECT_TRUE(motivo.empty()) << std::string(motivo.begin(), motivo.end());
        else
            EXPECT_NE(motivo.find(c.says), std::wstring::npos);
    }
    // A device whose memory holds the six planes of 41 x 41 (6 x 512 x 41 bytes) but not also
    // their labels.
    tesel::gpu::PlatformDescription platform;
    platform.devices.resize(1);
    platform.devices[0].memory = 130000;
    tesel::gpu::usePlatform(platform);
    EXPECT_NE(motivoRechazoTamano(41, 41).find(L"para este dispositivo"), std::wstring::npos);
    EXPECT_TRUE(motivoRechazoTamano(40, 30).empty()) << "the planes and labels of 40 x 30 fit";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Pipeline, ImagesBeyondTheLimitsAreRefusedBeforeAnythingRuns) {
    tesel::gpu::PlatformDescription platform;
    platform.devices.resize(1);
    platform.devices[0].memory = 130000;  // the planes of 41 x 41 fit, their labels do not
    tesel::gpu::usePlatform(platform);
    const referencia::Planos in = pattern(41, 41);
    testing::internal::CaptureStderr();
    const EngineRun r = runEngine(in, {});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.result.estado, ResultadoSegmentacion::Estado::Rechazada);
    EXPECT_NE(r.result.motivo.find(L"para este dispositivo"), std::wstring::npos);
    EXPECT_EQ(err.find("Cuda error"), std::string::npos) << err;
    EXPECT_TRUE(mismosPlanos(r.planes, in));
}

TEST_F(Pipeline, AScratchBufferThatCannotBeAllocatedFailsTheRun) {
    tesel::gpu::PlatformDescription platform;
    platform.devices.resize(1);
    platform.devices[0].memory = 150000;  // the planes and labels of 41 x 41 fit, alone
    tesel::gpu::usePlatform(platform);
    const referencia::Planos in = pattern(41, 41);
    ImagenBMP img;
    ponerPlanos(img, in);
    ASSERT_TRUE(img.engine->uploadImage(img.planos()));
    void* filler = nullptr;  // what else the device holds leaves the labels no room
    ASSERT_EQ(cudaMalloc(&filler, 16384), cudaSuccess);
    testing::internal::CaptureStderr();
    const ResultadoSegmentacion r = img.engine->segment(50, 50, 0.2f, 0.2f);
    const std::string err = testing::internal::GetCapturedStderr();
    cudaFree(filler);
    EXPECT_EQ(r.estado, ResultadoSegmentacion::Estado::FalloGPU);
    EXPECT_EQ(err,
              std::string("Cuda error: ") + cudaGetErrorString(cudaErrorMemoryAllocation) + ".\n");
    EXPECT_FALSE(r.motivo.empty());
}

TEST_F(Pipeline, SegmentWithoutUploadIsRefused) {
    ImagenBMP img;
    const ResultadoSegmentacion r = img.engine->segment(50, 50, 0.2f, 0.2f);
    EXPECT_EQ(r.estado, ResultadoSegmentacion::Estado::Rechazada);
}

}  // namespace
