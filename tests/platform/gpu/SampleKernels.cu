// The GPU form of the sample kernels: compiled by nvcc only, to check that the block API builds as
// ordinary device code.
#include "SampleKernels.cuh"
