#include "platform/gpu/CpuWorkers.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/gpu/Platform.h"
#include "platform/gpu/PoolForms.h"

namespace tesel::gpu {
namespace {

// How long a worker (and a caller waiting for its workers) looks for more before it sleeps:
// longer than the gaps between one run's launches, short beside reading or writing a file.
constexpr std::chrono::microseconds kAwake{200};
// Runs in work at once, from as many calling threads; a caller that finds none free runs its
// parts alone.
constexpr int kSlots = 64;
// Workers at most, whatever the runs ask for.
constexpr int kMostWorkers = 1024;

void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    // Returns at once if the word no longer holds `value`; spurious returns are looked at again
    // by the callers.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

void wake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One run in work. Its claim word holds a generation (odd while the run is open to workers) and
// the next part to take; the parts are taken by adding one to it. Whoever is about to look at a
// slot counts itself in `busy` first, and the caller lets go of the slot only once `busy` is back
// to zero, so no worker ever runs a part of a run that has returned.
struct alignas(64) Slot {
    std::atomic<bool> taken{false};  // a caller holds it
    std::atomic<uint64_t> claim{0};
    std::atomic<int> parts{0};
    std::atomic<int> helperLimit{0};  // workers that may join the caller
    std::atomic<int> helpers{0};
    std::atomic<int> busy{0};
    std::atomic<uint32_t> finished{0};  // changes when busy drops to zero, for the caller to sleep
    std::atomic<bool> callerSleeping{false};
    detail::PartBody body = nullptr;  // written by the caller before the run opens
    void* closure = nullptr;
};

constexpr bool isOpen(uint64_t claim) {
    return (claim >> 32) & 1;
}

// The whole process's pool. It is never destroyed: its workers sleep until the process ends, and
// nothing it owns is let go of while a worker might look at it.
class Pool {
  public:
    void run(int parts, int threads, detail::PartBody body, void* closure) noexcept;
    int workers() const { return made_.load(); }

    // In a forked child only the thread that forked is left: the workers are gone, their memory
    // only a copy, and runs of other threads in work will never end.
    void forgetAfterFork() {
        made_.store(0);
        cannotMake_ = false;
        awake_.store(0);
        sleepers_.store(0);
        for (Slot& s : slots_) {
            s.taken.store(false);
            s.claim.store(s.claim.load() & ~(uint64_t{1} << 32));
            s.helpers.store(0);
            s.busy.store(0);
            s.callerSleeping.store(false);
        }
        new (&growing_) std::mutex;
    }

  private:
    void grow(int wanted);
    void loop();
    bool helpAny();
    bool help(Slot& s);
    void runPart(Slot& s, uint64_t claim);
    void leave(Slot& s);
    Slot* takeSlot();
    void wakeWorkers(int count);
    template <class Done>
    void await(std::atomic<uint32_t>& word, std::atomic<bool>& sleeping, Done done);

    // Workers not asleep. Beyond one a processor they would take turns on the processors, and a
    // worker that looks for work would take time from one that has it: then they sleep at once.
    bool mayStayAwake() const {
        static const int processors = std::max(1, hardwareThreads());
        return awake_.load(std::memory_order_relaxed) <= processors;
    }

    Slot slots_[kSlots];
    std::atomic<int> made_{0};
    std::atomic<int> awake_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<uint32_t> signal_{0};  // changes whenever a run opens, for workers to sleep on
    std::mutex growing_;
    bool cannotMake_ = false;  // a worker could not be made: no more are tried
};

Pool& pool();

thread_local bool tlInPart = false;

template <class Done>
void Pool::await(std::atomic<uint32_t>& word, std::atomic<bool>& sleeping, Done done) {
    const auto until = std::chrono::steady_clock::now() + kAwake;
    for (unsigned spins = 1; !done(); ++spins) {
        relax();
        if (spins % 128 != 0) continue;
        if (mayStayAwake() && std::chrono::steady_clock::now() < until) continue;
        sleeping.store(true);
        for (;;) {
            const uint32_t value = word.load();
            if (done()) break;
            sleepWhile(word, value);
        }
        sleeping.store(false, std::memory_order_relaxed);
        return;
    }
}

void Pool::grow(int wanted) {
    wanted = std::min(wanted, kMostWorkers);
    if (made_.load(std::memory_order_relaxed) >= wanted) return;
    std::lock_guard lock(growing_);
    while (!cannotMake_ && made_.load() < wanted) {
        try {
            std::thread([this] { loop(); }).detach();
            made_.fetch_add(1);
        } catch (const std::system_error&) {
            cannotMake_ = true;  // the parts go to the threads there are
        } catch (const std::bad_alloc&) {
            cannotMake_ = true;
        }
    }
}

Slot* Pool::takeSlot() {
    // Callers on different threads start at different slots, so they seldom meet.
    static std::atomic<unsigned> next{0};
    thread_local const unsigned start = next.fetch_add(1) % kSlots;
    for (unsigned k = 0; k < kSlots; ++k) {
        Slot& s = slots_[(start + k) % kSlots];
        bool free = false;
        if (!s.taken.load(std::memory_order_relaxed) &&
            s.taken.compare_exchange_strong(free, true, std::memory_order_acquire))
            return &s;
    }
    return nullptr;
}

void Pool::wakeWorkers(int count) {
    if (count > 0 && sleepers_.load() > 0) wake(signal_, count);
}

void Pool::runPart(Slot& s, uint64_t claim) {
    const int part = static_cast<int>(static_cast<uint32_t>(claim));
    const bool outer = tlInPart;
    tlInPart = true;
    s.body(s.closure, part, s.parts.load(std::memory_order_relaxed));
    tlInPart = outer;
}

void Pool::leave(Slot& s) {
    if (s.busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        s.finished.fetch_add(1);
        if (s.callerSleeping.load()) wake(s.finished, 1);
    }
}

// Takes parts of the run in `s`, if it is open and wants another worker; whether it took any.
bool Pool::help(Slot& s) {
    s.busy.fetch_add(1);
    const uint64_t seen = s.claim.load();
    bool took = false;
    if (isOpen(seen) && static_cast<uint32_t>(seen) <
                            static_cast<uint32_t>(s.parts.load(std::memory_order_relaxed))) {
        if (s.helpers.fetch_add(1) < s.helperLimit.load(std::memory_order_relaxed)) {
            for (;;) {
                const uint64_t c = s.claim.fetch_add(1);
                const int parts = s.parts.load(std::memory_order_relaxed);
                // The run may have closed since `seen`, never opened again: its caller waits for
                // `busy`.
                if (!isOpen(c) || static_cast<uint32_t>(c) >= static_cast<uint32_t>(parts)) break;
                if (!took && static_cast<int>(static_cast<uint32_t>(c)) + 1 < parts &&
                    s.helpers.load(std::memory_order_relaxed) <
                        s.helperLimit.load(std::memory_order_relaxed))
                    wakeWorkers(2);  // the woken ones wake others: a tree instead of a queue
                took = true;
                runPart(s, c);
            }
        }
        s.helpers.fetch_sub(1);
    }
    leave(s);
    return took;
}

bool Pool::helpAny() {
    bool took = false;
    for (Slot& s : slots_)
        if (isOpen(s.claim.load(std::memory_order_relaxed))) took |= help(s);
    return took;
}

void Pool::loop() {
    awake_.fetch_add(1);
    for (;;) {
        auto until = std::chrono::steady_clock::now() + kAwake;
        for (unsigned spins = 1;; ++spins) {
            if (helpAny()) {
                until = std::chrono::steady_clock::now() + kAwake;
                continue;
            }
            relax();
            if (spins % 16 == 0 && (!mayStayAwake() || std::chrono::steady_clock::now() >= until))
                break;
        }
        // Asleep until a run opens: the signal is read before the last look at the slots, so a
        // run opened after that look changes it and the sleep returns at once.
        awake_.fetch_sub(1);
        sleepers_.fetch_add(1);
        for (;;) {
            const uint32_t value = signal_.load();
            if (helpAny()) break;
            sleepWhile(signal_, value);
            if (signal_.load() != value) break;
        }
        sleepers_.fetch_sub(1);
        awake_.fetch_add(1);
    }
}

void Pool::run(int parts, int threads, detail::PartBody body, void* closure) noexcept {
    threads = std::min(threads, parts);
    Slot* s = threads > 1 && !tlInPart ? takeSlot() : nullptr;
    if (s == nullptr) {
        // Inside another run's part, or nothing to share: here, one part after another.
        const bool outer = tlInPart;
        tlInPart = true;
        for (int p = 0; p < parts; ++p) body(closure, p, parts);
        tlInPart = outer;
        return;
    }
    grow(threads - 1);
    s->body = body;
    s->closure = closure;
    s->parts.store(parts, std::memory_order_relaxed);
    s->helperLimit.store(threads - 1, std::memory_order_relaxed);
    const uint64_t generation = (s->claim.load() >> 32) + 1;  // odd: open
    s->claim.store(generation << 32);
    signal_.fetch_add(1);
    wakeWorkers(std::min(threads - 1, 2));
    for (;;) {
        const uint64_t c = s->claim.fetch_add(1);
        if (static_cast<uint32_t>(c) >= static_cast<uint32_t>(parts)) break;
        runPart(*s, c);
    }
    // Every part is taken: closed to workers, and done once the workers inside have left.
    s->claim.store((generation + 1) << 32);
    await(s->finished, s->callerSleeping, [s] { return s->busy.load() == 0; });
    s->taken.store(false, std::memory_order_release);
}

void afterForkInChild() {
    pool().forgetAfterFork();
}

Pool& pool() {
    static Pool* const p = [] {
        pthread_atfork(nullptr, nullptr, afterForkInChild);
        return new Pool;
    }();
    return *p;
}

}  // namespace

namespace detail {

namespace {
std::atomic<PoolForm> gForm{[] {
    const char* e = std::getenv("TESEL_POOL");
    return e && std::string_view(e) == "tbb" ? PoolForm::Tbb : PoolForm::Own;
}()};
}  // namespace

void usePoolForm(PoolForm form) {
    gForm.store(form);
}
PoolForm poolForm() {
    return gForm.load();
}

void runPartsOwn(int parts, int threads, PartBody body, void* closure) {
    pool().run(parts, threads, body, closure);
}

void runParts(int parts, int threads, PartBody body, void* closure) {
    if (gForm.load(std::memory_order_relaxed) == PoolForm::Tbb)
        runPartsTbb(parts, threads, body, closure);
    else
        runPartsOwn(parts, threads, body, closure);
}

}  // namespace detail

int poolWorkers() {
    return pool().workers();
}

}  // namespace tesel::gpu
