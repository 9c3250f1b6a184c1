#include "platform/gpu/DriverLibrary.h"

#include <map>

#include "platform/gpu/HostSystem.h"

namespace tesel::gpu {

using namespace driver;

std::string DriverLibrary::errorText(CUresult result) const {
    const char* text = nullptr;
    if (api_.cuGetErrorString && api_.cuGetErrorString(result, &text) == CUDA_SUCCESS && text)
        return std::string(text) + " (" + std::to_string(result) + ")";
    return "error " + std::to_string(result);
}

DriverLibrary* DriverLibrary::open(const std::string& library, std::string& problem) {
    // Called with the runtime's lock held; the objects are never destroyed, because contexts
    // and memory made through them may outlive any platform change.
    static auto* opened = new std::map<std::string, DriverLibrary*>;
    DriverLibrary* d = nullptr;
    if (auto it = opened->find(library); it != opened->end()) {
        d = it->second;
    } else {
        std::string why;
        void* handle = host::openLibrary(library, why);
        if (!handle) {
            problem = "the GPU driver library " + library + " cannot be opened" +
                      (why.empty() ? std::string() : ": " + why);
            return nullptr;
        }
        DriverApi api;
        std::string missing;
#define TESEL_DRIVER_LOOKUP(member, symbol, result, params)                               \
    api.member = reinterpret_cast<result(*) params>(host::librarySymbol(handle, symbol)); \
    if (!api.member) missing += std::string(missing.empty() ? "" : ", ") + symbol;
        TESEL_DRIVER_FUNCTIONS(TESEL_DRIVER_LOOKUP)
#undef TESEL_DRIVER_LOOKUP
        if (!missing.empty()) {
            // Not a driver this program can use; the handle stays open (unloading a library that
            // started threads is not safe).
            problem = "the GPU driver library " + library + " lacks " + missing;
            return nullptr;
        }
        d = new DriverLibrary(api);
        opened->emplace(library, d);
    }
    if (CUresult r = d->api_.cuInit(0)) {
        problem = "the GPU driver cannot be initialised: " + d->errorText(r);
        return nullptr;
    }
    int version = 0;
    if (CUresult r = d->api_.cuDriverGetVersion(&version)) {
        problem = "the GPU driver does not tell its version: " + d->errorText(r);
        return nullptr;
    }
    d->version_ = version;
    return d;
}

bool DriverLibrary::devices(std::vector<GpuDevice*>& out, std::string& problem) {
    out.clear();
    int count = 0;
    if (CUresult r = api_.cuDeviceGetCount(&count)) {
        problem = "the GPUs cannot be counted: " + errorText(r);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        CUdevice handle = 0;
        if (CUresult r = api_.cuDeviceGet(&handle, i)) {
            problem = "GPU " + std::to_string(i) + " cannot be reached: " + errorText(r);
            return false;
        }
        // Each listing starts from what the driver says now: a fresh object, whose context and
        // modules are made at first use. Objects of earlier listings stay, as their memory may
        // still be freed.
        devices_.push_back(std::make_unique<GpuDevice>(api_, handle));
        out.push_back(devices_.back().get());
    }
    return true;
}

}  // namespace tesel::gpu
