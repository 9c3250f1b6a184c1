#include "platform/gpu/CpuGrid.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

    unsigned char* reserve(size_t n) {
        if (n > size || !bytes) {
            const size_t grown = alignUp(std::max(n, size_t{65536}), kSharedAlignment);
            bytes.reset(
                static_cast<unsigned char*>(host::alignedAllocate(kSharedAlignment, grown)));
            if (!bytes) detail::blockContractViolation("no memory for the shared-memory arena");
            size = grown;
        }
        return bytes.get();
    }
};
thread_local Arena tlArena;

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
    const unsigned long long total =
        static_cast<unsigned long long>(ctx.grid.x) * ctx.grid.y * ctx.grid.z;
    if (total == 0) return;
    const size_t arenaBytes =
        alignUp(ctx.staticSharedBytes, kSharedAlignment) + ctx.dynamicSharedBytes;
    const ThreadOrder order = threadOrder();
    ThreadPlaces places;
    places.fill(ctx.block);
    const int threads =
        static_cast<int>(std::min<unsigned long long>(std::max(ctx.threads, 1), total));
    if (threads == 1) {
        unsigned char* arena = tlArena.reserve(arenaBytes);
        for (unsigned long long i = 0; i < total; ++i)
            runBlock(ctx, body, closure, arena, i, order, places);
        return;
    }
    // Blocks differ in cost (growing stops early where a region is done), so they are handed out
    // in chunks, about eight for each worker: small enough to even out, large enough that
    // neighbouring blocks, which write to the same cache lines of a plane, mostly stay with one
    // worker.
    const long long chunk = std::clamp<long long>(
        static_cast<long long>(total / (static_cast<unsigned long long>(threads) * 8)), 1, 64);
    const long long n = static_cast<long long>(total);
    std::atomic<long long> next{0};
    forEachPart(threads, [&](int, int) {
        unsigned char* arena = tlArena.reserve(arenaBytes);
        for (long long first = next.fetch_add(chunk, std::memory_order_relaxed); first < n;
             first = next.fetch_add(chunk, std::memory_order_relaxed))
            for (long long i = first, last = std::min(n, first + chunk); i < last; ++i)
                runBlock(ctx, body, closure, arena, static_cast<unsigned long long>(i), order,
                         places);
    });
}

}  // namespace tesel::gpu
