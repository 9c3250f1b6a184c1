// Checks a fat binary the build embeds: a cubin for each expected architecture, PTX for the
// newest, and in each exactly the expected kernels. No GPU is needed; the toolkit here has no
// tool that lists a fat binary, so the container is read directly.
//
//   tesel_device_code_check FATBIN --cubins 75,80,... --ptx-arch 121 --entries a,b,...
//                           [--ptx-file FILE.ptx]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu/FatBinary.h"

using tesel::gpu::FatBinaryEntry;

namespace {

// Empty items are dropped, so "75,,80," gives 75 and 80, and an empty text gives an empty list,
// which main treats like a missing option.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// Leaves out untouched when the file cannot be opened. An empty file counts as read and gives an
// empty string, so the caller's own checks have to reject it.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return !in.bad();
}

// Compares the kernels found with those expected; prints what differs.
bool sameEntries(const std::string& where, std::vector<std::string> found,
                 const std::vector<std::string>& expected) {
    // binary_search and adjacent_find below both need sorted input. found is a copy, so the
    // caller's list keeps its order, and checkPtx can still print the kernels as they were found.
    std::sort(found.begin(), found.end());
    bool ok = true;
    for (const std::string& e : expected)
        if (!std::binary_search(found.begin(), found.end(), e)) {
            std::printf("FAIL %s: no kernel %s\n", where.c_str(), e.c_str());
            ok = false;
        }
    // expected keeps the order typed on the command line, so it is searched linearly rather than
    // by bisection.
    for (const std::string& f : found)
        if (std::find(expected.begin(), expected.end(), f) == expected.end()) {
            std::printf("FAIL %s: unexpected kernel %s\n", where.c_str(), f.c_str());
            ok = false;
        }
    // The two loops above cannot see repeats: found a, a, b against expected a, b passes both.
    // Only PTX can fail here, because cubinKernels removes repeated names first.
    if (std::adjacent_find(found.begin(), found.end()) != found.end()) {
        std::printf("FAIL %s: a kernel appears twice\n", where.c_str());
        ok = false;
    }
    return ok;
}

// The kernels a cubin defines: its section names ".text.NAME".
std::vector<std::string> cubinKernels(const FatBinaryEntry& e) {
    std::vector<std::string> names;
    const std::string_view bytes(reinterpret_cast<const char*>(e.payload), e.size);
    constexpr std::string_view kText = ".text.";
    // Scans the raw bytes for the names instead of walking the ELF section table. Stepping by one
    // byte after each hit lets the search go on whether or not the hit was used.
    for (size_t at = bytes.find(kText); at != std::string_view::npos;
         at = bytes.find(kText, at + 1)) {
        // A section name starts right after the NUL that ends the previous string. In
        // ".rela.text.blur" the byte before ".text." is 'a', so that hit is skipped.
        if (at > 0 && bytes[at - 1] != '\0') continue;  // inside a longer name
        // With ".text.blur" at 100, the NUL is at 110 and the name is the 110 - 100 - 6 = 4 bytes
        // from 106. Without a NUL no later hit could end either, so the scan stops.
        const size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos) break;
        names.emplace_back(bytes.substr(at + kText.size(), end - at - kText.size()));
    }
    // One section name may be stored more than once in the image, so repeats are merged; unique
    // only joins neighbours and needs the sort.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The order matters: the size test comes first because the header fields are read at fixed
// offsets, and the kernel names are compared only once the image is known to be an ELF for the
// right architecture.
bool checkCubin(const FatBinaryEntry& e, const std::vector<std::string>& entries) {
    const std::string where = "cubin sm_" + std::to_string(e.arch);
    // A 64-bit little-endian ELF for the GPU machine (190), whose flags name the architecture.
    if (e.size < 64 || std::memcmp(e.payload,
                                   "\x7f"
                                   "ELF\x02\x01",
                                   6) != 0) {
        std::printf("FAIL %s: not a 64-bit ELF image\n", where.c_str());
        return false;
    }
    // Machine and flags lie at offsets 18 and 48 of a 64-bit ELF header. They are copied out with
    // memcpy because the payload is a byte pointer with no promised alignment.
    uint16_t machine;
    uint32_t flags;
    std::memcpy(&machine, e.payload + 18, 2);
    std::memcpy(&flags, e.payload + 48, 4);
    if (machine != 190) {
        std::printf("FAIL %s: ELF machine %u is not a GPU\n", where.c_str(), machine);
        return false;
    }
    // Byte 7 is the ELF ABI byte and decides where the architecture lies. From 0x41 on it is bits
    // 8 to 15, so flags 0x7904 give 0x79 = 121; below that it is the low byte, so 0x0550 gives
    // 0x50 = 80.
    const unsigned flagArch = e.payload[7] >= 0x41 ? (flags >> 8) & 0xFF : flags & 0xFF;
    if (flagArch != static_cast<unsigned>(e.arch)) {
        std::printf("FAIL %s: its ELF flags say sm_%u\n", where.c_str(), flagArch);
        return false;
    }
    const bool ok = sameEntries(where, cubinKernels(e), entries);
    if (ok) std::printf("ok   %s, %zu bytes: %zu kernels\n", where.c_str(), e.size, entries.size());
    return ok;
}

// Serves both the PTX inside the fat binary and the separate --ptx-file text; where only labels
// the messages.
bool checkPtx(const std::string& where, std::string_view ptx, int arch,
              const std::vector<std::string>& entries) {
    if (ptx.find(".version ") == std::string_view::npos) {
        std::printf("FAIL %s: not PTX text (compressed?)\n", where.c_str());
        return false;
    }
    // The character after the number must end it, or a search for sm_12 would also accept sm_121.
    // The comma form covers a target line that carries further options.
    const std::string target = ".target sm_" + std::to_string(arch);
    if (ptx.find(target + "\n") == std::string_view::npos &&
        ptx.find(target + ",") == std::string_view::npos &&
        ptx.find(target + "\r") == std::string_view::npos) {
        std::printf("FAIL %s: no \"%s\" line\n", where.c_str(), target.c_str());
        return false;
    }
    const std::vector<std::string> found = tesel::gpu::ptxEntryNames(ptx);
    const bool ok = sameEntries(where, found, entries);
    if (ok) {
        std::printf("ok   %s, %zu bytes:\n", where.c_str(), ptx.size());
        for (const std::string& f : found) std::printf("       .entry %s\n", f.c_str());
    }
    return ok;
}

// Status 2 marks a wrong command line, apart from 1 for a failed check and 0 for a pass.
int usage() {
    std::fprintf(stderr,
                 "usage: tesel_device_code_check FATBIN --cubins 75,80,... --ptx-arch 121 "
                 "--entries a,b,... [--ptx-file FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string path = argv[1];
    std::vector<std::string> cubinList, entries;
    std::string ptxFile;
    int ptxArch = 0;
    // Options come in pairs. With argc 5 the loop takes arguments 2 and 3 and leaves 4 unread; the
    // parity test after the loop then rejects the command.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--cubins")
            cubinList = splitList(value);
        else if (opt == "--entries")
            entries = splitList(value);
        else if (opt == "--ptx-arch")
            ptxArch = std::atoi(value.c_str());
        else if (opt == "--ptx-file")
            ptxFile = value;
        else
            return usage();
    }
    if ((argc - 2) % 2 != 0 || cubinList.empty() || entries.empty() || ptxArch <= 0) return usage();

    std::string bytes;
    if (!readFile(path, bytes)) {
        std::printf("FAIL %s cannot be read\n", path.c_str());
        return 1;
    }
    std::vector<FatBinaryEntry> images;
    std::string error;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (!tesel::gpu::readFatBinary(data, bytes.size(), images, error)) {
        std::printf("FAIL %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, %zu images\n", path.c_str(), bytes.size(), images.size());

    bool ok = true;
    // A set, so an architecture listed twice is still expected once; the multiset of cubins found
    // keeps repeats, so that two images for one architecture are noticed.
    std::set<int> expectedCubins;
    for (const std::string& a : cubinList) expectedCubins.insert(std::atoi(a.c_str()));
    std::multiset<int> cubins;
    int ptxImages = 0;
    for (const FatBinaryEntry& e : images) {
        if (e.kind == FatBinaryEntry::Kind::Cubin) {
            cubins.insert(e.arch);
            // The check stands left of && so that it runs, and prints its findings, even after an
            // earlier failure.
            ok = checkCubin(e, entries) && ok;
        } else if (e.kind == FatBinaryEntry::Kind::Ptx) {
            ++ptxImages;
            const std::string where = "embedded PTX compute_" + std::to_string(e.arch);
            if (e.arch != ptxArch) {
                std::printf("FAIL %s: expected compute_%d\n", where.c_str(), ptxArch);
                ok = false;
            }
            const std::string_view text(reinterpret_cast<const char*>(e.payload), e.size);
            // The text is cut at its first NUL, as the entry's size may include a terminator or
            // padding; with no NUL, substr keeps it all. It is held to the architecture its own
            // entry states, so a disagreement between entry and text shows even when that
            // architecture was not the expected one.
            ok = checkPtx(where, text.substr(0, text.find('\0')), e.arch, entries) && ok;
        } else {
            std::printf("FAIL an image of unknown kind\n");
            ok = false;
        }
    }
    // A missing cubin (count 0) and a doubled one (count 2) both fail here; architectures nobody
    // asked for are left to the next loop.
    for (int a : expectedCubins)
        if (cubins.count(a) != 1) {
            std::printf("FAIL %zu cubins for sm_%d, expected 1\n", cubins.count(a), a);
            ok = false;
        }
    for (int a : cubins)
        if (!expectedCubins.count(a)) {
            std::printf("FAIL an unexpected cubin for sm_%d\n", a);
            ok = false;
        }
    if (ptxImages != 1) {
        std::printf("FAIL %d PTX images, expected 1\n", ptxImages);
        ok = false;
    }
    if (!ptxFile.empty()) {
        std::string ptx;
        if (!readFile(ptxFile, ptx)) {
            std::printf("FAIL %s cannot be read\n", ptxFile.c_str());
            ok = false;
        } else {
            ok = checkPtx(ptxFile, ptx, ptxArch, entries) && ok;
        }
    }
    std::printf(ok ? "PASS\n" : "FAIL\n");
    return ok ? 0 : 1;
}
