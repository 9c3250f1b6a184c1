// The five kernels for the CPU device, their launchers, and the registration of the device code
// at static initialisation.
#include "engine/kernels/Kernels.h"

#include "engine/kernels/RGBtoYCbCr.cuh"
#include "engine/kernels/YCbCrtoRGB.cuh"
#include "engine/kernels/regionGrowingOnDevice.cuh"
#include "engine/kernels/regionGrowingOnDevice2.cuh"
#include "engine/kernels/regionGrowingOnDevice3.cuh"
#include "platform/gpu/Registration.h"

namespace {

using tesel::gpu::hostEntry;
using tesel::gpu::makeCpuKernel;

constexpr const char* kEntryRGBtoYCbCr = "_Z10RGBtoYCbCr13tagRGBTriplet15tagYCbCrTriplety";
constexpr const char* kEntryYCbCrtoRGB = "_Z10YCbCrtoRGB13tagRGBTriplet15tagYCbCrTriplety";
constexpr const char* kEntryCrecimiento =
    "_Z21regionGrowingOnDevice5puntoyPsiP6float3y15tagYCbCrTripletif";
constexpr const char* kEntryUnion = "_Z22regionGrowingOnDevice2PsiiP6float3if";
constexpr const char* kEntryPintado = "_Z22regionGrowingOnDevice3PsyS_y15tagYCbCrTriplet";

const tesel::gpu::CpuKernel kCpuKernels[] = {
    makeCpuKernel<&kernels::RGBtoYCbCr>(kEntryRGBtoYCbCr),
    makeCpuKernel<&kernels::YCbCrtoRGB>(kEntryYCbCrtoRGB),
    makeCpuKernel<&kernels::regionGrowingOnDevice, kernels::RegionGrowingShared>(kEntryCrecimiento),
    makeCpuKernel<&kernels::regionGrowingOnDevice2>(kEntryUnion),
    makeCpuKernel<&kernels::regionGrowingOnDevice3>(kEntryPintado),
};

const tesel::gpu::DeviceCodeImage kDeviceCode{
    tesel::gpu::kDeviceCodeMagic, tesel::gpu::kDeviceCodeVersion, kCpuKernels,
    sizeof kCpuKernels / sizeof kCpuKernels[0], nullptr, 0};

// Registered before anything else of the program runs, in this order; undone at process exit.
void** const gDeviceCodeHandle = tesel::gpu::registerDeviceCode(
    kDeviceCode, {
                     {hostEntry(&regionGrowingOnDevice3), kEntryPintado},
                     {hostEntry(&regionGrowingOnDevice2), kEntryUnion},
                     {hostEntry(&regionGrowingOnDevice), kEntryCrecimiento},
                     {hostEntry(&YCbCrtoRGB), kEntryYCbCrtoRGB},
                     {hostEntry(&RGBtoYCbCr), kEntryRGBtoYCbCr},
                 });

}  // namespace
