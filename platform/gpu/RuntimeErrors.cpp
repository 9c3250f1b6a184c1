// The thread's last error and the texts of the error codes.

#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/RuntimeState.h"

namespace tesel::gpu::runtime {

thread_local constinit cudaError_t tlLastError = cudaSuccess;

}  // namespace tesel::gpu::runtime

using namespace tesel::gpu::runtime;

extern "C" {

cudaError_t cudaGetLastError(void) {
    const cudaError_t e = tlLastError;
    tlLastError = cudaSuccess;
    return e;
}

cudaError_t cudaPeekAtLastError(void) {
    return tlLastError;
}

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess:
            return "no error";
        case cudaErrorMissingConfiguration:
            return "launch or argument without a launch configuration";
        case cudaErrorMemoryAllocation:
            return "out of device memory";
        case cudaErrorInitializationError:
            return "the device platform could not be initialised";
        case cudaErrorLaunchFailure:
            return "the kernel failed while it ran";
        case cudaErrorLaunchTimeout:
            return "the kernel ran longer than the device allows";
        case cudaErrorLaunchOutOfResources:
            return "the launch asks for more shared memory than the device grants a block";
        case cudaErrorInvalidDeviceFunction:
            return "no kernel is registered for this entry";
        case cudaErrorInvalidConfiguration:
            return "invalid launch configuration: empty grid, or a block the device cannot run";
        case cudaErrorInvalidDevice:
            return "invalid device number";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorInvalidPitchValue:
            return "a row is wider than its pitch";
        case cudaErrorInvalidDevicePointer:
            return "not a device allocation";
        case cudaErrorInvalidMemcpyDirection:
            return "invalid copy direction";
        case cudaErrorUnknown:
            return "the device query failed, or the GPU driver gave an unknown error";
        case cudaErrorInsufficientDriver:
            return "no GPU driver is installed, or it is too old";
        case cudaErrorSetOnActiveProcess:
            return "the device can no longer be changed";
        case cudaErrorNoDevice:
            return "no device is available";
        case cudaErrorDevicesUnavailable:
            return "the GPU is busy or closed to computing";
        case cudaErrorInvalidKernelImage:
            return "the GPU driver cannot load the program's device code";
        case cudaErrorNoKernelImageForDevice:
            return "the program holds no device code for this GPU's architecture";
    }
    return "unrecognised error code";
}

}  // extern "C"
