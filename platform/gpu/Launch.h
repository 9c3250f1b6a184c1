// The host side of one launch, as the engine issues it: configure, push each argument at its
// offset, start. A refused configuration or argument skips the start; the caller waits and reads
// the last error when it chooses.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "platform/gpu/GpuRuntime.h"

namespace tesel::gpu {

struct Argument {
    const void* value;
    size_t size;
    size_t offset;
};

inline cudaError_t launchKernel(const void* entry, dim3 grid, dim3 block, size_t sharedBytes,
                                std::initializer_list<Argument> arguments) {
    if (cudaError_t e = cudaConfigureCall(grid, block, sharedBytes, nullptr)) return e;
    for (const Argument& a : arguments)
        if (cudaError_t e = cudaSetupArgument(a.value, a.size, a.offset)) return e;
    return cudaLaunch(entry);
}

template <class F>
const void* hostEntry(F* f) {
    return reinterpret_cast<const void*>(f);
}

}  // namespace tesel::gpu
