// Defines a kernel's entry from its block-API body. On the GPU it is the __global__ function that
// runs the body in this hardware block; on the CPU it is the host entry, which pushes its
// arguments at their offsets and launches itself, as after cudaConfigureCall, and which
// launch<&body> (Launch.h) finds through KernelEntry<&body>.
//
//   TESEL_KERNEL_ENTRY(RGBtoYCbCr, rgbToYCbCrBody,
//                      (tagRGBTriplet rgb, tagYCbCrTriplet ycc, unsigned long long pitch),
//                      (rgb, ycc, pitch))
//
// The entry is declared in the global namespace with the kernel's parameter types, so its
// entry name is the one the device code carries. The CPU host entry is inline, so a kernel source
// can be included wherever its entry is needed and the entry keeps one address.
#pragma once

#include "platform/gpu/BlockApi.h"

#define TESEL_UNPAREN(...) __VA_ARGS__

#if defined(__CUDACC__)
#define TESEL_KERNEL_ENTRY(name, body, params, args) \
    __global__ void name params {                    \
        tesel::gpu::Block block;                     \
        body(block, TESEL_UNPAREN args);             \
    }
#else
#include "platform/gpu/CpuKernel.h"
namespace tesel::gpu {
template <auto Body>
struct KernelEntry;
}
#define TESEL_KERNEL_ENTRY(name, body, params, args)                                   \
    inline void name params {                                                          \
        (void)tesel::gpu::pushArgumentsAndLaunch(reinterpret_cast<const void*>(&name), \
                                                 TESEL_UNPAREN args);                  \
    }                                                                                  \
    template <>                                                                        \
    struct tesel::gpu::KernelEntry<&body> {                                            \
        static constexpr auto entry = &::name;                                         \
    };
#endif
