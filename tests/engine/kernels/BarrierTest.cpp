// Every barrier of the five kernels is needed: with any one of them switched off, the checked
// build's shared-memory checks stop the kernel. A barrier nothing catches would be redundant (or
// the checks incomplete); one no run reaches would go unchecked, so the barriers the runs pass
// are compared with those the kernels' sources hold.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/kernels/Kernels.h"
#include "platform/gpu/BlockChecks.h"
#include "platform/gpu/Platform.h"

namespace {

using tesel::gpu::BarrierId;
using tesel::gpu::launch;

const dim3 kBloque(20, 20, 1);

template <class T>
struct DeviceArray {
    T* p = nullptr;
    explicit DeviceArray(size_t bytes) {
        cudaMalloc(reinterpret_cast<void**>(&p), bytes);
        cudaMemset(p, 0, bytes);
    }
    ~DeviceArray() { cudaFree(p); }
};

// Three kernels over an image of 61 x 41 (3 x 2 tiles), uniform enough that regions grow; the
// growth on the GPU's schedule (the CPU's grows each tile on one thread, with no barrier).
void convertGrowPaint(int steps) {
    const int W = 61, H = 41;
    DeviceArray<unsigned char> planes(6 * 512 * H);
    unsigned char* p = planes.p;
    std::vector<unsigned char> host(512 * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) host[y * 512 + x] = static_cast<unsigned char>(100 + x % 3);
    for (int k = 0; k < 3; ++k)
        cudaMemcpy(p + k * 512 * H, host.data(), host.size(), cudaMemcpyHostToDevice);
    const tagRGBTriplet rgb{p, p + 512 * H, p + 2 * 512 * H};
    const tagYCbCrTriplet ycc{p + 3 * 512 * H, p + 4 * 512 * H, p + 5 * 512 * H};
    DeviceArray<short> labelPunto(512 * H);
    DeviceArray<float3> medias(6 * sizeof(float3));
    DeviceArray<short> regiones(6 * sizeof(short));
    punto semilla{};
    semilla.x = semilla.y = 10;
    launch<&kernels::RGBtoYCbCr>(dim3(3, 2), kBloque, 0, rgb, ycc, 512ull);
    tesel::gpu::setGpuSchedules(true);
    launch<&kernels::regionGrowingOnDevice>(dim3(3, 2), kBloque, 0, semilla, 256ull, labelPunto.p,
                                            6, medias.p, 512ull, ycc, steps, 0.2f);
    tesel::gpu::setGpuSchedules(false);
    launch<&kernels::regionGrowingOnDevice3>(dim3(3, 2), kBloque, 0, regiones.p, 256ull,
                                             labelPunto.p, 512ull, ycc);
    launch<&kernels::YCbCrtoRGB>(dim3(3, 2), kBloque, 0, rgb, ycc, 512ull);
}

// The merge of 45 x 33 tiles in bands of similar means, its labels in shared memory or in device
// memory, on the CPU's schedule or the GPU's.
void merge(int iterations, bool enCompartida, bool gpuSchedules) {
    const int Bx = 45, By = 33, n = Bx * By;
    std::vector<float3> means(n);
    for (int k = 0; k < n; ++k)
        means[k] =
            float3{60.0f + 40.0f * static_cast<float>((k % Bx / 7 + k / Bx / 5) % 3), 128, 128};
    DeviceArray<float3> medias(n * sizeof(float3));
    cudaMemcpy(medias.p, means.data(), n * sizeof(float3), cudaMemcpyHostToDevice);
    DeviceArray<short> labels(kernels::bytesLabelRegionGlobal(n, enCompartida));
    tesel::gpu::setGpuSchedules(gpuSchedules);
    launch<&kernels::regionGrowingOnDevice2>(dim3(1), kBloque, enCompartida ? n * 2 : 0, labels.p,
                                             Bx, By, medias.p, iterations, 0.2f);
    tesel::gpu::setGpuSchedules(false);
}

struct Scenario {
    const char* name;
    std::function<void()> run;
};

const Scenario kScenarios[] = {
    {"conversion, growing and painting", [] { convertGrowPaint(50); }},
    {"growing without a step", [] { convertGrowPaint(0); }},
    {"the merge in one ordered pass", [] { merge(50, true, false); }},
    {"the merge in parallel iterations", [] { merge(5, true, false); }},
    {"the merge on the GPU's schedule", [] { merge(50, true, true); }},
    {"the merge in device memory, ordered", [] { merge(50, false, false); }},
    {"the merge in device memory, in parallel", [] { merge(5, false, true); }},
};

// The barriers the kernels' sources hold: each line that calls a block's sync().
std::set<std::string> barriersInTheSources() {
    std::set<std::string> found;
    for (const char* file : {"RGBtoYCbCr.cuh", "YCbCrtoRGB.cuh", "TileGrowth.cuh", "TileMerge.cuh",
                             "RegionPainting.cuh"}) {
        std::ifstream in(std::string(TESEL_SOURCE_DIR) + "/engine/kernels/" + file);
        EXPECT_TRUE(in) << file;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (line.find("block.sync()") != std::string::npos)
                found.insert(std::string(file) + ":" + std::to_string(number));
        }
    }
    return found;
}

class Barriers : public ::testing::Test {
  protected:
    void SetUp() override {
        tesel::gpu::usePlatform(tesel::gpu::cpuPlatform());
        tesel::gpu::setCpuThreads(1);
    }
    void TearDown() override {
        tesel::gpu::recordBarriers(false);
        tesel::gpu::switchOffBarrier({});
        tesel::gpu::setCpuThreads(0);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
};

TEST_F(Barriers, EveryBarrierOfTheFiveKernelsIsNeeded) {
    if (!TESEL_BLOCK_CHECKS) GTEST_SKIP() << "the shared-memory checks are in checked builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::set<std::string> reached;
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        // The kernels as they are pass the checks.
        tesel::gpu::recordBarriers(true);
        s.run();
        tesel::gpu::recordBarriers(false);
        for (const BarrierId& id : tesel::gpu::barriersRecorded()) {
            reached.insert(id.text());
            EXPECT_DEATH(
                {
                    tesel::gpu::switchOffBarrier(id);
                    s.run();
                },
                "shared memory (race|read before it is written) in regionGrowingOnDevice")
                << "nothing needs the barrier at " << id.text();
        }
    }
    EXPECT_EQ(reached, barriersInTheSources());
}

}  // namespace
