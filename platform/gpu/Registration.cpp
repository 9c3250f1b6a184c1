/*
 * Collects the handle of each registered image in one mutex-guarded list and gives them back at
 * process exit, newest first. The first registration creates the list and installs the exit
 * handler together, so the handler is installed once.
 */
#include "platform/gpu/Registration.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/gpu/GpuRuntime.h"

namespace tesel::gpu {
namespace {

std::mutex gMutex;
std::vector<void**>* gHandles = nullptr;  // never destroyed: the exit handler reads it

void unregisterAll() {
    std::lock_guard lock(gMutex);
    if (!gHandles) return;
    for (auto it = gHandles->rbegin(); it != gHandles->rend(); ++it) __cudaUnregisterFatBinary(*it);
    gHandles->clear();
}

}  // namespace

void** registerDeviceCode(const DeviceCodeImage& image,
                          std::initializer_list<KernelBinding> kernels) {
    // The runtime keeps this address, not a copy, so `image` must outlive its registration. The
    // cast just fits the runtime's signature.
    void** handle = __cudaRegisterFatBinary(const_cast<DeviceCodeImage*>(&image));
    for (const KernelBinding& k : kernels)
        __cudaRegisterFunction(handle, static_cast<const char*>(k.hostEntry),
                               const_cast<char*>(k.entryName), k.entryName, -1, nullptr, nullptr,
                               nullptr, nullptr, nullptr);
    std::lock_guard lock(gMutex);
    if (!gHandles) {
        gHandles = new std::vector<void**>;
        std::atexit(unregisterAll);
    }
    gHandles->push_back(handle);
    return handle;
}

}  // namespace tesel::gpu
