// The five kernels as GPU device code: compiled by nvcc from the same sources as the CPU build.
#include "engine/kernels/RGBtoYCbCr.cuh"
#include "engine/kernels/YCbCrtoRGB.cuh"
#include "engine/kernels/regionGrowingOnDevice.cuh"
#include "engine/kernels/regionGrowingOnDevice2.cuh"
#include "engine/kernels/regionGrowingOnDevice3.cuh"
