// Pieces of the runtime layer shared between its own files, and what tests may inspect.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/gpu/Platform.h"

namespace tesel::gpu {

// The largest description file that is read.
constexpr size_t kMaxDescriptionBytes = size_t{1} << 20;

// Reads and parses a description file, a regular file of at most kMaxDescriptionBytes; on
// failure `error` reads "FILE:LINE: what" (or "FILE: what" when the file cannot be read, is no
// regular file or is larger), in Spanish.
bool loadPlatformDescriptionFile(const std::string& path, PlatformDescription& out,
                                 std::string& error);

size_t physicalMemoryBytes();

// Entry names of the registered kernels, in the order they were registered.
std::vector<std::string> registeredKernels();

// Device memory the runtime holds for `device` right now.
size_t deviceBytesInUse(int device);

}  // namespace tesel::gpu
