// The CPU device's workers: every thread that launches kernels or runs the pixel passes beside
// them has a team of its own, kept for the thread's life. A team's workers stay awake for a short
// while after each piece of work and then sleep, so the launches of one run, a few microseconds
// apart, start at once, while a worker never burns a core through the long serial stages of a
// program (reading and writing files). Waking sleeping workers on a virtual machine costs tens of
// microseconds each: the woken ones wake the others, a tree instead of a queue.
#pragma once

#include <algorithm>
#include <type_traits>

namespace tesel::gpu {

namespace detail {
using PartBody = void (*)(void* closure, int part, int parts);
void runParts(int parts, PartBody body, void* closure);
}  // namespace detail

// Calls `body(part, parts)` for every part from 0 to parts − 1 at once, each on its own thread:
// the calling thread takes part 0, the calling thread's team the others. Returns when all have.
// `body` must not throw.
template <class Body>
void forEachPart(int parts, Body&& body) {
    using B = std::remove_reference_t<Body>;
    detail::runParts(
        std::max(parts, 1),
        [](void* closure, int part, int count) { (*static_cast<B*>(closure))(part, count); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// Splits the range [0, n) into `threads` consecutive stretches of nearly equal length, as a static
// schedule does, and calls `body(begin, end)` for each on its own thread.
template <class Body>
void parallelRanges(long long n, int threads, Body&& body) {
    if (n <= 0) return;
    const int parts = static_cast<int>(std::clamp<long long>(threads, 1, n));
    forEachPart(parts,
                [&](int part, int count) { body(n * part / count, n * (part + 1) / count); });
}

// The workers the calling thread's team has started so far (tests).
int teamWorkers();

}  // namespace tesel::gpu
