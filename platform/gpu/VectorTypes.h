// The small vector types of the GPU programming model. Under nvcc the compiler's own are used, so
// that one kernel source means the same on both machines.
#pragma once

#if defined(__CUDACC__)
#include <vector_types.h>
#else

struct uint3 {
    unsigned int x, y, z;
};

struct float3 {
    float x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1)
        : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

static_assert(sizeof(float3) == 12 && alignof(float3) == 4);
static_assert(sizeof(dim3) == 12);

#endif
