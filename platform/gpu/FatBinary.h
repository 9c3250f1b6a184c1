// Reads the container nvcc writes device code into (a "fat binary"): a header, then one entry per
// image, each a cubin for one GPU architecture or PTX for a virtual one. The runtime reads which
// architectures the embedded code serves; the build's check reads the entry names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tesel::gpu {

struct FatBinaryEntry {
    enum class Kind { Ptx, Cubin, Other };
    Kind kind = Kind::Other;
    int arch = 0;  // 10 * major + minor: 75 for sm_75 or compute_75
    const unsigned char* payload = nullptr;
    size_t size = 0;
};

inline constexpr unsigned kFatBinaryMagic = 0xBA55ED50u;

// Splits `bytes` into its entries. False, with `error` set, when they are not a fat binary or an
// entry runs past the end; `size` bounds what is read.
bool readFatBinary(const unsigned char* bytes, size_t size, std::vector<FatBinaryEntry>& entries,
                   std::string& error);

// The size the fat binary's header claims for itself (header included), 0 when it is not one.
size_t fatBinarySize(const unsigned char* bytes, size_t available);

// Names of the kernels (`.entry` lines) in PTX text.
std::vector<std::string> ptxEntryNames(std::string_view ptx);

// Whether device code for `arch` (cubin or PTX) runs on a device of compute capability
// major.minor: a cubin runs on its own major version from its minor on, PTX on everything from its
// virtual architecture on (the driver compiles it).
bool entryRunsOn(const FatBinaryEntry& entry, int major, int minor);

}  // namespace tesel::gpu
