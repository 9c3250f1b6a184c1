// The CPU form of the sample kernels and their registration.
#include "SampleKernels.cuh"

#include "platform/gpu/Registration.h"

namespace {

using tesel::gpu::makeCpuKernel;

const tesel::gpu::CpuKernel kSampleKernels[] = {
    makeCpuKernel<&sample::treeSumBody, sample::TreeSumShared>("sampleTreeSum"),
    makeCpuKernel<&sample::blockSumBody, sample::BlockSumShared>("sampleBlockSum"),
    makeCpuKernel<&sample::shiftBody, sample::ExchangeShared>("sampleShift"),
    makeCpuKernel<&sample::brokenShiftBody, sample::ExchangeShared>("sampleBrokenShift"),
    makeCpuKernel<&sample::perThreadBody>("samplePerThread"),
    makeCpuKernel<&sample::dynamicBody>("sampleDynamic"),
    makeCpuKernel<&sample::whereBody>("sampleWhere"),
    makeCpuKernel<&sample::argsBody>("sampleArgs"),
    makeCpuKernel<&sample::anyNegativeBody>("sampleAnyNegative"),
};

const tesel::gpu::DeviceCodeImage kSampleImage{
    tesel::gpu::kDeviceCodeMagic, tesel::gpu::kDeviceCodeVersion, kSampleKernels,
    sizeof kSampleKernels / sizeof kSampleKernels[0], nullptr, 0};

template <class F>
const void* entry(F* f) {
    return reinterpret_cast<const void*>(f);
}

// Registered at static initialisation, as the program's own kernels are.
void** const gSampleHandle = tesel::gpu::registerDeviceCode(
    kSampleImage, {
                      {entry(&sampleTreeSum), "sampleTreeSum"},
                      {entry(&sampleBlockSum), "sampleBlockSum"},
                      {entry(&sampleShift), "sampleShift"},
                      {entry(&sampleBrokenShift), "sampleBrokenShift"},
                      {entry(&samplePerThread), "samplePerThread"},
                      {entry(&sampleDynamic), "sampleDynamic"},
                      {entry(&sampleWhere), "sampleWhere"},
                      {entry(&sampleArgs), "sampleArgs"},
                      {entry(&sampleAnyNegative), "sampleAnyNegative"},
                  });

}  // namespace

void** sampleDeviceCodeHandle() { return gSampleHandle; }
