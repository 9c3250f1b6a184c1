// Small kernels written in the block API, for the runtime's tests on the CPU and for the nvcc
// compile check of the GPU form.
#pragma once

#include "platform/gpu/KernelEntry.h"

#if !defined(__CUDACC__)
#include "platform/gpu/DeviceCode.h"
// The sample kernels' image (CPU kernels, and the GPU form where the build has nvcc).
const tesel::gpu::DeviceCodeImage& sampleDeviceCodeImage();
void** sampleDeviceCodeHandle();
#endif

namespace sample {

using tesel::gpu::Block;
using tesel::gpu::PerThread;
using tesel::gpu::Thread;

constexpr unsigned kMaxThreads = 512;

// Entry names, as the compilers mangle the entries defined at the bottom of this file.
namespace entry {
inline constexpr const char* kTreeSum = "_Z13sampleTreeSumPKiPi";
inline constexpr const char* kBlockSum = "_Z14sampleBlockSumPKiPi";
inline constexpr const char* kShift = "_Z11sampleShiftPKiPi";
inline constexpr const char* kBrokenShift = "_Z17sampleBrokenShiftPKiPi";
inline constexpr const char* kPerThread = "_Z15samplePerThreadPKiPi";
inline constexpr const char* kDynamic = "_Z13sampleDynamicPii";
inline constexpr const char* kWhere = "_Z11sampleWherePj";
inline constexpr const char* kArgs = "_Z10sampleArgscdN6sample4PairEs6float3PNS_8ArgsEchoE";
inline constexpr const char* kAnyNegative = "_Z17sampleAnyNegativePKiPi";
}  // namespace entry

struct Pair {
    int a;
    int b;
};

struct ArgsEcho {
    char c;
    double d;
    Pair p;
    short s;
    float3 f;
};

TESEL_DEVICE int blockNumber(const Block& b) {
    return static_cast<int>((b.blockIdx.z * b.gridDim.y + b.blockIdx.y) * b.gridDim.x +
                            b.blockIdx.x);
}

// The tree of the region-growing reduction written out with barriers.
struct TreeSumShared {
    tesel::gpu::SharedArray<int, 512> partial;
};
TESEL_DEVICE void treeSumBody(Block& block, const int* in, int* out) {
    TESEL_SHARED(block, TreeSumShared, sh);
    const int base = blockNumber(block) * block.threadCount();
    const int n = block.threadCount();
    block.forEachThread([&](Thread t) {
        for (int i = t.index; i < 512; i += n) sh.partial[i] = i == t.index ? in[base + i] : 0;
    });
    block.sync();
    for (int s = 256; s > 0; s >>= 1) {
        block.forEachThread([&](Thread t) {
            if (t.index < s) sh.partial[t.index] += sh.partial[t.index + s];
        });
        block.sync();
    }
    block.single([&] { out[blockNumber(block)] = sh.partial[0]; });
}

// The same sum through the block API's reduction.
struct BlockSumShared {
    tesel::gpu::BlockSumStorage<int, 512> sum;
};
TESEL_DEVICE void blockSumBody(Block& block, const int* in, int* out) {
    TESEL_SHARED(block, BlockSumShared, sh);
    const int base = blockNumber(block) * block.threadCount();
    const int total = block.sum(sh.sum, [&](Thread t) { return in[base + t.index]; });
    block.single([&] { out[blockNumber(block)] = total; });
}

// Each thread takes its successor's value: a write, a barrier, a read of another thread's
// write.
struct ExchangeShared {
    tesel::gpu::SharedArray<int, kMaxThreads> v;
};
TESEL_DEVICE void shiftBody(Block& block, const int* in, int* out) {
    TESEL_SHARED(block, ExchangeShared, sh);
    const int base = blockNumber(block) * block.threadCount();
    const int n = block.threadCount();
    block.forEachThread([&](Thread t) { sh.v[t.index] = in[base + t.index]; });
    block.sync();
    block.forEachThread([&](Thread t) { out[base + t.index] = sh.v[(t.index + 1) % n]; });
}

// The same exchange, towards the predecessor, with its barrier missing: right only while the
// threads happen to run in ascending order.
TESEL_DEVICE void brokenShiftBody(Block& block, const int* in, int* out) {
    TESEL_SHARED(block, ExchangeShared, sh);
    const int base = blockNumber(block) * block.threadCount();
    block.forEachThread([&](Thread t) {
        sh.v[t.index] = in[base + t.index];
        out[base + t.index] = t.index == 0 ? sh.v[0] : sh.v[t.index - 1];
    });
}

// A per-thread value that lives across a barrier.
TESEL_DEVICE void perThreadBody(Block& block, const int* in, int* out) {
    PerThread<int, kMaxThreads> twice;
    const int base = blockNumber(block) * block.threadCount();
    block.forEachThread([&](Thread t) { twice[t] = 2 * in[base + t.index]; });
    block.sync();
    block.forEachThread([&](Thread t) { out[base + t.index] = twice[t] + 1; });
}

// Dynamic shared memory of `count` ints, written and then read backwards.
TESEL_DEVICE void dynamicBody(Block& block, int* out, int count) {
    auto dyn = block.dynamicShared<int>();
    const int n = block.threadCount();
    block.forEachThread([&](Thread t) {
        for (int i = t.index; i < count; i += n) dyn[i] = 3 * i + 1;
    });
    block.sync();
    const int base = blockNumber(block) * count;
    block.forEachThread([&](Thread t) {
        for (int i = t.index; i < count; i += n) out[base + i] = dyn[count - 1 - i];
    });
}

// Where every thread of every block is: checks the grid's and the blocks' index decomposition.
TESEL_DEVICE void whereBody(Block& block, unsigned* out) {
    const int base = blockNumber(block) * block.threadCount();
    block.forEachThread([&](Thread t) {
        out[base + t.index] = block.blockIdx.x | block.blockIdx.y << 8 | block.blockIdx.z << 16 |
                              static_cast<unsigned>(t.x) << 24 |
                              static_cast<unsigned>(t.y + t.z * static_cast<int>(block.blockDim.y))
                                  << 28;
    });
}

// Echoes its arguments, to check that each reaches the kernel at its offset.
TESEL_DEVICE void argsBody(Block& block, char c, double d, Pair p, short s, float3 f,
                           ArgsEcho* out) {
    block.single([&] { *out = ArgsEcho{c, d, p, s, f}; });
}

// Block-wide "any": whether some thread's value is negative.
TESEL_DEVICE void anyNegativeBody(Block& block, const int* in, int* out) {
    const int base = blockNumber(block) * block.threadCount();
    const bool found = block.any([&](Thread t) { return in[base + t.index] < 0; });
    block.single([&] { out[blockNumber(block)] = found ? 1 : 0; });
}

}  // namespace sample

TESEL_KERNEL_ENTRY(sampleTreeSum, sample::treeSumBody, (const int* in, int* out), (in, out))
TESEL_KERNEL_ENTRY(sampleBlockSum, sample::blockSumBody, (const int* in, int* out), (in, out))
TESEL_KERNEL_ENTRY(sampleShift, sample::shiftBody, (const int* in, int* out), (in, out))
TESEL_KERNEL_ENTRY(sampleBrokenShift, sample::brokenShiftBody, (const int* in, int* out), (in, out))
TESEL_KERNEL_ENTRY(samplePerThread, sample::perThreadBody, (const int* in, int* out), (in, out))
TESEL_KERNEL_ENTRY(sampleDynamic, sample::dynamicBody, (int* out, int count), (out, count))
TESEL_KERNEL_ENTRY(sampleWhere, sample::whereBody, (unsigned* out), (out))
TESEL_KERNEL_ENTRY(sampleArgs, sample::argsBody,
                   (char c, double d, sample::Pair p, short s, float3 f, sample::ArgsEcho* out),
                   (c, d, p, s, f, out))
TESEL_KERNEL_ENTRY(sampleAnyNegative, sample::anyNegativeBody, (const int* in, int* out), (in, out))
