// The five kernels as GPU device code: compiled by nvcc from the same sources as the CPU build.
#include "engine/kernels/RGBtoYCbCr.cuh"
#include "engine/kernels/RegionPainting.cuh"
#include "engine/kernels/TileGrowth.cuh"
#include "engine/kernels/TileMerge.cuh"
#include "engine/kernels/YCbCrtoRGB.cuh"
