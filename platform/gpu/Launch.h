// The host side of one launch: launch<&body>(grid, block, sharedBytes, args...) configures the
// launch, pushes each argument at the offset the kernel's parameter layout gives it, and starts the
// kernel. A refused configuration or argument skips the start; the caller waits and reads the last
// error when it chooses.
#pragma once

#include <cstddef>

#include "platform/gpu/CpuKernel.h"
#include "platform/gpu/GpuRuntime.h"

namespace tesel::gpu {

// The host entry TESEL_KERNEL_ENTRY defines for a kernel body: the key cudaLaunch finds it by.
template <auto Body>
struct KernelEntry;

namespace detail {
template <class... A, class... Args>
cudaError_t pushAs(void (*)(Block&, A...), const void* entry, const Args&... args) {
    static_assert(sizeof...(A) == sizeof...(Args), "one argument for each kernel parameter");
    return pushArgumentsAndLaunch<A...>(entry, args...);
}
}  // namespace detail

template <auto Body, class... Args>
cudaError_t launch(dim3 grid, dim3 block, size_t sharedBytes, const Args&... args) {
    if (cudaError_t e = cudaConfigureCall(grid, block, sharedBytes, nullptr)) return e;
    return detail::pushAs(Body, reinterpret_cast<const void*>(KernelEntry<Body>::entry), args...);
}

template <class F>
const void* hostEntry(F* f) {
    return reinterpret_cast<const void*>(f);
}

}  // namespace tesel::gpu
