#include "platform/gpu/CpuGrid.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/HostSystem.h"

namespace tesel::gpu {
namespace {

std::atomic<int> gThreadOrder{static_cast<int>(ThreadOrder::Natural)};

// Each worker keeps one arena for the shared memory of the blocks it runs; it only grows, so
// launches after the first allocate nothing.
struct Arena {
    std::unique_ptr<unsigned char[], void (*)(void*)> bytes{nullptr, host::alignedRelease};
    size_t size = 0;

    // Null when the memory cannot be had.
    unsigned char* reserve(size_t n) {
        if (n > size || !bytes) {
            const size_t grown = alignUp(std::max(n, size_t{65536}), kSharedAlignment);
            bytes.reset(
                static_cast<unsigned char*>(host::alignedAllocate(kSharedAlignment, grown)));
            size = bytes ? grown : 0;
        }
        return bytes.get();
    }
};
thread_local Arena tlArena;

// The launch of this thread that ran out of memory for an arena, for the runtime to report.
thread_local bool tlNoArena = false;

void runBlock(const LaunchContext& ctx, BlockBody body, void* closure, unsigned char* arena,
              unsigned long long i, ThreadOrder order, const ThreadPlaces& places) {
    const unsigned long long nx = ctx.grid.x, ny = ctx.grid.y;
    const uint3 idx{static_cast<unsigned>(i % nx), static_cast<unsigned>((i / nx) % ny),
                    static_cast<unsigned>(i / (nx * ny))};
#if TESEL_BLOCK_CHECKS
    // Shared memory starts as garbage on a GPU: make reads before writes visible.
    std::memset(arena, 0xA5,
                alignUp(ctx.staticSharedBytes, kSharedAlignment) + ctx.dynamicSharedBytes);
#endif
    Block block(idx, ctx.block, ctx.grid, arena, ctx.staticSharedBytes, ctx.dynamicSharedBytes,
                order, &places, ctx.entryName);
    body(closure, block);
}

}  // namespace

void setThreadOrder(ThreadOrder order) {
    gThreadOrder.store(static_cast<int>(order));
}
ThreadOrder threadOrder() {
    return static_cast<ThreadOrder>(gThreadOrder.load());
}

void setGpuSchedules(bool on) {
    detail::gGpuSchedules.store(on);
}

namespace detail {

std::atomic<bool> gGpuSchedules{false};

void blockContractViolation(const char* what) {
    std::fprintf(stderr, "tesel: block API contract broken: %s\n", what);
    std::abort();
}

const unsigned* shuffledOrder(unsigned count) {
    thread_local std::vector<unsigned> perm;
    thread_local unsigned long long stateWord = 0x9E3779B97F4A7C15ull;
    perm.resize(count);
    for (unsigned i = 0; i < count; ++i) perm[i] = i;
    for (unsigned i = count; i > 1; --i) {
        // splitmix64: a fixed sequence, so a failing order can be run again
        unsigned long long z = (stateWord += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::swap(perm[i - 1], perm[z % i]);
    }
    return perm.data();
}

}  // namespace detail

void runGrid(const LaunchContext& ctx, BlockBody body, void* closure) {
    tlNoArena = false;
    const unsigned long long total =
        static_cast<unsigned long long>(ctx.grid.x) * ctx.grid.y * ctx.grid.z;
    if (total == 0) return;
    const size_t arenaBytes =
        alignUp(ctx.staticSharedBytes, kSharedAlignment) + ctx.dynamicSharedBytes;
    const ThreadOrder order = threadOrder();
    ThreadPlaces places;
    places.fill(ctx.block);
    // A worker more is worth waking only for work enough to pay for its coming: a launch over a
    // tenth of a megapixel takes six, one over a megapixel every core.
    constexpr unsigned long long kItemsPerThread = 16384;
    const unsigned long long blockItems =
        static_cast<unsigned long long>(ctx.block.x) * ctx.block.y * ctx.block.z;
    const unsigned long long blocksPerThread = std::max<unsigned long long>(
        1, kItemsPerThread / std::max<unsigned long long>(blockItems, 1));
    const int threads = static_cast<int>(
        std::min<unsigned long long>({static_cast<unsigned long long>(std::max(ctx.threads, 1)),
                                      std::max<unsigned long long>(1, total / blocksPerThread)}));
    if (threads == 1) {
        unsigned char* arena = tlArena.reserve(arenaBytes);
        if (arena == nullptr) {
            tlNoArena = true;
            return;
        }
        for (unsigned long long i = 0; i < total; ++i)
            runBlock(ctx, body, closure, arena, i, order, places);
        return;
    }
    // Blocks differ in cost (growing stops early where a region is done), so they are handed out
    // in chunks, about eight for each worker: small enough to even out, large enough that
    // neighbouring blocks, which write to the same cache lines of a plane, mostly stay with one
    // worker.
    const unsigned long long chunk =
        std::max(std::clamp<unsigned long long>(
                     total / (static_cast<unsigned long long>(threads) * 8), 1, 64),
                 (total + INT_MAX - 1) / INT_MAX);
    const int chunks = static_cast<int>((total + chunk - 1) / chunk);
    // A thread without memory for its arena runs none of its blocks, and the launch fails.
    std::atomic<bool> noArena{false};
    forEachPart(chunks, threads, [&](int c, int) {
        unsigned char* arena = tlArena.reserve(arenaBytes);
        if (arena == nullptr || noArena.load(std::memory_order_relaxed)) {
            noArena.store(true, std::memory_order_relaxed);
            return;
        }
        const unsigned long long first = static_cast<unsigned long long>(c) * chunk;
        for (unsigned long long i = first, last = std::min(total, first + chunk); i < last; ++i)
            runBlock(ctx, body, closure, arena, i, order, places);
    });
    if (noArena.load()) tlNoArena = true;
}

bool launchHadNoArena() {
    return std::exchange(tlNoArena, false);
}

}  // namespace tesel::gpu
