// The order in which the CPU device runs the threads of each phase of a block. Natural in the
// product; tests reverse or shuffle it, so that a missing barrier shows up as a wrong result.
#pragma once

namespace tesel::gpu {

enum class ThreadOrder : int { Natural = 0, Reverse = 1, Shuffled = 2 };

void setThreadOrder(ThreadOrder order);
ThreadOrder threadOrder();

}  // namespace tesel::gpu
