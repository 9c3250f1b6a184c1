// What tests reach of the checked build's shared-memory checks: the barriers kernels pass, and a
// switch that takes one of them out, to show that the checks then stop the kernel. In builds
// without TESEL_BLOCK_CHECKS nothing is recorded and nothing can be switched off.
#pragma once

#include <string>
#include <vector>

namespace tesel::gpu {

// A barrier of a kernel, known by where it stands in the source.
struct BarrierId {
    std::string file;  // as the compiler named the source
    unsigned line = 0;

    bool operator==(const BarrierId&) const = default;
    auto operator<=>(const BarrierId&) const = default;
    std::string text() const;  // "name.cuh:97"
};

// Starts (or stops) keeping the barriers every block passes; starting forgets the earlier ones.
void recordBarriers(bool on);
// The barriers passed since recording started, each once, in source order.
std::vector<BarrierId> barriersRecorded();

// Makes one barrier do nothing, as if it were deleted from its kernel; an empty id switches none
// off. The checks then see the accesses on both sides of it in one barrier interval.
void switchOffBarrier(const BarrierId& barrier);

}  // namespace tesel::gpu
