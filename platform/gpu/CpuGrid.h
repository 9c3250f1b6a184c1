// Runs a kernel's grid on the CPU device: blocks are independent, so they are spread over the
// device's worker threads; each worker runs whole blocks, one at a time, in its own shared-memory
// arena.
#pragma once

#include "platform/gpu/BlockCpu.h"
#include "platform/gpu/DeviceCode.h"

namespace tesel::gpu {

using BlockBody = void (*)(void* closure, Block& block);

void runGrid(const LaunchContext& ctx, BlockBody body, void* closure);

// Whether the last grid this thread ran could not have the memory of its blocks' shared-memory
// arenas (it ran then none or only some of its blocks); asking forgets it.
bool launchHadNoArena();

}  // namespace tesel::gpu
