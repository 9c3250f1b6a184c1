// The CPU device's teams of workers: every part runs once, each on its own thread, whatever the
// order of sizes asked for; ranges are cut as a static schedule cuts them; callers on several
// threads each have a team of their own; a team sleeps once its work is done and goes with the
// thread that made it.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/gpu/CpuWorkers.h"

namespace {

using tesel::gpu::forEachPart;
using tesel::gpu::parallelRanges;

TEST(CpuWorkers, EveryPartRunsOnceOnAThreadOfItsOwnWhateverTheSizesAskedFor) {
    const std::thread::id caller = std::this_thread::get_id();
    int most = 1;
    for (const int parts : {1, 2, 3, 7, 15, 16, 3, 1, 9, 2, 16, 5}) {
        most = std::max(most, parts);
        for (int round = 0; round < 200; ++round) {
            std::vector<std::atomic<int>> calls(static_cast<size_t>(parts));
            std::vector<std::thread::id> where(static_cast<size_t>(parts));
            std::atomic<int> wrongCount{0};
            forEachPart(parts, [&](int part, int count) {
                if (count != parts) ++wrongCount;
                ++calls[static_cast<size_t>(part)];
                where[static_cast<size_t>(part)] = std::this_thread::get_id();
            });
            ASSERT_EQ(wrongCount.load(), 0);
            for (int p = 0; p < parts; ++p)
                ASSERT_EQ(calls[size_t(p)].load(), 1) << parts << "/" << p;
            ASSERT_EQ(where[0], caller) << "the caller takes part 0";
            ASSERT_EQ(std::set<std::thread::id>(where.begin(), where.end()).size(), size_t(parts));
        }
        EXPECT_EQ(tesel::gpu::teamWorkers(), most - 1) << "the team only grows";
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

TEST(CpuWorkers, CallersOnSeveralThreadsEachHaveATeamOfTheirOwn) {
    constexpr int kCallers = 4, kParts = 6, kRounds = 300;
    std::mutex mutex;
    std::vector<std::set<std::thread::id>> teams(kCallers);
    std::atomic<long long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round)
                forEachPart(kParts, [&](int part, int) {
                    total += part + 1;
                    std::lock_guard lock(mutex);
                    teams[size_t(c)].insert(std::this_thread::get_id());
                });
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(total.load(), 1LL * kCallers * kRounds * kParts * (kParts + 1) / 2);
    std::set<std::thread::id> all;
    for (const auto& team : teams) {
        EXPECT_EQ(team.size(), size_t(kParts));
        all.insert(team.begin(), team.end());
    }
    EXPECT_EQ(all.size(), size_t(kCallers * kParts)) << "no worker serves two callers";
}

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

TEST(CpuWorkers, ATeamSleepsWhenItsWorkIsDoneAndGoesWithItsThread) {
    const size_t before = threadsOfThisProcess();
    std::thread caller([] {
        forEachPart(8, [](int, int) {});
        // Long past the time workers stay awake: asleep, they take no processor time.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double start = processorMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(processorMs() - start, 40.0) << "seven workers spinning would take 1400 ms";
    });
    caller.join();
#ifdef _WIN32
    // Windows lets the workers of a team that ends with its thread end by themselves, just after.
    for (int i = 0; i < 1000 && threadsOfThisProcess() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
    EXPECT_EQ(threadsOfThisProcess(), before) << "the team's workers end with its thread";
}

#ifndef _WIN32  // processes fork on Linux only
TEST(CpuWorkers, AForkedChildMakesATeamOfItsOwn) {
    forEachPart(6, [](int, int) {});  // the team the child's copy remembers
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a child waiting for workers that are not there ends, and says so
        std::atomic<int> sum{0};
        for (int round = 0; round < 50; ++round)
            forEachPart(6, [&](int part, int) { sum += part; });
        _exit(sum.load() == 50 * 15 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
