// The block API kernels are written in: one source, compiled for the CPU device by the host
// compiler and for GPUs by nvcc.
//
//   block.forEachThread(f)   one barrier-separated phase; f(thread) for every thread
//   block.sync()             barrier; every thread reaches every barrier
//   PerThread<T, N>          a value of each thread that lives across barriers
//   TESEL_SHARED(block, S, s) the kernel's one shared struct, declared at its top; its arrays are
//                            SharedArray<T, N>
//   block.dynamicShared<T>() the launch's dynamic shared memory, a SharedSpan<T>;
//                            block.dynamicSharedBytes() its size
//   block.blockMemory(p, n)  device memory the block's threads share as they would shared memory
//   block.sum(storage, f)    integer sum over the block; block.any(f), block.single(f)
//   block.select(sel, pred)  the threads where pred holds, for phases only they have work in:
//                            block.forEachSelected(sel, f), block.sumSelected(storage, sel, f),
//                            block.none(sel)
//   block.threadsTakeTurns() whether the block's threads run one after another (the CPU form)
//   atomicLower(e, v)        indivisible e = min(e, v) on an element of shared or block memory
//                            (16 or 32 bits); true when it lowered e
#pragma once

#if defined(__CUDACC__)
#include "platform/gpu/BlockGpu.cuh"
#else
#include "platform/gpu/BlockCpu.h"
#endif
