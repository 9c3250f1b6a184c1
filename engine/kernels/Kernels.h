// The five kernels for the host: their bodies and entries, for tesel::gpu::launch<&kernels::X>,
// which configures a launch, pushes the arguments at the offsets of the kernel's parameter layout
// and starts it. The caller waits and reads the last error.
#pragma once

#include "engine/kernels/RGBtoYCbCr.cuh"
#include "engine/kernels/RegionPainting.cuh"
#include "engine/kernels/TileGrowth.cuh"
#include "engine/kernels/TileMerge.cuh"
#include "engine/kernels/YCbCrtoRGB.cuh"
#include "platform/gpu/Launch.h"
