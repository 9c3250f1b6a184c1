#include "platform/gpu/CpuWorkers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"

namespace tesel::gpu {
namespace {

// How long a worker looks for more before it sleeps: as fast as it can for kAwake, longer than
// the gaps between one run's launches; then for kYielding more, letting whoever else wants the
// processor have it between looks, which bridges a serial stage of a few milliseconds (a merge on
// one thread) without leaving the workers asleep when the next parallel stage comes. A caller
// waiting for its workers looks as fast as it can for kAwake, then sleeps.
constexpr std::chrono::microseconds kAwake{200};
constexpr std::chrono::microseconds kYielding{2000};
// Runs in work at once, from as many calling threads; a caller that finds none free runs its
// parts alone.
constexpr int kSlots = 64;
// Workers at most, whatever the runs ask for.
constexpr int kMostWorkers = 1024;

// Returns at once if the word no longer holds `value`; spurious returns are looked at again by
// the callers.
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
    host::sleepWhile(word, value);
}

void wake(std::atomic<uint32_t>& word, int count) {
    for (int i = 0; i < count; ++i) host::wakeOne(word);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One run in work. Its claim word holds whether the run is open, how many workers may join its
// caller, its parts and the next part to take; parts are taken by adding their number to it, so
// whoever adds learns in the same step which run and which parts it got, or that there are none.
// The caller lets go of the slot once every part is done; a worker that took nothing never holds it
// up, however late it comes.
struct alignas(64) Slot {
    // What the takers read and add to, written by the caller before the run opens.
    std::atomic<uint64_t> claim{0};
    detail::PartBody body = nullptr;
    void* closure = nullptr;
    // Where the parts done are counted, apart from the claim word: those who take parts add what
    // they ran once they take no more.
    alignas(64) std::atomic<int> done{0};
    std::atomic<uint32_t> finished{0};  // changes when the last part is done, for the caller
    std::atomic<bool> callerSleeping{false};
    // The caller's, and those of the workers that join a run which limits them.
    alignas(64) std::atomic<bool> taken{false};  // a caller holds it
    std::atomic<int> helpers{0};                 // workers in a limited run now
};

constexpr uint64_t kOpen = uint64_t{1} << 63;
constexpr int kAnyHelpers = 2047;  // no limit: beyond kMostWorkers
constexpr int kMostParts = (1 << 20) - 1;
static_assert(kMostWorkers < kAnyHelpers);

constexpr uint64_t openClaim(int parts, int helpers) {
    return kOpen | static_cast<uint64_t>(helpers) << 52 | static_cast<uint64_t>(parts) << 32;
}
constexpr int helpersOf(uint64_t claim) {
    return static_cast<int>((claim >> 52) & 0x7FF);
}
constexpr int partsOf(uint64_t claim) {
    return static_cast<int>((claim >> 32) & 0xFFFFF);
}
constexpr uint32_t nextOf(uint64_t claim) {
    return static_cast<uint32_t>(claim);
}
// Whether `claim`, the word as an addition found it, gave a part.
constexpr bool gavePart(uint64_t claim) {
    return (claim & kOpen) && nextOf(claim) < static_cast<uint32_t>(partsOf(claim));
}

// How many parts to take at once, seen the word: a share of what is left among `sharers`, so
// that each thread's parts are mostly neighbours (which touch the same memory), while what is
// left at the end is cut fine enough to even out.
inline uint32_t batchOf(uint64_t claim, int sharers) {
    const uint32_t next = nextOf(claim), parts = static_cast<uint32_t>(partsOf(claim));
    if (next >= parts) return 1;
    return std::max<uint32_t>(1, (parts - next) / (2 * static_cast<uint32_t>(sharers)));
}

// The whole process's pool. It is never destroyed: its workers sleep between runs until the process
// ends, when they are stopped and joined; nothing it owns is let go of while a worker might look
// at it.
class Pool {
  public:
    void run(int parts, int threads, detail::PartBody body, void* closure) noexcept;
    int workers() const { return made_.load(); }

    // When the process ends: the workers finish what they hold and end, so that what their
    // threads keep (a shared-memory arena, the block checks' state) goes with them. Runs after
    // this one run on their callers alone.
    void stop() {
        stopping_.store(true);
        signal_.fetch_add(1);
        wake(signal_, made_.load());
        std::lock_guard lock(growing_);
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    // In a forked child only the thread that forked is left: the workers are gone, their memory
    // only a copy, and runs of other threads in work will never end.
    void forgetAfterFork() {
        made_.store(0);
        cannotMake_ = false;
        awake_.store(0);
        sleepers_.store(0);
        open_.store(0);
        for (Slot& s : slots_) {
            s.taken.store(false);
            s.claim.store(0);
            s.helpers.store(0);
            s.callerSleeping.store(false);
        }
        new (&growing_) std::mutex;
        new (&threads_) std::vector<std::thread>;  // threads of the parent: not to be joined
    }

  private:
    void grow(int wanted);
    void loop();
    bool helpAny();
    bool help(Slot& s);
    int runBatch(Slot& s, uint64_t claim, uint32_t batch);
    void finish(Slot& s, int ran, int parts);
    Slot* takeSlot();
    void wakeWorkers(int count, int wanted);
    template <class Done>
    void await(std::atomic<uint32_t>& word, std::atomic<bool>& sleeping, Done done);

    // Workers not asleep. Beyond one a processor they would take turns on the processors, and a
    // worker that looks for work would take time from one that has it: then they sleep at once.
    bool mayStayAwake() const {
        static const int processors = std::max(1, hardwareThreads());
        return awake_.load(std::memory_order_relaxed) <= processors;
    }

    Slot slots_[kSlots];
    // Each on a line of its own: idle workers watch `open_`, callers read `made_` and
    // `sleepers_`, workers write `awake_` as they come and go.
    alignas(64) std::atomic<int> open_{0};  // runs open to workers
    alignas(64) std::atomic<int> made_{0};
    alignas(64) std::atomic<int> awake_{0};
    alignas(64) std::atomic<int> sleepers_{0};
    std::atomic<uint32_t> signal_{0};  // changes when sleepers are woken, for them to sleep on
    std::mutex growing_;
    bool cannotMake_ = false;           // a worker could not be made: no more are tried
    std::vector<std::thread> threads_;  // the workers, joined when the process ends
    std::atomic<bool> stopping_{false};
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
            threads_.reserve(threads_.size() + 1);
            threads_.emplace_back([this] { loop(); });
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

// A worker that goes to sleep counts itself among the sleepers before its last look at the runs,
// and a run is open before its caller looks at the sleepers: one of the two sees the other.
// Sleepers are woken only when fewer workers are awake than a run wants (`wanted`); awake ones
// look for work by themselves.
void Pool::wakeWorkers(int count, int wanted) {
    if (count > 0 && awake_.load(std::memory_order_relaxed) < wanted && sleepers_.load() > 0) {
        signal_.fetch_add(1);
        wake(signal_, count);
    }
}

// Runs the parts that adding `batch` to the word gave, `claim` being what it found; how many.
int Pool::runBatch(Slot& s, uint64_t claim, uint32_t batch) {
    const uint32_t parts = static_cast<uint32_t>(partsOf(claim));
    const uint32_t first = nextOf(claim), end = std::min(parts, first + batch);
    const bool outer = tlInPart;
    tlInPart = true;
    for (uint32_t p = first; p < end; ++p)
        s.body(s.closure, static_cast<int>(p), static_cast<int>(parts));
    tlInPart = outer;
    return static_cast<int>(end - first);
}

void Pool::finish(Slot& s, int ran, int parts) {
    if (ran > 0 && s.done.fetch_add(ran, std::memory_order_acq_rel) + ran == parts) {
        s.finished.fetch_add(1);
        if (s.callerSleeping.load()) wake(s.finished, 1);
    }
}

// Takes parts of the run in `s`, if it is open and wants another worker; whether it took any.
//
// A run that wants fewer workers than there are has them take a place among its helpers first,
// as from a semaphore of that many: whoever runs its parts took a place while fewer than its
// limit were taken. The word looked at may be of a run that has ended by the time a part is
// taken; what the addition gives is the truth, and the place is taken again for that run's limit.
// A worker holding a part waits for a place without holding one: those who hold one leave as soon
// as they find no more parts.
bool Pool::help(Slot& s) {
    const uint64_t seen = s.claim.load();
    if (!gavePart(seen)) return false;
    int held = kAnyHelpers;  // the limit of the place held, if one is
    if (const int limit = helpersOf(seen); limit != kAnyHelpers) {
        if (s.helpers.load(std::memory_order_relaxed) >= limit) return false;
        if (s.helpers.fetch_add(1) >= limit) {
            s.helpers.fetch_sub(1);
            return false;
        }
        held = limit;
    }
    const int sharers = 1 + (held != kAnyHelpers ? held : made_.load(std::memory_order_relaxed));
    uint32_t batch = batchOf(seen, sharers);
    uint64_t c = s.claim.fetch_add(batch);
    if (!gavePart(c) || helpersOf(c) != held) {
        if (held != kAnyHelpers) s.helpers.fetch_sub(1);
        if (!gavePart(c)) return false;
        held = helpersOf(c);
        if (held != kAnyHelpers)
            while (s.helpers.fetch_add(1) >= held) {
                s.helpers.fetch_sub(1);
                while (s.helpers.load(std::memory_order_relaxed) >= held) relax();
            }
    }
    const int parts = partsOf(c);
    if (static_cast<int>(nextOf(c)) + 1 < parts)  // a tree of wake-ups, not a queue
        wakeWorkers(2,
                    std::min(parts - 1,
                             held != kAnyHelpers ? held : made_.load(std::memory_order_relaxed)));
    // Until this worker counts what it ran the run cannot end, so whatever the additions give is
    // of this run.
    int ran = 0;
    for (;;) {
        ran += runBatch(s, c, batch);
        batch = batchOf(s.claim.load(std::memory_order_relaxed), sharers);
        if (!gavePart(c = s.claim.fetch_add(batch))) break;
    }
    if (held != kAnyHelpers) s.helpers.fetch_sub(1);
    finish(s, ran, parts);
    return true;
}

bool Pool::helpAny() {
    if (open_.load() == 0) return false;
    bool took = false;
    for (Slot& s : slots_)
        if (s.claim.load(std::memory_order_relaxed) & kOpen) took |= help(s);
    return took;
}

void Pool::loop() {
    awake_.fetch_add(1);
    for (;;) {
        // Looking for work: at first as fast as it can, then giving the processor to whoever
        // else wants it between looks, then asleep.
        auto last = std::chrono::steady_clock::now();
        for (unsigned spins = 1;; ++spins) {
            if (stopping_.load(std::memory_order_relaxed)) return;
            if (helpAny()) {
                last = std::chrono::steady_clock::now();
                continue;
            }
            relax();
            if (spins % 16 != 0) continue;
            const auto idle = std::chrono::steady_clock::now() - last;
            if (!mayStayAwake() || idle >= kAwake + kYielding) break;
            if (idle >= kAwake) std::this_thread::yield();
        }
        // Asleep until a run opens: the signal is read before the last look at the slots, so a
        // run opened after that look changes it and the sleep returns at once.
        awake_.fetch_sub(1);
        sleepers_.fetch_add(1);
        for (;;) {
            const uint32_t value = signal_.load();
            if (stopping_.load()) return;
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
    Slot* s = threads > 1 && !tlInPart && !stopping_.load(std::memory_order_relaxed) ? takeSlot()
                                                                                     : nullptr;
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
    s->done.store(0, std::memory_order_relaxed);
    const int helpers = threads - 1 >= made_.load() ? kAnyHelpers : threads - 1;
    s->claim.store(openClaim(parts, helpers));
    open_.fetch_add(1);
    wakeWorkers(2, threads - 1);
    int ran = 0;
    for (uint64_t c = openClaim(parts, helpers);;) {
        const uint32_t batch = batchOf(c, threads);
        if (!gavePart(c = s->claim.fetch_add(batch))) break;
        ran += runBatch(*s, c, batch);
        c = s->claim.load(std::memory_order_relaxed);
    }
    // Every part is taken: closed to workers, and over once the parts workers took are done.
    s->claim.store(static_cast<uint64_t>(parts) << 32 | static_cast<uint32_t>(parts));
    open_.fetch_sub(1);
    finish(*s, ran, parts);
    await(s->finished, s->callerSleeping, [s, parts] { return s->done.load() == parts; });
    s->taken.store(false, std::memory_order_release);
}

void afterForkInChild() {
    pool().forgetAfterFork();
}

Pool& pool() {
    static Pool* const p = [] {
        (void)host::callInForkedChildren(afterForkInChild);
        return new Pool;
    }();
    // Where the system stops the other threads itself as the process ends, they are left to it.
    static const struct Stopper {
        ~Stopper() {
            if (!host::workersEndWithTheProcess()) p->stop();
        }
    } stopper;
    return *p;
}

}  // namespace

namespace detail {

void runParts(int parts, int threads, PartBody body, void* closure) {
    if (parts <= kMostParts) return pool().run(parts, threads, body, closure);
    // More parts than a claim word counts: taken in groups of consecutive ones.
    struct Groups {
        PartBody body;
        void* closure;
        int parts, size;
    } g{body, closure, parts, (parts + kMostParts - 1) / kMostParts};
    pool().run((parts + g.size - 1) / g.size, threads,
               [](void* groups, int group, int) {
                   const Groups& g = *static_cast<const Groups*>(groups);
                   for (int p = group * g.size, end = std::min(g.parts, p + g.size); p < end; ++p)
                       g.body(g.closure, p, g.parts);
               },
               &g);
}

}  // namespace detail

int poolWorkers() {
    return pool().workers();
}

}  // namespace tesel::gpu
