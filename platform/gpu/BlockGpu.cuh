// The block API, GPU form: a block is the hardware block. A phase body runs once, for this
// thread; a barrier is __syncthreads(); per-thread values are registers; the shared struct and
// the dynamic shared memory are __shared__.
#pragma once

#include <cuda_runtime.h>

#include <cstdint>

#define TESEL_DEVICE __device__ __forceinline__
#define TESEL_HOST_DEVICE __host__ __device__ __forceinline__
#define TESEL_RESTRICT __restrict__

#define TESEL_SHARED(block, Type, name) __shared__ Type name

namespace tesel::gpu {

inline constexpr size_t kSharedAlignment = 16;

class Block;

class Thread {
  public:
    int x, y, z;
    int index;

  private:
    friend class Block;
    __device__ Thread(int tx, int ty, int tz, int ti) : x(tx), y(ty), z(tz), index(ti) {}
};

template <class T, unsigned N>
class PerThread {
  public:
    __device__ T& operator[](const Thread&) { return v_; }
    __device__ const T& operator[](const Thread&) const { return v_; }

  private:
    T v_;
};

template <class T, unsigned N>
class SharedArray {
  public:
    template <class I>
    __device__ T& operator[](I i) {
        return v_[i];
    }

  private:
    T v_[N];
};

template <class T>
class SharedSpan {
  public:
    using Element = T;
    template <class I>
    __device__ T& operator[](I i) const {
        return p_[i];
    }

  private:
    friend class Block;
    __device__ explicit SharedSpan(T* p) : p_(p) {}
    T* p_;
};

// Compare-and-swap on the 32-bit word that holds the label (16-bit atomics are not on every GPU).
__device__ __forceinline__ bool atomicLower(short& r, short v) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(&r);
    unsigned* word = reinterpret_cast<unsigned*>(a & ~uintptr_t{3});
    const unsigned shift = static_cast<unsigned>(a & 2u) * 8u;
    unsigned old = *word;
    for (;;) {
        const short current = static_cast<short>((old >> shift) & 0xFFFFu);
        if (current <= v) return false;
        const unsigned desired = (old & ~(0xFFFFu << shift)) |
                                 (static_cast<unsigned>(static_cast<unsigned short>(v)) << shift);
        const unsigned seen = atomicCAS(word, old, desired);
        if (seen == old) return true;
        old = seen;
    }
}
__device__ __forceinline__ bool atomicLower(int& r, int v) {
    return atomicMin(&r, v) > v;
}

template <int N>
class Selection {
  private:
    friend class Block;
    bool picked_ = false;
};

template <class T, unsigned N>
struct BlockSumStorage {
    static_assert((N & (N - 1)) == 0, "the reduction halves from N/2: N must be a power of two");
    T v[N];
};

class Block {
  public:
    const uint3 blockIdx;
    const dim3 blockDim;
    const dim3 gridDim;

    __device__ Block() : blockIdx(::blockIdx), blockDim(::blockDim), gridDim(::gridDim) {}

    __device__ int threadCount() const {
        return static_cast<int>(blockDim.x * blockDim.y * blockDim.z);
    }

    // A GPU's threads run side by side.
    __device__ constexpr bool threadsTakeTurns() const { return false; }

    template <class F>
    __device__ void forEachThread(F&& f) {
        f(self());
    }

    template <int N, class P>
    __device__ void select(Selection<N>& selection, P&& pred) {
        selection.picked_ = pred(self());
    }

    template <int N>
    __device__ bool none(const Selection<N>& selection) {
        return __syncthreads_or(selection.picked_ ? 1 : 0) == 0;
    }

    template <int N, class F>
    __device__ void forEachSelected(const Selection<N>& selection, F&& f) {
        if (selection.picked_) f(self());
    }

    __device__ void sync() { __syncthreads(); }

    template <class F>
    __device__ void single(F&& f) {
        if (self().index == 0) f();
    }

    // Tree reduction through shared storage: every thread stores its value (the entries past the
    // block's threads hold zero), then each level adds the upper half into the lower half.
    template <class T, unsigned N, class F>
    __device__ T sum(BlockSumStorage<T, N>& s, F&& f) {
        const Thread t = self();
        const int n = static_cast<int>(N);
        for (int i = t.index; i < n; i += threadCount()) s.v[i] = (i == t.index) ? f(t) : T{};
        __syncthreads();
        for (int half = n / 2; half > 0; half >>= 1) {
            if (t.index < half) s.v[t.index] += s.v[t.index + half];
            __syncthreads();
        }
        const T total = s.v[0];
        __syncthreads();
        return total;
    }

    template <class T, unsigned N, int M, class F>
    __device__ T sumSelected(BlockSumStorage<T, N>& s, const Selection<M>& selection, F&& f) {
        return sum(s, [&](const Thread& t) { return selection.picked_ ? f(t) : T{}; });
    }

    template <class F>
    __device__ bool any(F&& f) {
        return __syncthreads_or(f(self()) ? 1 : 0) != 0;
    }

    template <class T>
    __device__ SharedSpan<T> dynamicShared() {
        extern __shared__ __align__(16) unsigned char teselDynamicShared[];
        return SharedSpan<T>(reinterpret_cast<T*>(teselDynamicShared));
    }
    __device__ size_t dynamicSharedBytes() const {
        unsigned bytes;
        asm("mov.u32 %0, %%dynamic_smem_size;" : "=r"(bytes));
        return bytes;
    }

    template <class T>
    __device__ SharedSpan<T> blockMemory(T* memory, size_t /*count*/) {
        return SharedSpan<T>(memory);
    }

  private:
    __device__ Thread self() const {
        const unsigned i = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
        return Thread(static_cast<int>(threadIdx.x), static_cast<int>(threadIdx.y),
                      static_cast<int>(threadIdx.z), static_cast<int>(i));
    }
};

}  // namespace tesel::gpu
