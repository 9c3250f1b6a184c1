// Turns a kernel body written in the block API into what the CPU device runs: the argument
// block's layout, a runner that reads the arguments at their offsets and runs the grid, and the
// host entry's push-and-launch.
#pragma once

#include <array>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "platform/gpu/CpuGrid.h"
#include "platform/gpu/DeviceCode.h"
#include "platform/gpu/GpuRuntime.h"

namespace tesel::gpu {

// Offsets of a kernel's parameters in its argument block: each parameter at the next multiple
// of its alignment, in parameter order.
template <class... A>
struct ParamLayout {
    static_assert((std::is_trivially_copyable_v<A> && ...), "kernel parameters are plain data");
    static constexpr size_t count = sizeof...(A);
    static constexpr std::array<size_t, count> offsets = [] {
        std::array<size_t, count> o{};
        size_t at = 0, i = 0;
        ((at = alignUp(at, alignof(A)), o[i++] = at, at += sizeof(A)), ...);
        return o;
    }();
    static constexpr std::array<size_t, count> sizes{sizeof(A)...};
    static constexpr size_t bytes = [] {
        size_t at = 0;
        ((at = alignUp(at, alignof(A)) + sizeof(A)), ...);
        return at;
    }();
};

template <auto Body>
struct CpuKernelOf;

template <class... A, void (*Body)(Block&, A...)>
struct CpuKernelOf<Body> {
    using Layout = ParamLayout<A...>;

    static void run(const LaunchContext& ctx) {
        std::tuple<A...> args = unpack(ctx.args, std::index_sequence_for<A...>{});
        runGrid(ctx, &runBlock, &args);
    }

  private:
    template <size_t... I>
    static std::tuple<A...> unpack(const unsigned char* block, std::index_sequence<I...>) {
        std::tuple<A...> t;
        (std::memcpy(&std::get<I>(t), block + Layout::offsets[I], sizeof(A)), ...);
        return t;
    }
    static void runBlock(void* closure, Block& block) {
        std::apply([&](const A&... a) { Body(block, a...); },
                   *static_cast<const std::tuple<A...>*>(closure));
    }
};

// The description of one kernel: its entry name, CPU runner, parameter layout and shared struct
// (void when the kernel has none).
template <auto Body, class Shared = void>
constexpr CpuKernel makeCpuKernel(const char* entryName) {
    using Layout = typename CpuKernelOf<Body>::Layout;
    size_t shared = 0;
    if constexpr (!std::is_void_v<Shared>) shared = sizeof(Shared);
    return CpuKernel{entryName,     &CpuKernelOf<Body>::run, Layout::bytes,       shared,
                     Layout::count, Layout::offsets.data(),  Layout::sizes.data()};
}

// What a kernel's host entry does when called after cudaConfigureCall: push its arguments at
// their offsets, then launch itself.
template <class... A>
cudaError_t pushArgumentsAndLaunch(const void* entry, const A&... a) {
    using Layout = ParamLayout<A...>;
    cudaError_t status = cudaSuccess;
    size_t i = 0;
    ((status == cudaSuccess ? (status = cudaSetupArgument(&a, sizeof(A), Layout::offsets[i]), 0)
                            : 0,
      ++i),
     ...);
    return status == cudaSuccess ? cudaLaunch(entry) : status;
}

}  // namespace tesel::gpu
