// The block API kernels are written in: one source, compiled for the CPU device by the host
// compiler and for GPUs by nvcc.
//
//   block.forEachThread(f)   one barrier-separated phase; f(thread) for every thread
//   block.sync()             barrier; every thread reaches every barrier
//   PerThread<T, N>          a value of each thread that lives across barriers
//   TESEL_SHARED(block, S, s) the kernel's one shared struct, declared at its top
//   block.dynamicShared<T>() the launch's dynamic shared memory
//   block.sum(storage, f)    integer sum over the block; block.any(f), block.single(f)
//   block.select(sel, pred)  the threads where pred holds, for phases only they have work in:
//                            block.forEachSelected(sel, f), block.sumSelected(storage, sel, f),
//                            block.none(sel)
//   block.threadsTakeTurns() whether the block's threads run one after another (the CPU form)
//   lowerShared(p, v)        indivisible *p = min(*p, v) on a 16-bit shared value; true when it
//                            lowered *p
#pragma once

#if defined(__CUDACC__)
#include "platform/gpu/BlockGpu.cuh"
#else
#include "platform/gpu/BlockCpu.h"
#endif

#include <cstdint>

namespace tesel::gpu {

#if defined(__CUDACC__)
// Compare-and-swap on the 32-bit word that holds the label (16-bit atomics are not on every GPU).
__device__ __forceinline__ bool lowerShared(short* p, short v) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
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
#else
// The threads of one block run one after another on one core: a plain minimum is indivisible.
inline bool lowerShared(short* p, short v) {
    if (v >= *p) return false;
    *p = v;
    return true;
}
#endif

}  // namespace tesel::gpu
