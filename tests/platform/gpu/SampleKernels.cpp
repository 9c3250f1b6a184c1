// The CPU form of the sample kernels and their registration, with the GPU form nvcc built from
// the same source where the build has it.
#include "SampleKernels.cuh"

#include "platform/gpu/Registration.h"

// Binds each sample kernel's CPU body to its entry name, joins that table with the device code
// into one image, and registers the image with host stub addresses. The entry constants are the
// link: a kernel's CPU row and its host row use the same one, so a new kernel needs both. The
// three constants build on one another in declaration order, so the table must stay above the
// image and the image above the handle.
TESEL_DEVICE_CODE(teselSampleDeviceCode);

namespace {

using tesel::gpu::makeCpuKernel;
namespace entry = sample::entry;

// A second template argument gives the shared-memory type of a body that has one; the last five
// kernels pass none.
const tesel::gpu::CpuKernel kSampleKernels[] = {
    makeCpuKernel<&sample::treeSumBody, sample::TreeSumShared>(entry::kTreeSum),
    makeCpuKernel<&sample::blockSumBody, sample::BlockSumShared>(entry::kBlockSum),
    makeCpuKernel<&sample::shiftBody, sample::ExchangeShared>(entry::kShift),
    makeCpuKernel<&sample::brokenShiftBody, sample::ExchangeShared>(entry::kBrokenShift),
    makeCpuKernel<&sample::perThreadBody>(entry::kPerThread),
    makeCpuKernel<&sample::dynamicBody>(entry::kDynamic),
    makeCpuKernel<&sample::whereBody>(entry::kWhere),
    makeCpuKernel<&sample::argsBody>(entry::kArgs),
    makeCpuKernel<&sample::anyNegativeBody>(entry::kAnyNegative),
};

const tesel::gpu::DeviceCodeImage kSampleImage =
    tesel::gpu::makeDeviceCodeImage(kSampleKernels, teselSampleDeviceCode);

template <class F>
const void* hostEntry(F* f) {
    // A function pointer needs reinterpret_cast to become an object pointer; static_cast would not
    // compile.
    return reinterpret_cast<const void*>(f);
}

// Registered at static initialisation, as the program's own kernels are.
void** const gSampleHandle = tesel::gpu::registerDeviceCode(
    kSampleImage, {
                      {hostEntry(&sampleTreeSum), entry::kTreeSum},
                      {hostEntry(&sampleBlockSum), entry::kBlockSum},
                      {hostEntry(&sampleShift), entry::kShift},
                      {hostEntry(&sampleBrokenShift), entry::kBrokenShift},
                      {hostEntry(&samplePerThread), entry::kPerThread},
                      {hostEntry(&sampleDynamic), entry::kDynamic},
                      {hostEntry(&sampleWhere), entry::kWhere},
                      {hostEntry(&sampleArgs), entry::kArgs},
                      {hostEntry(&sampleAnyNegative), entry::kAnyNegative},
                  });

}  // namespace

void** sampleDeviceCodeHandle() {
    return gSampleHandle;
}
const tesel::gpu::DeviceCodeImage& sampleDeviceCodeImage() {
    return kSampleImage;
}
