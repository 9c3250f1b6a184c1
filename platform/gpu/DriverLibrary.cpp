#include "platform/gpu/DriverLibrary.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "platform/gpu/HostSystem.h"
#include "platform/gpu/SafeText.h"

namespace tesel::gpu {

using namespace driver;

namespace {

// Why the dynamic linker refused `library`, from its message ("NAME: WHY"), which may be about
// another library that one needs.
DriverLibrary::Refusal whyNotOpened(const std::string& library, const std::string& message) {
    DriverLibrary::Refusal r;
    std::string detail = message;
    const bool aboutIt = detail.rfind(library + ": ", 0) == 0;
    if (aboutIt) detail.erase(0, library.size() + 2);
    while (!detail.empty() && (detail.back() == '.' || detail.back() == '\n')) detail.pop_back();
#ifdef _WIN32
    const bool path = library.find_first_of("/\\") != std::string::npos;
#else
    const bool path = library.find('/') != std::string::npos;
#endif
    if (path) {
        const host::PathKind kind = host::pathKind(library);
        if (kind.error == ENOENT || kind.error == ENOTDIR) {
            r.notFound = true;
            r.reason = "no existe";
            return r;
        }
        if (kind.error == 0 && kind.directory) {
            r.reason = "es una carpeta, no una biblioteca";
            return r;
        }
    } else if (aboutIt) {
        // A bare name is searched for: the linker's last word is the system's reason.
        const std::string missing = ": " + host::systemErrorText(ENOENT);
        if (detail.size() >= missing.size() &&
            detail.compare(detail.size() - missing.size(), missing.size(), missing) == 0) {
            r.notFound = true;
            r.reason = "no se encuentra";
            return r;
        }
    }
    r.reason = "no es una biblioteca que se pueda cargar (" + safeText(detail) + ")";
    return r;
}

// The entry points a library lacks, as few as say it: "cuInit, cuDeviceGet y 30 funciones más".
std::string missingText(const std::vector<std::string>& missing) {
    std::string text;
    const size_t shown = missing.size() <= 3 ? missing.size() : 2;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) text += i + 1 == missing.size() ? " y " : ", ";
        text += missing[i];
    }
    if (shown < missing.size())
        text += " y " + std::to_string(missing.size() - shown) + " funciones más";
    return text;
}

}  // namespace

std::string DriverLibrary::errorText(CUresult result) const {
    const char* text = nullptr;
    if (api_.cuGetErrorString && api_.cuGetErrorString(result, &text) == CUDA_SUCCESS && text)
        return std::string(text) + " (" + std::to_string(result) + ")";
    return "error " + std::to_string(result);
}

DriverLibrary* DriverLibrary::open(const std::string& library, std::string& problem,
                                   Refusal* refusal) {
    // Called with the runtime's lock held; the objects are never destroyed, because contexts
    // and memory made through them may outlive any platform change.
    static auto* opened = new std::map<std::string, DriverLibrary*>;
    DriverLibrary* d = nullptr;
    if (auto it = opened->find(library); it != opened->end()) {
        d = it->second;
    } else {
        std::string message;
        void* handle = host::openLibrary(library, message);
        if (!handle) {
            problem = "the GPU driver library " + library + " cannot be opened" +
                      (message.empty() ? std::string() : ": " + message);
            if (refusal) *refusal = whyNotOpened(library, message);
            return nullptr;
        }
        DriverApi api;
        std::string missing;
        std::vector<std::string> missingNames;
#define TESEL_DRIVER_LOOKUP(member, symbol, result, params)                               \
    api.member = reinterpret_cast<result(*) params>(host::librarySymbol(handle, symbol)); \
    if (!api.member) {                                                                    \
        missing += std::string(missing.empty() ? "" : ", ") + symbol;                     \
        missingNames.push_back(symbol);                                                   \
    }
        TESEL_DRIVER_FUNCTIONS(TESEL_DRIVER_LOOKUP)
#undef TESEL_DRIVER_LOOKUP
        if (!missing.empty()) {
            // Not a driver this program can use; the handle stays open (unloading a library that
            // started threads is not safe).
            problem = "the GPU driver library " + library + " lacks " + missing;
            if (refusal) {
                refusal->notFound = false;
                refusal->reason = "no es la biblioteca del driver de CUDA (le faltan " +
                                  missingText(missingNames) + ")";
            }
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
