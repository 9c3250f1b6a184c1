// Registers a device-code image and its kernels with the runtime, as the code that holds kernels
// does at static initialisation; the registration is undone at process exit.
#pragma once

#include <initializer_list>

#include "platform/gpu/DeviceCode.h"

namespace tesel::gpu {

struct KernelBinding {
    const void* hostEntry;  // the kernel's host entry, the key of cudaLaunch
    const char* entryName;  // its entry name in the device code
};

// Registers `image`, then each kernel in the order given. Returns the runtime's handle.
void** registerDeviceCode(const DeviceCodeImage& image,
                          std::initializer_list<KernelBinding> kernels);

}  // namespace tesel::gpu
