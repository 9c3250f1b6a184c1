// The block API, CPU form: one block runs on one core, each barrier-separated phase is a plain loop
// over the block's threads, so a barrier costs nothing (the loop before it has finished) and the
// compiler can vectorise the phase. No thread, fiber or context switch per GPU thread.
//
// Checked builds (TESEL_BLOCK_CHECKS=1) enforce what this style asks of a kernel author: a
// per-thread value is touched only by its own thread inside a phase, no barrier inside a phase,
// one shared struct per kernel, and shared memory starts as garbage. The order in which a phase
// runs its threads can be reversed or shuffled (setThreadOrder), so a missing barrier or a
// dependence on loop order shows up as a failing test.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/gpu/ThreadOrder.h"
#include "platform/gpu/VectorTypes.h"

#if !defined(TESEL_BLOCK_CHECKS)
#define TESEL_BLOCK_CHECKS 0
#endif

#define TESEL_DEVICE inline
#define TESEL_HOST_DEVICE inline
#define TESEL_RESTRICT __restrict__

// Declares the kernel's one shared-memory struct, at the top of the kernel body.
#define TESEL_SHARED(block, Type, name) Type& name = (block).template shared<Type>()

namespace tesel::gpu {

inline constexpr size_t kSharedAlignment = 64;
inline constexpr int kMaxThreadsPerBlock = 1024;
constexpr size_t alignUp(size_t v, size_t a) {
    return (v + a - 1) / a * a;
}

namespace detail {
[[noreturn]] void blockContractViolation(const char* what);
// A permutation of 0..count-1 for one phase, different from phase to phase but the same from run
// to run; valid until the next call on this thread.
const unsigned* shuffledOrder(unsigned count);
#if TESEL_BLOCK_CHECKS
inline thread_local int tlCurrentThread = -1;  // the thread whose phase body runs, -1 outside
inline thread_local bool tlInPhase = false;
#endif
}  // namespace detail

class Block;

// A thread's place in its block. Only the block hands these out, one per call of a phase body,
// so per-thread storage can only be reached by the thread that owns it.
//
// Signed, so that index arithmetic in a phase is affine to the compiler and the phase vectorises.
class Thread {
  public:
    int x, y, z;
    int index;  // (z * blockDim.y + y) * blockDim.x + x

  private:
    friend class Block;
    constexpr Thread(int tx, int ty, int tz, int ti) : x(tx), y(ty), z(tz), index(ti) {}
};

// A value of every thread that lives across barriers: on the GPU a register, here an array
// indexed by thread, touched only by its own thread.
template <class T, unsigned N>
class PerThread {
  public:
#if TESEL_BLOCK_CHECKS
    PerThread() {
        std::memset(static_cast<void*>(v_), 0xA5, sizeof v_);
    }
#else
    PerThread() = default;
#endif
    T& operator[](const Thread& t) {
        check(t);
        return v_[t.index];
    }
    const T& operator[](const Thread& t) const {
        check(t);
        return v_[t.index];
    }

  private:
    static void check([[maybe_unused]] const Thread& t) {
#if TESEL_BLOCK_CHECKS
        if (t.index < 0 || t.index >= static_cast<int>(N))
            detail::blockContractViolation("per-thread value indexed past its size");
        if (!detail::tlInPhase)
            detail::blockContractViolation("per-thread value used outside forEachThread");
        if (detail::tlCurrentThread != t.index)
            detail::blockContractViolation("per-thread value read by another thread");
#endif
    }
    T v_[N];
};

// Threads a phase picked (Block::select), for the phases that only they have work in. On the GPU
// a flag of each thread; here a list of the threads picked, up to N.
template <int N>
class Selection {
  private:
    friend class Block;
    struct Item {
        short x, y, z, index;
    };
    int count_ = 0;
    Item items_[N];
};

// Storage for a block reduction, part of the kernel's shared struct (the GPU form sums through
// it as a tree; here it is not touched).
template <class T, unsigned N>
struct BlockSumStorage {
    static_assert((N & (N - 1)) == 0, "the reduction halves from N/2: N must be a power of two");
    T v[N];
};

// Where each thread of a block of one shape sits, by its index: made once per launch, so a phase
// over a selection never divides to find a thread's coordinates.
struct ThreadPlaces {
    short x[kMaxThreadsPerBlock];
    short y[kMaxThreadsPerBlock];
    short z[kMaxThreadsPerBlock];

    void fill(dim3 dim) {
        int i = 0;
        for (unsigned z0 = 0; z0 < dim.z; ++z0)
            for (unsigned y0 = 0; y0 < dim.y; ++y0)
                for (unsigned x0 = 0; x0 < dim.x && i < kMaxThreadsPerBlock; ++x0, ++i) {
                    x[i] = static_cast<short>(x0);
                    y[i] = static_cast<short>(y0);
                    z[i] = static_cast<short>(z0);
                }
    }
};

class Block {
  public:
    const uint3 blockIdx;
    const dim3 blockDim;
    const dim3 gridDim;

    // `places`: where the threads of this shape sit; without it they are worked out.
    Block(uint3 idx, dim3 dim, dim3 grid, unsigned char* arena, size_t staticBytes,
          size_t dynamicBytes, ThreadOrder order, const ThreadPlaces* places = nullptr)
        : blockIdx(idx),
          blockDim(dim),
          gridDim(grid),
          count_(dim.x * dim.y * dim.z),
          arena_(arena),
          staticBytes_(staticBytes),
          dynamicBytes_(dynamicBytes),
          order_(order),
          places_(places) {}

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    int threadCount() const { return static_cast<int>(count_); }

    // One barrier-separated phase: f(thread) for every thread of the block.
    template <class F>
    void forEachThread(F&& f) {
        enterPhase();
        if (order_ == ThreadOrder::Natural) [[likely]] {
            // Locals, so the loop bounds stay known while the body stores through char pointers.
            const int nx = static_cast<int>(blockDim.x), ny = static_cast<int>(blockDim.y),
                      nz = static_cast<int>(blockDim.z);
            int row = 0;
            for (int z = 0; z < nz; ++z) {
                for (int y = 0; y < ny; ++y) {
                    for (int x = 0; x < nx; ++x) {
                        setCurrent(row + x);
                        f(Thread(x, y, z, row + x));
                    }
                    row += nx;
                }
            }
        } else {
            runPermuted(f);
        }
        leavePhase();
    }

    // A phase that picks threads: `selection` then holds the threads where pred(thread) holds.
    // On the GPU each thread keeps its own answer; here pred runs as one vector loop and the
    // selection becomes a list, so the phases over it cost what the threads picked cost.
    template <int N, class P>
    void select(Selection<N>& selection, P&& pred) {
        if (static_cast<int>(count_) > N) detail::blockContractViolation("selection too small");
        forEachThread([&](Thread t) { selected_[t.index] = pred(t) ? 1 : 0; });
        compact(selection);
    }

    // Whether a selection holds no thread; the same answer for every thread.
    template <int N>
    bool none(const Selection<N>& selection) const {
        return selection.count_ == 0;
    }

    // One phase over the threads of a selection: f(thread) for each.
    template <int N, class F>
    void forEachSelected(const Selection<N>& selection, F&& f) {
        enterPhase();
        const int n = selection.count_;
        if (order_ == ThreadOrder::Natural) [[likely]] {
            for (int k = 0; k < n; ++k) runOne(selection.items_[k], f);
        } else if (order_ == ThreadOrder::Reverse) {
            for (int k = n - 1; k >= 0; --k) runOne(selection.items_[k], f);
        } else {
            const unsigned* perm = detail::shuffledOrder(static_cast<unsigned>(n));
            for (int k = 0; k < n; ++k) runOne(selection.items_[perm[k]], f);
        }
        leavePhase();
    }

    // The sum of f(thread) over the threads of a selection, the others counting zero (integers
    // only, as for sum).
    template <class Storage, int N, class F>
    auto sumSelected(Storage& /*storage*/, const Selection<N>& selection, F&& f) {
        using T = std::decay_t<decltype(f(std::declval<Thread>()))>;
        T total{};
        forEachSelected(selection, [&](Thread t) { total += f(t); });
        return total;
    }

    // Block-wide barrier. Here every phase has finished before the next one starts.
    void sync() {
#if TESEL_BLOCK_CHECKS
        if (detail::tlInPhase) detail::blockContractViolation("barrier inside forEachThread");
#endif
    }

    // Work done once for the block (by thread 0 on the GPU); no per-thread value is reachable.
    template <class F>
    void single(F&& f) {
#if TESEL_BLOCK_CHECKS
        if (detail::tlInPhase) detail::blockContractViolation("single inside forEachThread");
#endif
        f();
    }

    // Sum of f(thread) over the block, the same value for every thread. Only for integer
    // values: the GPU form adds in a tree, this one in a row, and only integers agree.
    template <class Storage, class F>
    auto sum(Storage& /*storage*/, F&& f) {
        using T = std::decay_t<decltype(f(std::declval<Thread>()))>;
        T total{};
        forEachThread([&](Thread t) { total += f(t); });
        return total;
    }

    // Whether f(thread) holds for any thread; the same answer for every thread.
    template <class F>
    bool any(F&& f) {
        bool found = false;
        forEachThread([&](Thread t) { found |= static_cast<bool>(f(t)); });
        return found;
    }

    // The kernel's one shared-memory struct.
    template <class T>
    T& shared() {
        static_assert(
            std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
            "shared memory holds plain data");
        if (sizeof(T) > staticBytes_)
            detail::blockContractViolation("shared struct larger than the kernel registered");
#if TESEL_BLOCK_CHECKS
        if (sharedTaken_) detail::blockContractViolation("more than one shared struct");
        sharedTaken_ = true;
#endif
        return *::new (static_cast<void*>(arena_)) T;
    }

    // The launch's dynamic shared memory, as an array of T.
    template <class T>
    T* dynamicShared() {
        static_assert(std::is_trivially_default_constructible_v<T>);
        return reinterpret_cast<T*>(arena_ + alignUp(staticBytes_, kSharedAlignment));
    }

  private:
    void enterPhase() {
#if TESEL_BLOCK_CHECKS
        if (detail::tlInPhase) detail::blockContractViolation("forEachThread inside forEachThread");
        detail::tlInPhase = true;
#endif
    }
    void leavePhase() {
#if TESEL_BLOCK_CHECKS
        detail::tlInPhase = false;
        detail::tlCurrentThread = -1;
#endif
    }
    static void setCurrent([[maybe_unused]] int i) {
#if TESEL_BLOCK_CHECKS
        detail::tlCurrentThread = i;
#endif
    }

    // The threads marked in selected_, as a list in ascending order; the marks are read four at
    // a time, so the cost follows the threads marked.
    template <int N>
    void compact(Selection<N>& selection) {
        const int count = static_cast<int>(count_);
        for (int k = count; k < count + 4; ++k) selected_[k] = 0;
        const int nx = static_cast<int>(blockDim.x), plane = nx * static_cast<int>(blockDim.y);
        int n = 0;
        for (int w = 0; w < count; w += 4) {
            unsigned long long bits;
            std::memcpy(&bits, selected_ + w, 8);
            while (bits) {  // each mark is 1: one bit per mark
                const int i = w + __builtin_ctzll(bits) / 16;
                bits &= bits - 1;
                if (places_)
                    selection.items_[n++] = {places_->x[i], places_->y[i], places_->z[i],
                                             static_cast<short>(i)};
                else
                    selection.items_[n++] = {static_cast<short>(i % nx),
                                             static_cast<short>(i % plane / nx),
                                             static_cast<short>(i / plane), static_cast<short>(i)};
            }
        }
        selection.count_ = n;
    }

    template <class Item, class F>
    void runOne(const Item& i, F& f) {
        setCurrent(i.index);
        f(Thread(i.x, i.y, i.z, i.index));
    }

    template <class F>
    void runPermuted(F&& f) {
        const unsigned* perm =
            order_ == ThreadOrder::Shuffled ? detail::shuffledOrder(count_) : nullptr;
        const int nx = static_cast<int>(blockDim.x), plane = nx * static_cast<int>(blockDim.y);
        const int count = static_cast<int>(count_);
        for (int k = 0; k < count; ++k) {
            const int i = perm ? static_cast<int>(perm[k]) : count - 1 - k;
            setCurrent(i);
            f(Thread(i % nx, (i % plane) / nx, i / plane, i));
        }
    }

    const unsigned count_;
    unsigned char* const arena_;
    const size_t staticBytes_;
    const size_t dynamicBytes_;
    const ThreadOrder order_;
    const ThreadPlaces* const places_;
    // Marks of the last select; read four at a time, so it holds 4 entries past any block's
    // last thread. Not a char type: stores through char may alias anything, and the
    // phase that fills it would not vectorise.
    unsigned short selected_[kMaxThreadsPerBlock + 4];
#if TESEL_BLOCK_CHECKS
    bool sharedTaken_ = false;
#endif
};

}  // namespace tesel::gpu
