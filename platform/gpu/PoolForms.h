// The two forms of the CPU device's pool, side by side while they are measured against each
// other: the workers of our own and oneTBB's. TESEL_POOL=tbb picks oneTBB's at start-up.
#pragma once

#include "platform/gpu/CpuWorkers.h"

namespace tesel::gpu::detail {

enum class PoolForm { Own, Tbb };
void usePoolForm(PoolForm form);
PoolForm poolForm();

void runPartsOwn(int parts, int threads, PartBody body, void* closure);
void runPartsTbb(int parts, int threads, PartBody body, void* closure);

}  // namespace tesel::gpu::detail
