// The CPU device's pool: every part runs once, on no more threads at once than asked for; ranges
// are cut as a static schedule cuts them; callers on several threads share one set of workers;
// a run inside a part runs inline; a worker that cannot be made leaves the work to the threads
// there are; the pool sleeps once its work is done; a control group's CPU quota is read.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"
#ifndef _WIN32
#include "tests/support/Proceso.h"
#endif

namespace {

using tesel::gpu::forEachPart;
using tesel::gpu::parallelRanges;

TEST(CpuWorkers, EveryPartRunsOnceOnNoMoreThreadsAtOnceThanAskedFor) {
    struct Case {
        int parts, threads;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{7, 7}, Case{16, 16}, Case{40, 3},
                         Case{1, 8}, Case{200, 15}, Case{9, 2}, Case{5, 1}}) {
        SCOPED_TRACE(std::to_string(c.parts) + " parts on " + std::to_string(c.threads));
        for (int round = 0; round < 100; ++round) {
            std::vector<std::atomic<int>> calls(static_cast<size_t>(c.parts));
            std::atomic<int> wrongCount{0}, inWork{0}, most{0};
            forEachPart(c.parts, c.threads, [&](int part, int count) {
                const int now = ++inWork;
                for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                }
                if (count != c.parts) ++wrongCount;
                ++calls[static_cast<size_t>(part)];
                --inWork;
            });
            ASSERT_EQ(wrongCount.load(), 0);
            for (int p = 0; p < c.parts; ++p) ASSERT_EQ(calls[size_t(p)].load(), 1) << p;
            ASSERT_LE(most.load(), c.threads);
        }
    }
}

TEST(CpuWorkers, RangesAreCutAsAStaticScheduleCutsThem) {
    struct Case {
        long long n;
        int threads;
    };
    for (const Case c :
         {Case{0, 4}, Case{1, 8}, Case{5, 8}, Case{100, 7}, Case{1000003, 15}, Case{64, 0}}) {
        SCOPED_TRACE(std::to_string(c.n) + " over " + std::to_string(c.threads));
        std::vector<std::atomic<int>> seen(static_cast<size_t>(c.n));
        std::mutex mutex;
        std::vector<std::pair<long long, long long>> stretches;
        parallelRanges(c.n, c.threads, [&](long long begin, long long end) {
            for (long long i = begin; i < end; ++i) ++seen[static_cast<size_t>(i)];
            std::lock_guard lock(mutex);
            stretches.emplace_back(begin, end);
        });
        for (long long i = 0; i < c.n; ++i) ASSERT_EQ(seen[size_t(i)].load(), 1) << i;
        std::sort(stretches.begin(), stretches.end());
        const long long parts = std::clamp<long long>(c.threads, 1, std::max(c.n, 1LL));
        ASSERT_EQ(stretches.size(), size_t(c.n > 0 ? parts : 0));
        for (size_t k = 0; k < stretches.size(); ++k)
            EXPECT_EQ(stretches[k],
                      std::make_pair(c.n * (long long)k / parts, c.n * ((long long)k + 1) / parts));
    }
}

TEST(CpuWorkers, CallersOnSeveralThreadsShareOneSetOfWorkers) {
    constexpr int kCallers = 4, kParts = 6, kRounds = 300;
    const int before = tesel::gpu::poolWorkers();
    std::mutex mutex;
    std::set<std::thread::id> callerIds, workerIds;
    std::atomic<long long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            const std::thread::id me = std::this_thread::get_id();
            {
                std::lock_guard lock(mutex);
                callerIds.insert(me);
            }
            for (int round = 0; round < kRounds; ++round)
                forEachPart(kParts, [&](int part, int) {
                    total += part + 1;
                    if (std::this_thread::get_id() == me) return;
                    std::lock_guard lock(mutex);
                    workerIds.insert(std::this_thread::get_id());
                });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 1LL * kCallers * kRounds * kParts * (kParts + 1) / 2);
    for (const std::thread::id id : callerIds) workerIds.erase(id);
    // Teams of their own would have made four callers' worth.
    EXPECT_LE(tesel::gpu::poolWorkers(), std::max(before, kParts - 1));
    EXPECT_LE(workerIds.size(), size_t(tesel::gpu::poolWorkers()));
}

TEST(CpuWorkers, ARunInsideAPartRunsInlineOnItsThread) {
    std::atomic<int> total{0}, elsewhere{0};
    forEachPart(6, [&](int, int) {
        const std::thread::id me = std::this_thread::get_id();
        forEachPart(8, [&](int part, int) {
            total += part;
            if (std::this_thread::get_id() != me) ++elsewhere;
            parallelRanges(10, 4, [&](long long b, long long e) { total += int(e - b); });
        });
    });
    EXPECT_EQ(total.load(), 6 * (28 + 8 * 10));
    EXPECT_EQ(elsewhere.load(), 0);
}

#ifndef _WIN32
// Runs `body` in a child process, whose pool has made no worker yet; its result is the child's
// exit status, 0 when all went well.
void inAChild(const std::function<int()>& body) {
    const tesel::test::FinHijo fin = tesel::test::enHijo([&] {
        alarm(20);  // a child that hangs ends, and says so
        return body();
    });
    ASSERT_TRUE(fin.salio) << "the child hung or crashed (signal " << fin.senal << ")";
    EXPECT_EQ(fin.estado, 0);
}

// A worker that cannot be made, for want of processes or of address space: the parts run on the
// threads there are, down to the caller alone, and the process goes on.
TEST(CpuWorkers, AWorkerThatCannotBeMadeLeavesTheWorkToTheThreadsThereAre) {
    enum class Limit { Processes, AddressSpace };
    for (const Limit limit : {Limit::Processes, Limit::AddressSpace}) {
        // The address sanitizer cannot run under an address-space limit.
        if (limit == Limit::AddressSpace && !tesel::test::kLimiteDeMemoriaPosible) continue;
        SCOPED_TRACE(limit == Limit::Processes ? "RLIMIT_NPROC" : "RLIMIT_AS");
        inAChild([limit] {
            if (limit == Limit::Processes) {
                // The limit holds for an ordinary user only.
                if (!tesel::test::dejarPrivilegios()) return 10;
                const rlimit one{1, 1};
                if (setrlimit(RLIMIT_NPROC, &one) != 0) return 11;
            } else if (!tesel::test::limitarEspacio(size_t{1} << 20)) {
                return 11;  // no room for a thread's stack
            }
            // Under the address-space limit the stacks of the parent's workers, gone in the
            // child, may still serve a few: more are asked for than there were.
            constexpr int kParts = 64;
            std::atomic<long long> sum{0};
            for (int round = 0; round < 50; ++round)
                forEachPart(kParts, [&](int part, int) { sum += part; });
            if (sum.load() != 50LL * kParts * (kParts - 1) / 2) return 1;
            if (limit == Limit::Processes) return tesel::gpu::poolWorkers() == 0 ? 0 : 2;
            return tesel::gpu::poolWorkers() < kParts - 1 ? 0 : 3;
        });
    }
}

TEST(CpuWorkers, AForkedChildMakesWorkersOfItsOwn) {
    forEachPart(6, [](int, int) {});  // the workers the child's copy remembers
    inAChild([] {
        std::atomic<int> sum{0};
        for (int round = 0; round < 50; ++round)
            forEachPart(6, [&](int part, int) { sum += part; });
        return sum.load() == 50 * 15 ? 0 : 1;
    });
}
#endif

#ifdef _WIN32
double processorMs() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

size_t threadsOfThisProcess() {
    const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    size_t n = 0;
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (bool more = Thread32First(all, &t); more; more = Thread32Next(all, &t))
        if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(all);
    return n;
}
#else
double processorMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

size_t threadsOfThisProcess() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}
#endif

TEST(CpuWorkers, ThePoolSleepsWhenItsWorkIsDoneAndOutlivesItsCallers) {
    forEachPart(8, [](int, int) {});
    const size_t before = threadsOfThisProcess();
    for (int caller = 0; caller < 5; ++caller)
        std::thread([] { forEachPart(8, [](int, int) {}); }).join();
    EXPECT_EQ(threadsOfThisProcess(), before) << "callers that come and go make no workers";
    // Long past the time workers look for work: asleep, they take no processor time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double start = processorMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(processorMs() - start, 40.0) << "seven workers spinning would take 1400 ms";
}

TEST(CpuWorkers, AControlGroupsQuotaGivesProcessorsRoundedUp) {
    struct Case {
        const char* text;  // as a cpu.max file holds it
        int processors;
    };
    for (const Case c :
         {Case{"max 100000\n", 0}, Case{"200000 100000\n", 2}, Case{"150000 100000\n", 2},
          Case{"100000 100000", 1}, Case{"1000 100000\n", 1}, Case{"1500000 100000\n", 15},
          Case{"50000 50000\n", 1}, Case{"", 0}, Case{"\n", 0}, Case{"100000\n", 0},
          Case{"-100000 100000\n", 0}, Case{"100000 0\n", 0}, Case{"12x 100000\n", 0},
          Case{"100000 100000 7\n", 0}})
        EXPECT_EQ(tesel::gpu::processorsOfCpuMax(c.text), c.processors) << '"' << c.text << '"';
    // A group's limit and its parents': the least counts, a group without a file sets none.
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() /
                          ("tesel-cgroup-" + std::to_string(tesel::gpu::host::processId()));
    fs::create_directories(root / "a" / "b" / "c");
    const auto put = [](const fs::path& p, const std::string& text) { std::ofstream(p) << text; };
    put(root / "cpu.max", "max 100000\n");
    put(root / "a" / "cpu.max", "400000 100000\n");
    put(root / "a" / "b" / "cpu.max", "250000 100000\n");
    put(root / "groups", "1:cpu:/\n0::/a/b/c\n");
    put(root / "top", "0::/\n");
    put(root / "v1", "4:cpu,cpuacct:/a\n");
    EXPECT_EQ(tesel::gpu::processorsOfControlGroup((root / "groups").string(), root.string()), 3);
    put(root / "a" / "cpu.max", "150000 100000\n");
    EXPECT_EQ(tesel::gpu::processorsOfControlGroup((root / "groups").string(), root.string()), 2);
    EXPECT_EQ(tesel::gpu::processorsOfControlGroup((root / "top").string(), root.string()), 0);
    EXPECT_EQ(tesel::gpu::processorsOfControlGroup((root / "v1").string(), root.string()), 0);
    EXPECT_EQ(tesel::gpu::processorsOfControlGroup((root / "none").string(), root.string()), 0);
    fs::remove_all(root);

    EXPECT_LE(tesel::gpu::hardwareThreads(), std::max(1, tesel::gpu::host::allowedThreads()));
    EXPECT_GE(tesel::gpu::hardwareThreads(), 1);
}

}  // namespace
