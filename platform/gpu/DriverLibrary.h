// The vendor's driver library, opened at run time (never linked, so one program serves machines
// with and without a GPU). Each library stays loaded for the life of the process, with the GPU
// objects made through it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/DriverApi.h"
#include "platform/gpu/GpuDevice.h"

namespace tesel::gpu {

class DriverLibrary {
  public:
    // Why a library could not be used at all: not there, not one the dynamic linker loads, or
    // not the driver (its entry points missing). Said for the diagnostic report.
    struct Refusal {
        bool notFound = false;  // no such file (for a bare name: none where the linker looks)
        std::string reason;     // Spanish, UTF-8, one line, no final full stop; empty: none
    };

    // Opens `library` (a file name the dynamic linker searches for, or a path), reads its entry
    // points and initialises it. Null, with `problem` set, when it cannot be used; `refusal`,
    // when given, then tells whether the library itself was refused, and why (a driver that
    // fails to initialise or to tell its version is no refusal of the library). Asking again
    // for the same library reinitialises the same object.
    static DriverLibrary* open(const std::string& library, std::string& problem,
                               Refusal* refusal = nullptr);

    const driver::DriverApi& api() const { return api_; }
    int version() const { return version_; }

    // The driver's GPUs in its own order, as objects new to this listing; false, with `problem`
    // set, when they cannot be counted.
    bool devices(std::vector<GpuDevice*>& out, std::string& problem);

    // The driver's own text for a result.
    std::string errorText(driver::CUresult result) const;

  private:
    explicit DriverLibrary(const driver::DriverApi& api) : api_(api) {}

    driver::DriverApi api_;
    int version_ = 0;
    std::vector<std::unique_ptr<GpuDevice>> devices_;  // of every listing so far
};

}  // namespace tesel::gpu
