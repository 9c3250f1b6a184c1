// The CPU form of the block API on its own: the orders a phase runs its threads in, and (in
// checked builds) the rules a kernel author must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "SampleKernels.cuh"
#include "platform/gpu/BlockApi.h"
#include "platform/gpu/BlockChecks.h"
#include "platform/gpu/CpuKernel.h"
#include "platform/gpu/Launch.h"

using namespace tesel::gpu;

namespace {

// 512 ints take 2048 bytes, which fits the fixture's arena of 4096.
struct Shared {
    int v[512];
};

// The block is given a pointer to this arena, so the fixture must outlive each block made from it.
struct BlockFixture {
    alignas(64) unsigned char arena[4096] = {};
    // Makes block (0, 0, 0) of a grid of one block, with no dynamic shared memory. A caller can
    // pass a smaller staticBytes to stand for a kernel registered with too little.
    Block make(dim3 dim, ThreadOrder order, size_t staticBytes = sizeof(Shared)) {
        return Block(uint3{0, 0, 0}, dim, dim3(1), arena, staticBytes, 0, order);
    }
};

// Returns the thread indices in the order the phase visited them. The plain push_back works
// because the CPU form runs the threads one after another.
std::vector<unsigned> visitOrder(ThreadOrder order, dim3 dim) {
    BlockFixture f;
    Block b = f.make(dim, order);
    std::vector<unsigned> seen;
    b.forEachThread([&](Thread t) {
        // x runs fastest, then y, then z: in a 7 x 3 x 2 block, thread (2, 1, 1) has index (1 * 3
        // + 1) * 7 + 2 = 30.
        EXPECT_EQ(t.index, (t.z * static_cast<int>(dim.y) + t.y) * static_cast<int>(dim.x) + t.x);
        seen.push_back(static_cast<unsigned>(t.index));
    });
    return seen;
}

TEST(BlockApi, PhasesVisitEveryThreadOnceInTheChosenOrder) {
    // The shapes cover two, three and one dimensions plus a single thread, giving 400, 42, 1 and
    // 33 threads.
    for (dim3 dim : {dim3(20, 20), dim3(7, 3, 2), dim3(1), dim3(33)}) {
        const unsigned n = dim.x * dim.y * dim.z;
        std::vector<unsigned> ascending(n);
        std::iota(ascending.begin(), ascending.end(), 0u);
        EXPECT_EQ(visitOrder(ThreadOrder::Natural, dim), ascending);
        std::vector<unsigned> descending(ascending.rbegin(), ascending.rend());
        EXPECT_EQ(visitOrder(ThreadOrder::Reverse, dim), descending);
        std::vector<unsigned> shuffled = visitOrder(ThreadOrder::Shuffled, dim);
        // A shuffle of very few threads can come out ascending, and a single thread has no other
        // order, so small blocks skip this check.
        if (n > 4) {
            EXPECT_NE(shuffled, ascending);
        }
        // Once sorted, the shuffled order must equal the ascending one, which proves that no
        // thread was missed or run twice.
        std::sort(shuffled.begin(), shuffled.end());
        EXPECT_EQ(shuffled, ascending);
    }
}

TEST(BlockApi, ShuffledPhasesDifferFromEachOther) {
    BlockFixture f;
    // Both phases run on the same block, since the test is about the order changing from one phase
    // to the next within it.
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
        // The values run from -100 for thread 0 to 1097 for thread 399. They are read back in
        // later phases, so they must survive the barrier.
        b.forEachThread([&](Thread t) { v[t] = t.index * 3 - 100; });
        b.sync();
        // Three times the sum of 0 to 399 is 239400; taking off 100 for each of 400 threads leaves
        // 199400, whatever the order.
        EXPECT_EQ(b.sum(storage, [&](Thread t) { return v[t]; }), 3 * 399 * 400 / 2 - 40000);
        // Thread 200 holds 3 * 200 - 100 = 500. No thread holds 501, because 601 is not a multiple
        // of 3.
        EXPECT_TRUE(b.any([&](Thread t) { return v[t] == 500; }));
        EXPECT_FALSE(b.any([&](Thread t) { return v[t] == 501; }));
    }
}

TEST(BlockApi, AtomicLowerKeepsTheMinimum) {
    short label = 7;
    // The result tells whether the value was lowered, so a larger or an equal candidate returns
    // false and changes nothing.
    EXPECT_FALSE(atomicLower(label, 9));
    EXPECT_EQ(label, 7);
    EXPECT_FALSE(atomicLower(label, 7));
    EXPECT_EQ(label, 7);
    EXPECT_TRUE(atomicLower(label, -3));
    EXPECT_EQ(label, -3);
    // 70000 needs more than 16 bits, so a store to the low half alone would leave 65548 instead of
    // 12.
    int word = 70000;
    EXPECT_TRUE(atomicLower(word, 12));
    EXPECT_EQ(word, 12);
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
    // Thread 0 uses its own value here and passes; thread 1 is the first to touch a value that is
    // not its own. The += makes it a read as well as a write.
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
    // The inner phase does nothing, so it is the nesting itself that has to stop the run.
    b.forEachThread([&](Thread) { b.forEachThread([](Thread) {}); });
}
void perThreadValueOutsideAPhase() {
    BlockFixture f;
    Block b = f.make(dim3(4), ThreadOrder::Natural);
    PerThread<int, 4> v;
    std::vector<Thread> kept;
    b.forEachThread([&](Thread t) { kept.push_back(t); });
    // The index is a valid one and the slot belongs to thread 0; what breaks the rule is that no
    // phase is running.
    v[kept[0]] = 1;
}
void twoSharedStructs() {
    BlockFixture f;
    Block b = f.make(dim3(4), ThreadOrder::Natural);
    (void)b.shared<Shared>();
    (void)b.shared<Shared>();
}

TEST(BlockApiDeathTest, BrokenRulesStopTheKernel) {
    // The threadsafe style starts the test program afresh for the child process, instead of
    // running the statement straight after a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(readAnotherThreadsValue(), "read by another thread");
    EXPECT_DEATH(barrierInsideAPhase(), "barrier inside forEachThread");
    EXPECT_DEATH(phaseInsideAPhase(), "forEachThread inside forEachThread");
    EXPECT_DEATH(perThreadValueOutsideAPhase(), "outside forEachThread");
    EXPECT_DEATH(twoSharedStructs(), "more than one shared struct");
}

// --- shared memory, element by element -----------------------------------------------------

struct Checked {
    SharedArray<int, 64> v;
};

// Runs `body` in a block of 8 threads with a fresh shared struct, in the order given.
struct CheckedBlock {
    // Zeroed for each CheckedBlock, so the tests use a new temporary per run and no data carries
    // over.
    alignas(64) unsigned char arena[4096] = {};
    template <class F>
    void run(F&& body, ThreadOrder order = ThreadOrder::Natural, size_t dynamicBytes = 256) {
        // Block (2, 1, 0) of a 3 x 2 grid with 4 x 2 threads. The expected messages quote these
        // numbers: thread 7 is (3, 1, 0), for instance.
        Block b(uint3{2, 1, 0}, dim3(4, 2), dim3(3, 2), arena, sizeof(Checked), dynamicBytes,
                order);
        Checked& sh = b.shared<Checked>();
        body(b, sh);
    }
};

// Writes elements 0 to 7, each by the thread of that index, then ends the interval. Later accesses
// therefore clash neither with these writes nor with the rule against reading unwritten elements.
void initialise(Block& b, Checked& sh) {
    b.forEachThread([&](Thread t) { sh.v[t.index] = t.index; });
    b.sync();
}

struct Broken {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*body)(Block&, Checked&);
    const char* says;  // a regular expression over the message
};

// Each breaks the rules in a way the CPU form's loop order would hide.
const Broken kBroken[] = {
    {"a read of another thread's write with no barrier between",
     [](Block& b, Checked& sh) {
         b.forEachThread([&](Thread t) { sh.v[t.index] = 1; });
         // The cast asks for the element's value, so a read takes place though the result is
         // dropped. Thread 0 runs first in natural order and reads (0 + 7) % 8 = 7, which the CPU
         // loop has already filled.
         b.forEachThread([&](Thread t) { (void)static_cast<int>(sh.v[(t.index + 7) % 8]); });
     },
     "race in a block run by hand, block \\(2, 1, 0\\): thread 0 \\(0, 0, 0\\) reads element 7 "
     "of the array at byte 0 of the shared struct, which thread 7 \\(3, 1, 0\\) wrote since the "
     "last barrier"},
    {"a write after another thread's read (as the growing kernel's join would be)",
     [](Block& b, Checked& sh) {
         initialise(b, sh);
         // Thread 7 reads element (7 + 1) % 8 = 0, so in the next phase thread 0, the first to
         // write, already clashes.
         b.forEachThread([&](Thread t) { (void)static_cast<int>(sh.v[(t.index + 1) % 8]); });
         b.forEachThread([&](Thread t) { sh.v[t.index] = 0; });
     },
     "thread 0 \\(0, 0, 0\\) writes element 0 of the array at byte 0 of the shared struct, which "
     "thread 7 \\(3, 1, 0\\) read since the last barrier"},
    {"two threads' writes in one interval",
     [](Block& b, Checked& sh) { b.forEachThread([&](Thread t) { sh.v[3] = t.index; }); },
     "thread 1 \\(1, 0, 0\\) writes element 3 .*, which thread 0 \\(0, 0, 0\\) wrote"},
    {"a plain write among indivisible ones",
     [](Block& b, Checked& sh) {
         initialise(b, sh);
         b.forEachThread([&](Thread t) {
             // Threads 0 to 4 have lowered the element by the time thread 5 stores to it in
             // natural order, so the message names thread 4 as the last one.
             if (t.index == 5)
                 sh.v[0] = 9;
             else
                 atomicLower(sh.v[0], -t.index);
         });
     },
     "thread 5 \\(1, 1, 0\\) writes element 0 .*, which thread 4 \\(0, 1, 0\\) lowered"},
    {"a read of another thread's indivisible minimum",
     [](Block& b, Checked& sh) {
         initialise(b, sh);
         b.forEachThread([&](Thread t) {
             // Natural order runs thread 2 before thread 3, so the lowering comes first and the
             // read is the access reported. The next case swaps the two.
             if (t.index == 2) atomicLower(sh.v[4], 0);
             if (t.index == 3) (void)static_cast<int>(sh.v[4]);
         });
     },
     "thread 3 \\(3, 0, 0\\) reads element 4 .*, which thread 2 \\(2, 0, 0\\) lowered"},
    {"an indivisible minimum after another thread's read",
     [](Block& b, Checked& sh) {
         initialise(b, sh);
         b.forEachThread([&](Thread t) {
             if (t.index == 2) (void)static_cast<int>(sh.v[4]);
             if (t.index == 3) atomicLower(sh.v[4], 0);
         });
     },
     "thread 3 \\(3, 0, 0\\) lowers element 4 .*, which thread 2 \\(2, 0, 0\\) read"},
    {"a read before any thread has written",
     [](Block& b, Checked& sh) {
         // There is no initialise here on purpose. The arena is zeroed, so the read would quietly
         // give 0; and as each thread reads its own element, it is no race either.
         b.forEachThread([&](Thread t) { (void)static_cast<int>(sh.v[t.index]); });
     },
     "read before it is written in a block run by hand, block \\(2, 1, 0\\): thread 0 \\(0, 0, "
     "0\\) reads element 0 of the array at byte 0 of the shared struct, which no thread"},
    {"the GPU's thread 0 writes in single, another thread reads",
     [](Block& b, Checked& sh) {
         initialise(b, sh);
         // A write in single counts as thread 0's. Thread 0 may read it back in the next phase, so
         // thread 1 is the first to be reported.
         b.single([&] { sh.v[5] = 1; });
         b.forEachThread([&](Thread) { (void)static_cast<int>(sh.v[5]); });
     },
     "thread 1 \\(1, 0, 0\\) reads element 5 .*, which thread 0 \\(0, 0, 0\\) wrote"},
    {"code outside a phase reads what a thread wrote",
     [](Block& b, Checked& sh) {
         // Code outside a phase stands for all threads at once, so its read of element 6 clashes
         // with the write by thread 6 when no barrier lies between.
         b.forEachThread([&](Thread t) { sh.v[t.index] = 1; });
         (void)static_cast<int>(sh.v[6]);
     },
     "every thread \\(outside a phase\\) reads element 6 .*, which thread 6 \\(2, 1, 0\\) wrote"},
    {"code outside a phase writes", [](Block&, Checked& sh) { sh.v[0] = 1; },
     "written outside a phase"},
    {"an index past the array",
     [](Block& b, Checked& sh) { b.forEachThread([&](Thread t) { sh.v[60 + t.index] = 0; }); },
     "indexed past its size: element 64 of 64"},
    {"dynamic shared memory",
     [](Block& b, Checked&) {
         // The default of 256 dynamic bytes has room for 128 shorts, of which the eight threads
         // use the first eight.
         auto d = b.dynamicShared<short>();
         b.forEachThread([&](Thread t) { d[t.index] = 1; });
         // Thread 0 reads element 7 - 0 = 7, written by thread 7 in the phase before.
         b.forEachThread([&](Thread t) { d[t.index] = static_cast<short>(d[7 - t.index] + 1); });
     },
     "thread 0 \\(0, 0, 0\\) reads element 7 of dynamic shared memory, which thread 7 .* wrote"},
    {"block memory",
     [](Block& b, Checked&) {
         static int words[16];
         auto m = b.blockMemory(words, 16);
         b.forEachThread([&](Thread t) { m[t.index] = 1; });
         // The exclusive or pairs neighbours, 0 with 1 and 2 with 3, so thread 0 reads what thread
         // 1 wrote.
         b.forEachThread([&](Thread t) { m[t.index] = m[t.index ^ 1] + 1; });
     },
     "thread 0 \\(0, 0, 0\\) reads element 1 of the block memory at .*, which thread 1 .* wrote"},
};

TEST(BlockApiDeathTest, SharedMemoryRacesStopTheKernelInEveryThreadOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Broken& c : kBroken) {
        SCOPED_TRACE(c.what);
        // The full message is matched in natural order alone, because which thread is caught first
        // depends on the order.
        EXPECT_DEATH(CheckedBlock().run(c.body), c.says);
        // In the other orders it is enough that the run stops with a message of the right kind.
        for (ThreadOrder order : {ThreadOrder::Reverse, ThreadOrder::Shuffled})
            EXPECT_DEATH(CheckedBlock().run(c.body, order), "shared memory|indexed past");
    }
}

TEST(BlockApi, SharedMemoryKeptByTheRulesPassesTheChecks) {
    for (ThreadOrder order : {ThreadOrder::Natural, ThreadOrder::Reverse, ThreadOrder::Shuffled}) {
        CheckedBlock().run(
            [](Block& b, Checked& sh) {
                initialise(b, sh);
                // Every thread reads another's element after the barrier, and its own.
                int seen = 0;
                // Each of the two reads covers 0 to 7 once, and those add up to 28. Several
                // threads reading one element in an interval is no race.
                b.forEachThread([&](Thread t) { seen += sh.v[(t.index + 3) % 8] + sh.v[t.index]; });
                EXPECT_EQ(seen, 2 * 28);
                // The phase above let other threads read each element, so writing them now without
                // this barrier would be a race.
                b.sync();
                // Its own read, then its own write.
                b.forEachThread([&](Thread t) { sh.v[t.index] = sh.v[t.index] + 1; });
                // Keeps thread 0's plain write to element 0 apart from the lowering by all the
                // threads that follows.
                b.sync();
                // Many threads lower one element in one interval: indivisible, so no race.
                b.forEachThread([&](Thread t) { atomicLower(sh.v[0], -t.index); });
                // A collective ends the interval as its barrier does on the GPU.
                EXPECT_TRUE(b.any([&](Thread t) { return t.index == 7; }));
                // Element 0 held 1 after the increment, and the candidates run from 0 to -7, so -7
                // remains. This read outside a phase is allowed because any() has ended the
                // interval.
                EXPECT_EQ(static_cast<int>(sh.v[0]), -7);  // read by every thread
                b.single([&] { sh.v[1] = 42; });
                // Without this barrier the reads by threads 1 to 7 would race with the write in
                // single.
                b.sync();
                b.forEachThread([&](Thread) { EXPECT_EQ(static_cast<int>(sh.v[1]), 42); });
            },
            order);
    }
}

TEST(BlockApiDeathTest, AMissingBarrierInALaunchedKernelNamesTheKernel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The allocations stand inside the death statement, so they happen in the child that dies and
    // the parent has nothing to free. The 400 ints match the 20 x 20 threads of the one block.
    EXPECT_DEATH(
        {
            int* in = nullptr;
            int* out = nullptr;
            cudaMalloc(reinterpret_cast<void**>(&in), 400 * sizeof(int));
            cudaMalloc(reinterpret_cast<void**>(&out), 400 * sizeof(int));
            cudaMemset(in, 0, 400 * sizeof(int));
            launch<&sample::brokenShiftBody>(dim3(1), dim3(20, 20), 0, in, out);
        },
        "shared memory race in sampleBrokenShift, block \\(0, 0, 0\\): thread 1 \\(1, 0, 0\\) "
        "reads "
        "element 0 of the array at byte 0 of the shared struct, which thread 0 \\(0, 0, 0\\) "
        "wrote since the last barrier");
}

TEST(BlockApi, BarriersAreRecordedAndOneCanBeSwitchedOff) {
    auto body = [](Block& b, Checked& sh) {
        b.forEachThread([&](Thread t) { sh.v[t.index] = 1; });
        b.sync();  // the barrier the test switches off
        b.forEachThread([&](Thread t) { (void)static_cast<int>(sh.v[7 - t.index]); });
    };
    recordBarriers(true);
    CheckedBlock().run(body);
    // The second run passes the same barrier again, yet one id is expected below: barriers are
    // recorded by their place in the source, not by each pass.
    CheckedBlock().run(body);
    recordBarriers(false);
    const std::vector<BarrierId> ids = barriersRecorded();
    ASSERT_EQ(ids.size(), 1u);
    // rfind from position 0 can match at the very start alone, so this tests that the text begins
    // with the file name and a colon.
    EXPECT_EQ(ids[0].text().rfind("BlockApiTest.cpp:", 0), 0u) << ids[0].text();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The barrier is switched off in the child process, so the parent keeps it. The child runs the
    // test from its start, so its ids are filled by its own recording.
    EXPECT_DEATH(
        {
            switchOffBarrier(ids[0]);
            CheckedBlock().run(body);
        },
        "thread 0 \\(0, 0, 0\\) reads element 7 .*, which thread 7 .* wrote");
    // An empty id switches off no barrier, so the same body must pass again.
    switchOffBarrier({});
    CheckedBlock().run(body);
}
#endif

void sharedStructLargerThanRegistered() {
    BlockFixture f;
    // Registers 16 bytes, while Shared needs 2048. This test stands outside the checked-build
    // section, so the refusal is expected in all builds.
    Block b = f.make(dim3(4), ThreadOrder::Natural, 16);
    (void)b.shared<Shared>();
}

TEST(BlockApiDeathTest, ASharedStructLargerThanRegisteredIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(sharedStructLargerThanRegistered(), "larger than the kernel registered");
}

}  // namespace
