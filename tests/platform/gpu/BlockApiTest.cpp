// The CPU form of the block API on its own: the orders a phase runs its threads in, and (in
// checked builds) the rules a kernel author must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "platform/gpu/BlockApi.h"
#include "platform/gpu/CpuKernel.h"

using namespace tesel::gpu;

namespace {

struct Shared {
    int v[512];
};

struct BlockFixture {
    alignas(64) unsigned char arena[4096];
    Block make(dim3 dim, ThreadOrder order, size_t staticBytes = sizeof(Shared)) {
        return Block(uint3{0, 0, 0}, dim, dim3(1), arena, staticBytes, 0, order);
    }
};

std::vector<unsigned> visitOrder(ThreadOrder order, dim3 dim) {
    BlockFixture f;
    Block b = f.make(dim, order);
    std::vector<unsigned> seen;
    b.forEachThread([&](Thread t) {
        EXPECT_EQ(t.index, (t.z * static_cast<int>(dim.y) + t.y) * static_cast<int>(dim.x) + t.x);
        seen.push_back(static_cast<unsigned>(t.index));
    });
    return seen;
}

TEST(BlockApi, PhasesVisitEveryThreadOnceInTheChosenOrder) {
    for (dim3 dim : {dim3(20, 20), dim3(7, 3, 2), dim3(1), dim3(33)}) {
        const unsigned n = dim.x * dim.y * dim.z;
        std::vector<unsigned> ascending(n);
        std::iota(ascending.begin(), ascending.end(), 0u);
        EXPECT_EQ(visitOrder(ThreadOrder::Natural, dim), ascending);
        std::vector<unsigned> descending(ascending.rbegin(), ascending.rend());
        EXPECT_EQ(visitOrder(ThreadOrder::Reverse, dim), descending);
        std::vector<unsigned> shuffled = visitOrder(ThreadOrder::Shuffled, dim);
        if (n > 4) {
            EXPECT_NE(shuffled, ascending);
        }
        std::sort(shuffled.begin(), shuffled.end());
        EXPECT_EQ(shuffled, ascending);
    }
}

TEST(BlockApi, ShuffledPhasesDifferFromEachOther) {
    BlockFixture f;
    Block b = f.make(dim3(20, 20), ThreadOrder::Shuffled);
    std::vector<unsigned> first, second;
    b.forEachThread([&](Thread t) { first.push_back(static_cast<unsigned>(t.index)); });
    b.forEachThread([&](Thread t) { second.push_back(static_cast<unsigned>(t.index)); });
    EXPECT_NE(first, second);
}

TEST(BlockApi, SumAnyAndPerThreadValuesAcrossPhases) {
    for (ThreadOrder order : {ThreadOrder::Natural, ThreadOrder::Reverse, ThreadOrder::Shuffled}) {
        BlockFixture f;
        Block b = f.make(dim3(20, 20), order);
        BlockSumStorage<int, 512> storage;
        PerThread<int, 400> v;
        b.forEachThread([&](Thread t) { v[t] = t.index * 3 - 100; });
        b.sync();
        EXPECT_EQ(b.sum(storage, [&](Thread t) { return v[t]; }), 3 * 399 * 400 / 2 - 40000);
        EXPECT_TRUE(b.any([&](Thread t) { return v[t] == 500; }));
        EXPECT_FALSE(b.any([&](Thread t) { return v[t] == 501; }));
    }
}

TEST(BlockApi, LowerSharedKeepsTheMinimum) {
    short label = 7;
    EXPECT_FALSE(lowerShared(&label, 9));
    EXPECT_EQ(label, 7);
    EXPECT_FALSE(lowerShared(&label, 7));
    EXPECT_EQ(label, 7);
    EXPECT_TRUE(lowerShared(&label, -3));
    EXPECT_EQ(label, -3);
}

#if TESEL_BLOCK_CHECKS
// Each breaks one rule of the block API.
void readAnotherThreadsValue() {
    BlockFixture f;
    Block b = f.make(dim3(4), ThreadOrder::Natural);
    PerThread<int, 4> v;
    b.forEachThread([&](Thread t) { v[t] = 1; });
    std::vector<Thread> kept;
    b.forEachThread([&](Thread t) { kept.push_back(t); });
    b.forEachThread([&](Thread) { v[kept[0]] += 1; });
}
void barrierInsideAPhase() {
    BlockFixture f;
    Block b = f.make(dim3(4), ThreadOrder::Natural);
    b.forEachThread([&](Thread) { b.sync(); });
}
void phaseInsideAPhase() {
    BlockFixture f;
    Block b = f.make(dim3(4), ThreadOrder::Natural);
    b.forEachThread([&](Thread) { b.forEachThread([](Thread) {}); });
}
void perThreadValueOutsideAPhase() {
    BlockFixture f;
    Block b = f.make(dim3(4), ThreadOrder::Natural);
    PerThread<int, 4> v;
    std::vector<Thread> kept;
    b.forEachThread([&](Thread t) { kept.push_back(t); });
    v[kept[0]] = 1;
}
void twoSharedStructs() {
    BlockFixture f;
    Block b = f.make(dim3(4), ThreadOrder::Natural);
    (void)b.shared<Shared>();
    (void)b.shared<Shared>();
}

TEST(BlockApiDeathTest, BrokenRulesStopTheKernel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(readAnotherThreadsValue(), "read by another thread");
    EXPECT_DEATH(barrierInsideAPhase(), "barrier inside forEachThread");
    EXPECT_DEATH(phaseInsideAPhase(), "forEachThread inside forEachThread");
    EXPECT_DEATH(perThreadValueOutsideAPhase(), "outside forEachThread");
    EXPECT_DEATH(twoSharedStructs(), "more than one shared struct");
}
#endif

void sharedStructLargerThanRegistered() {
    BlockFixture f;
    Block b = f.make(dim3(4), ThreadOrder::Natural, 16);
    (void)b.shared<Shared>();
}

TEST(BlockApiDeathTest, ASharedStructLargerThanRegisteredIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sharedStructLargerThanRegistered(), "larger than the kernel registered");
}

}  // namespace
