// The whole pipeline through the engine: geometry, refusals, failures, and the output compared
// with the plain reference on patterns and photographs, on one core, on all, in every thread
// order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "document/ImagenBMP.h"
#include "engine/ImagenCUDA.h"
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
    referencia::segmentar(in, p);
    return in;
}

class Pipeline : public ::testing::Test {
  protected:
    void SetUp() override { tesel::gpu::usePlatform(tesel::gpu::cpuPlatform()); }
    void TearDown() override {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        tesel::gpu::setThreadOrder(ThreadOrder::Natural);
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

// --- refusals and failures -----------------------------------------------------------------

TEST_F(Pipeline, ImagesBeyondTheLimitsAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char* what;
        int w, h;
        size_t sharedMem;
        const wchar_t* says;
    };
    const Case cases[] = {
        {"more tiles than 16-bit labels number", 6601, 2021, 65536, L"32767"},
        {"more tiles than the merge's shared memory holds", 1001, 1001, 4096, L"4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tesel::gpu::PlatformDescription platform;
        platform.devices.resize(1);
        platform.devices[0].sharedMemPerBlock = c.sharedMem;
        tesel::gpu::usePlatform(platform);
        const referencia::Planos in = pattern(c.w, c.h);
        testing::internal::CaptureStderr();
        const EngineRun r = runEngine(in, {});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.result.estado, ResultadoSegmentacion::Estado::Rechazada);
        EXPECT_NE(r.result.motivo.find(c.says), std::wstring::npos);
        EXPECT_EQ(err.find("Cuda error"), std::string::npos) << err;
        EXPECT_TRUE(mismosPlanos(r.planes, in));
    }
}

TEST_F(Pipeline, AScratchBufferThatCannotBeAllocatedFailsTheRun) {
    tesel::gpu::PlatformDescription platform;
    platform.devices.resize(1);
    platform.devices[0].memory = 6 * 41 * 512 + 4096;  // the planes fit, the labels do not
    tesel::gpu::usePlatform(platform);
    const referencia::Planos in = pattern(41, 41);
    testing::internal::CaptureStderr();
    const EngineRun r = runEngine(in, {});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.result.estado, ResultadoSegmentacion::Estado::FalloGPU);
    EXPECT_EQ(err,
              std::string("Cuda error: ") + cudaGetErrorString(cudaErrorMemoryAllocation) + ".\n");
    EXPECT_FALSE(r.result.motivo.empty());
}

TEST_F(Pipeline, SegmentWithoutUploadIsRefused) {
    ImagenBMP img;
    const ResultadoSegmentacion r = img.engine->segment(50, 50, 0.2f, 0.2f);
    EXPECT_EQ(r.estado, ResultadoSegmentacion::Estado::Rechazada);
}

}  // namespace
