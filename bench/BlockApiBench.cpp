// The block API's cost: 1,911 blocks (a 1000 x 800 photograph's tiles) x 50 steps of a 400-thread
// copy, block reduction and barrier, on one core and on all, next to a plain loop doing the same
// work in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "platform/gpu/CpuKernel.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/KernelEntry.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/Registration.h"

namespace {

// 1,911 blocks of 400 threads make 764,400 values in each buffer.
constexpr int kBlocks = 1911;
constexpr int kSteps = 50;
// Must equal the block dimensions given at the launch, 20 x 20, and stay within the 512 entries of
// StepShared.
constexpr int kThreads = 400;

struct StepShared {
    int copy[512];
    tesel::gpu::BlockSumStorage<int, 512> sum;
};

// Each step copies the block's values into shared memory, sums them, and feeds the sum back
// into every thread's value.
TESEL_DEVICE void stepsBody(tesel::gpu::Block& block, const int* in, int* out, int steps) {
    using tesel::gpu::Thread;
    TESEL_SHARED(block, StepShared, sh);
    tesel::gpu::PerThread<int, kThreads> v;
    // Block 2 owns elements 800 to 1199. The ranges do not overlap, so blocks can run in any order
    // or at once.
    const int base = static_cast<int>(block.blockIdx.x) * kThreads;
    block.forEachThread([&](Thread t) { v[t] = in[base + t.index]; });
    for (int s = 0; s < steps; ++s) {
        block.forEachThread([&](Thread t) { sh.copy[t.index] = v[t]; });
        // The sum reads what all threads of the block have copied, so the copies must be complete
        // first.
        block.sync();
        const int total = block.sum(sh.sum, [&](Thread t) { return sh.copy[t.index]; });
        // The mask keeps values within 0 to 65535, so the next total is at most 400 x 65535 =
        // 26,214,000 and fits an int.
        block.forEachThread([&](Thread t) { v[t] = (v[t] ^ total) & 0xFFFF; });
    }
    block.forEachThread([&](Thread t) { out[base + t.index] = v[t]; });
}

}  // namespace

TESEL_KERNEL_ENTRY(benchSteps, stepsBody, (const int* in, int* out, int steps), (in, out, steps))

namespace {

const tesel::gpu::CpuKernel kKernels[] = {
    tesel::gpu::makeCpuKernel<&stepsBody, StepShared>("benchSteps")};
const tesel::gpu::DeviceCodeImage kImage{
    tesel::gpu::kDeviceCodeMagic, tesel::gpu::kDeviceCodeVersion, kKernels, 1, nullptr, 0};
// Initialised before main() runs the benchmarks. It pairs the address of the entry function with
// the name its CPU kernel has in kKernels, so the two strings must match.
void** const gHandle = tesel::gpu::registerDeviceCode(
    kImage, {{reinterpret_cast<const void*>(&benchSteps), "benchSteps"}});

struct Buffers {
    std::vector<int> host;
    int* in = nullptr;
    int* out = nullptr;
    Buffers() : host(kBlocks * kThreads) {
        // Repeatable scattered values, the same on each run: element 0 is 0, element 1 is 31153,
        // element 2 is 62306.
        for (size_t i = 0; i < host.size(); ++i)
            host[i] = static_cast<int>((i * 2654435761u) & 0xFFFF);
        cudaMalloc(reinterpret_cast<void**>(&in), host.size() * sizeof(int));
        cudaMalloc(reinterpret_cast<void**>(&out), host.size() * sizeof(int));
        cudaMemcpy(in, host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice);
    }
};

Buffers& buffers() {
    // Built on the first call and shared by both benchmarks. Each calls this before its timed
    // loop, so filling the buffers is not measured.
    static Buffers b;
    return b;
}

// The same work as plain loops: one block after another, one thread after another.
std::vector<int> plainSteps(const std::vector<int>& in) {
    std::vector<int> out(in.size());
    std::vector<int> v(kThreads), copy(kThreads);
    for (int b = 0; b < kBlocks; ++b) {
        for (int t = 0; t < kThreads; ++t) v[t] = in[b * kThreads + t];
        for (int s = 0; s < kSteps; ++s) {
            // The copy is redundant here but kept, so that both sides do the same work.
            for (int t = 0; t < kThreads; ++t) copy[t] = v[t];
            int total = 0;
            for (int t = 0; t < kThreads; ++t) total += copy[t];
            for (int t = 0; t < kThreads; ++t) v[t] = (v[t] ^ total) & 0xFFFF;
        }
        for (int t = 0; t < kThreads; ++t) out[b * kThreads + t] = v[t];
    }
    return out;
}

void BM_BlockApi(benchmark::State& state) {
    const int cores = static_cast<int>(state.range(0));
    tesel::gpu::setCpuThreads(cores);
    Buffers& b = buffers();
    for (auto _ : state) {
        // Sets the grid and block size for the kernel call that follows, so the two lines belong
        // together in each iteration.
        cudaConfigureCall(dim3(kBlocks), dim3(20, 20), 0, nullptr);
        benchSteps(b.in, b.out, kSteps);
        benchmark::ClobberMemory();
    }
    std::vector<int> got(b.host.size());
    cudaMemcpy(got.data(), b.out, got.size() * sizeof(int), cudaMemcpyDeviceToHost);
    // The kernel leaves its input alone, so each iteration writes the same output and checking the
    // last one, outside the timing, is enough.
    if (got != plainSteps(b.host)) state.SkipWithError("the block API's result differs");
    state.counters["cores"] = cores;
    tesel::gpu::setCpuThreads(0);
}

void BM_PlainLoop(benchmark::State& state) {
    const std::vector<int>& in = buffers().host;
    // DoNotOptimize keeps the compiler from removing a result nobody reads.
    for (auto _ : state) benchmark::DoNotOptimize(plainSteps(in));
    state.counters["cores"] = 1;
}

}  // namespace

// Needs at least one value: for an empty vector min_element returns end(), which must not be
// dereferenced.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_PlainLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);
// Wall time is what counts, since work done on other threads would not show in the main thread's
// CPU time.
BENCHMARK(BM_BlockApi)
    ->Arg(1)
    ->Arg(tesel::gpu::hardwareThreads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
