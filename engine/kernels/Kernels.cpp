// The five kernels for the CPU device and the registration of the device code at static
// initialisation.
#include "engine/kernels/Kernels.h"

#include "platform/gpu/Registration.h"

TESEL_DEVICE_CODE(teselKernelDeviceCode);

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

// With the GPU form nvcc built from the same sources, where the build had nvcc.
const tesel::gpu::DeviceCodeImage kDeviceCode =
    tesel::gpu::makeDeviceCodeImage(kCpuKernels, teselKernelDeviceCode);

// Registered before anything else of the program runs, in this order; undone at process exit.
[[maybe_unused]] void** const gDeviceCodeHandle = tesel::gpu::registerDeviceCode(
    kDeviceCode, {
                     {hostEntry(&regionGrowingOnDevice3), kEntryPintado},
                     {hostEntry(&regionGrowingOnDevice2), kEntryUnion},
                     {hostEntry(&regionGrowingOnDevice), kEntryCrecimiento},
                     {hostEntry(&YCbCrtoRGB), kEntryYCbCrtoRGB},
                     {hostEntry(&RGBtoYCbCr), kEntryRGBtoYCbCr},
                 });

}  // namespace

// Launches name only the kernels' inline entries, so nothing else would pull this file out of the
// engine's library: every program that links the engine asks for this symbol (engine/CMakeLists).
extern "C" const int teselKernelsRegistered = 1;
