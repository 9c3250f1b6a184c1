// The CPU device's workers: one pool for the whole process, whichever thread calls, so callers on
// many threads share one set of workers instead of each starting a machine's worth. A run is cut
// into parts that do not wait for one another; the caller takes parts itself and the workers
// that are awake take the others, so a part is never left waiting for a worker that is slow to
// come: what no worker has taken when the caller is free, the caller takes. Workers stay awake
// for a short while after each piece of work and then sleep, so the launches of one run, a few
// microseconds apart, start at once, while a worker never burns a core through the long serial
// stages of a program (reading and writing files).
//
// A run started from inside a part runs all of its parts inline, on that thread. A worker that
// cannot be made (no threads or no memory left) is not made: its parts go to the threads there
// are, down to the caller alone.
#pragma once

#include <algorithm>
#include <type_traits>

namespace tesel::gpu {

namespace detail {
using PartBody = void (*)(void* closure, int part, int parts);
void runParts(int parts, int threads, PartBody body, void* closure);
}  // namespace detail

// Calls `body(part, parts)` once for every part from 0 to parts − 1, on up to `threads` threads
// at once (the caller's among them), in no set order and with no set thread for any part.
// Returns when all have run. `body` must not throw.
template <class Body>
void forEachPart(int parts, int threads, Body&& body) {
    using B = std::remove_reference_t<Body>;
    detail::runParts(
        std::max(parts, 1), std::max(threads, 1),
        [](void* closure, int part, int count) { (*static_cast<B*>(closure))(part, count); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// As above, with as many threads as parts.
template <class Body>
void forEachPart(int parts, Body&& body) {
    forEachPart(parts, parts, std::forward<Body>(body));
}

// Splits the range [0, n) into `threads` consecutive stretches of nearly equal length, as a static
// schedule does, and calls `body(begin, end)` for each, on up to that many threads at once.
template <class Body>
void parallelRanges(long long n, int threads, Body&& body) {
    if (n <= 0) return;
    const int parts = static_cast<int>(std::clamp<long long>(threads, 1, n));
    forEachPart(parts,
                [&](int part, int count) { body(n * part / count, n * (part + 1) / count); });
}

// The workers the pool has made so far (tests).
int poolWorkers();

}  // namespace tesel::gpu
