#include "platform/gpu/CpuWorkers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"

namespace tesel::gpu {
namespace {

// How long a worker (and a caller waiting for its workers) looks for more before it sleeps:
// longer than the gaps between one run's launches, short beside reading or writing a file.
constexpr std::chrono::microseconds kAwake{200};

// Returns at once if the word no longer holds `value`; spurious returns are looked at again by
// the callers.
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
    host::sleepWhile(word, value);
}

void wake(std::atomic<uint32_t>& word) {
    host::wakeOne(word);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Workers of every team that are not asleep. Beyond one a processor they would take turns on the
// processors, and a worker that looks for work would take time from one that has it: then they
// sleep at once, as they would with no time awake at all.
std::atomic<int> gAwake{0};

bool mayStayAwake() {
    static const int processors = std::max(1, hardwareThreads());
    return gAwake.load(std::memory_order_relaxed) <= processors;
}

// Waits until `done()`: awake for kAwake, then asleep on `word`, which whoever may make done()
// true changes afterwards, waking the sleeper when `sleeping` is set. `counted`: the waiter is
// one of gAwake's.
template <class Done>
void await(std::atomic<uint32_t>& word, std::atomic<bool>& sleeping, bool counted, Done done) {
    const auto until = std::chrono::steady_clock::now() + kAwake;
    for (unsigned spins = 1; !done(); ++spins) {
        relax();
        if (spins % 128 != 0) continue;
        if (mayStayAwake() && std::chrono::steady_clock::now() < until) continue;
        if (counted) gAwake.fetch_sub(1, std::memory_order_relaxed);
        sleeping.store(true);
        for (;;) {
            const uint32_t value = word.load();
            if (done()) break;
            sleepWhile(word, value);
        }
        sleeping.store(false, std::memory_order_relaxed);
        if (counted) gAwake.fetch_add(1, std::memory_order_relaxed);
        return;
    }
}

// Processes forked from this one: a child has only the thread that forked, so the workers its
// teams remember are not there.
std::atomic<unsigned> gForks{0};

void afterForkInChild() {
    gForks.fetch_add(1);
    gAwake.store(0);
}

class Team {
  public:
    Team() : forks_(gForks.load()) {}
    ~Team() {
        if (host::workersEndWithTheProcess()) {
            for (std::unique_ptr<Worker>& w : workers_) (void)w.release();
            return;
        }
        quit_ = true;
        for (size_t i = 0; i < workers_.size(); ++i) signal(static_cast<int>(i) + 1);
        for (const std::unique_ptr<Worker>& w : workers_) host::endThread(w->thread, w->left);
    }

    void run(int parts, detail::PartBody body, void* closure) noexcept {
        if (parts <= 1) {
            body(closure, 0, 1);
            return;
        }
        if (forks_ != gForks.load()) {
            // In a forked child: the workers are gone, their threads' memory only a copy. They
            // are let go of without a word to them, and others made.
            for (std::unique_ptr<Worker>& w : workers_) (void)w.release();
            workers_.clear();
            forks_ = gForks.load();
        }
        grow(parts - 1);
        body_ = body;
        closure_ = closure;
        parts_ = parts;
        remaining_.store(parts - 1, std::memory_order_relaxed);
        wakeChildren(0);
        body(closure, 0, parts);
        await(finished_, callerSleeping_, false, [this] { return remaining_.load() == 0; });
    }

    int workers() const { return static_cast<int>(workers_.size()); }

  private:
    struct Worker {
        std::atomic<uint32_t> signal{0};
        std::atomic<bool> sleeping{false};
        std::atomic<bool> left{false};  // the worker touches nothing of the team from here on
        std::thread thread;
    };

    void grow(int count) {
        while (static_cast<int>(workers_.size()) < count) {
            auto w = std::make_unique<Worker>();
            Worker* me = w.get();
            const int part = static_cast<int>(workers_.size()) + 1;
            workers_.push_back(std::move(w));
            me->thread = std::thread([this, me, part] { loop(*me, part); });
        }
    }

    // Part p's worker is woken by part (p − 1) / 2: the caller wakes two, each of those two more.
    void signal(int part) {
        Worker& w = *workers_[static_cast<size_t>(part) - 1];
        w.signal.fetch_add(1);
        if (w.sleeping.load()) wake(w.signal);
    }
    void wakeChildren(int part) {
        for (const int child : {2 * part + 1, 2 * part + 2})
            if (child < parts_) signal(child);
    }

    void loop(Worker& me, int part) {
        gAwake.fetch_add(1, std::memory_order_relaxed);
        uint32_t seen = 0;
        for (;;) {
            await(me.signal, me.sleeping, true, [&] { return me.signal.load() != seen; });
            seen = me.signal.load();
            if (quit_) {
                gAwake.fetch_sub(1, std::memory_order_relaxed);
                me.left.store(true, std::memory_order_release);
                return;
            }
            wakeChildren(part);
            body_(closure_, part, parts_);
            if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                finished_.fetch_add(1);
                if (callerSleeping_.load()) wake(finished_);
            }
        }
    }

    // The piece of work of the moment, written by the caller before it signals anyone.
    detail::PartBody body_ = nullptr;
    void* closure_ = nullptr;
    int parts_ = 0;
    bool quit_ = false;
    unsigned forks_;  // gForks when the workers were made

    std::atomic<int> remaining_{0};      // workers' parts still running
    std::atomic<uint32_t> finished_{0};  // counts pieces of work done, for the caller to sleep on
    std::atomic<bool> callerSleeping_{false};
    std::vector<std::unique_ptr<Worker>> workers_;  // worker i runs part i + 1
};

Team& team() {
    static const bool watched = host::callInForkedChildren(afterForkInChild);
    (void)watched;
    thread_local Team t;
    return t;
}

}  // namespace

namespace detail {

void runParts(int parts, PartBody body, void* closure) {
    team().run(parts, body, closure);
}

}  // namespace detail

int teamWorkers() {
    return team().workers();
}

}  // namespace tesel::gpu
