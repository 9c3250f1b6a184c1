// The order in which the CPU device runs the threads of each phase of a block, and the schedule it
// picks where a kernel has one for each form of the block API. Natural order and the CPU's own
// schedules in the product; tests reverse or shuffle the order, so that a dependence on it shows up
// as a wrong result, and run the GPU's schedules on the CPU, so that both are checked.
#pragma once

namespace tesel::gpu {

enum class ThreadOrder : int { Natural = 0, Reverse = 1, Shuffled = 2 };

void setThreadOrder(ThreadOrder order);
ThreadOrder threadOrder();

// true: Block::threadsTakeTurns() answers false on the CPU device too, so kernels run the schedule
// they have for the GPU.
void setGpuSchedules(bool on);

}  // namespace tesel::gpu
