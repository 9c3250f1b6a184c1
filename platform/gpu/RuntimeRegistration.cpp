// The device code the program registers: its modules and kernels, and which GPUs it runs on.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gpu/DeviceCode.h"
#include "platform/gpu/FatBinary.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"
#include "platform/gpu/RuntimeState.h"

namespace tesel::gpu::runtime {

// One matching entry is enough. A module with an empty gpuCode gets false, since any_of over
// nothing is false.
bool moduleRunsOn(const Module& m, int major, int minor) {
    return std::any_of(m.gpuCode.begin(), m.gpuCode.end(),
                       [&](const FatBinaryEntry& e) { return entryRunsOn(e, major, minor); });
}

bool codeSupportsLocked(const State& s, int major, int minor) {
    bool any = false;
    for (const auto& m : s.modules) {
        // A module without registered kernels has nothing to launch, so its lack of GPU code must
        // not rule the device out.
        if (m->functions == 0) continue;
        if (!moduleRunsOn(*m, major, minor)) return false;
        any = true;
    }
    return any;
}

}  // namespace tesel::gpu::runtime

namespace tesel::gpu {

using namespace runtime;

bool deviceCodeSupports(int major, int minor) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return codeSupportsLocked(s, major, minor);
}

ComputeCapability minimumComputeCapability() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<int> archs;
    for (const auto& m : s.modules)
        for (const FatBinaryEntry& e : m->gpuCode) archs.push_back(e.arch);
    std::sort(archs.begin(), archs.end());
    // Candidates are only the architectures found in the modules, tried in ascending order, so the
    // first that passes is the lowest: 75 is tried as 7.5. If none passes, a default
    // ComputeCapability is returned.
    for (int a : archs)
        if (codeSupportsLocked(s, a / 10, a % 10)) return ComputeCapability{a / 10, a % 10};
    return ComputeCapability{};
}

std::vector<std::string> registeredKernels() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.registrationOrder;
}

}  // namespace tesel::gpu

using namespace tesel::gpu;
using namespace tesel::gpu::runtime;

extern "C" {

// The handle returned is the address of the new Module, which the two functions below cast back.
// An image that fails the magic or version check still gets a module, with a null image and no GPU
// code, so its kernels can be registered all the same.
void** __cudaRegisterFatBinary(void* fatCubin) {
    auto* image = static_cast<const DeviceCodeImage*>(fatCubin);
    const bool ours =
        image && image->magic == kDeviceCodeMagic && image->version == kDeviceCodeVersion;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto m = std::make_unique<Module>(Module{ours ? image : nullptr, ++s.moduleSerial, {}, 0});
    if (ours && image->gpuImage && image->gpuImageSize) {
        std::string error;
        if (!readFatBinary(image->gpuImage, image->gpuImageSize, m->gpuCode, error)) {
            // A damaged image would only fail on a GPU: leave GPUs out instead.
            std::fprintf(stderr, "%s: el código de GPU del programa está dañado: %s\n",
                         host::programName(), error.c_str());
            // With no entries left, moduleRunsOn is false for this module, so once it has a kernel
            // codeSupportsLocked refuses every GPU; probeDriver also passes over it when it looks
            // for device code.
            m->gpuCode.clear();
        }
    }
    s.modules.push_back(std::move(m));
    // The vector holds unique_ptrs, so the module's address stays valid when the vector grows.
    return reinterpret_cast<void**>(s.modules.back().get());
}

void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* /*deviceFun*/,
                            const char* deviceName, int thread_limit, uint3*, uint3*, dim3*, dim3*,
                            int*) {
    if (!fatCubinHandle || !hostFun || !deviceName) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* module = reinterpret_cast<Module*>(fatCubinHandle);
    const CpuKernel* cpu = nullptr;
    if (module->image)
        for (size_t i = 0; i < module->image->cpuKernelCount; ++i)
            if (std::strcmp(module->image->cpuKernels[i].entryName, deviceName) == 0)
                cpu = &module->image->cpuKernels[i];
    // From its first function on, the module has a say in codeSupportsLocked.
    ++module->functions;
    // The key is the pointer hostFun itself, not the characters it points to.
    s.functions[hostFun] = Function{module, cpu, deviceName, thread_limit};
    s.registrationOrder.push_back(deviceName);
}

void __cudaUnregisterFatBinary(void** fatCubinHandle) {
    if (!fatCubinHandle) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto* module = reinterpret_cast<Module*>(fatCubinHandle);
    for (auto it = s.functions.begin(); it != s.functions.end();) {
        // Each Function holds a bare pointer to its module, so these entries must go before the
        // module is destroyed below. One name is taken out per function, so an equal name
        // registered by another module stays listed.
        if (it->second.module == module) {
            auto name = std::find(s.registrationOrder.begin(), s.registrationOrder.end(),
                                  it->second.entryName);
            if (name != s.registrationOrder.end()) s.registrationOrder.erase(name);
            it = s.functions.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(s.modules, [&](const auto& m) { return m.get() == module; });
}

}  // extern "C"
