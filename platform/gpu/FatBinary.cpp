/*
 * Walks a container of GPU code images and tells which devices can run each one. readFatBinary
 * takes the total size from fatBinarySize, then steps from entry to entry, checking each against
 * that total before moving on. The entries point into the caller's bytes, which must outlive them.
 * entryRunsOn judges one entry against a device; ptxEntryNames scans PTX text on its own.
 */
#include "platform/gpu/FatBinary.h"

#include <cstdint>
#include <cstring>

namespace tesel::gpu {
namespace {

// Fixed little-endian layout: the container header is 16 bytes (magic, version, header size,
// size of what follows); each entry starts with kind, version, its header size and payload size,
// and holds its architecture at byte 28.
constexpr size_t kHeaderBytes = 16;
constexpr size_t kEntryMinimumBytes = 32;
constexpr unsigned kKindPtx = 1;
constexpr unsigned kKindCubin = 2;

// Copies the bytes out because a field may sit at an address not aligned for T, where a direct
// cast and load would be undefined.
template <class T>
T read(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

size_t fatBinarySize(const unsigned char* bytes, size_t available) {
    if (!bytes || available < kHeaderBytes || read<uint32_t>(bytes) != kFatBinaryMagic) return 0;
    const size_t header = read<uint16_t>(bytes + 6);
    const uint64_t body = read<uint64_t>(bytes + 8);
    // Refusing a body above SIZE_MAX - header keeps the sum below from wrapping round to a small
    // size.
    if (header < kHeaderBytes || body > SIZE_MAX - header) return 0;
    return header + static_cast<size_t>(body);
}

bool readFatBinary(const unsigned char* bytes, size_t size, std::vector<FatBinaryEntry>& entries,
                   std::string& error) {
    entries.clear();
    const size_t total = fatBinarySize(bytes, size);
    if (total == 0) {
        error = "not a fat binary (no container header)";
        return false;
    }
    if (total > size) {
        error = "the fat binary claims " + std::to_string(total) + " bytes but has " +
                std::to_string(size);
        return false;
    }
    size_t at = read<uint16_t>(bytes + 6);
    while (at < total) {
        if (total - at < kEntryMinimumBytes) {
            error = "an entry header runs past the end at byte " + std::to_string(at);
            return false;
        }
        const unsigned char* e = bytes + at;
        const unsigned kind = read<uint16_t>(e);
        const size_t header = read<uint32_t>(e + 4);
        const uint64_t payload = read<uint64_t>(e + 8);
        // The order matters: once the header fits in total - at, the last subtraction cannot wrap.
        // With total 100 and at 16, 84 bytes remain, so a 64-byte header leaves room for a payload
        // of at most 20.
        if (header < kEntryMinimumBytes || header > total - at || payload > total - at - header) {
            error = "entry at byte " + std::to_string(at) + " runs past the end";
            return false;
        }
        FatBinaryEntry entry;
        entry.kind = kind == kKindPtx     ? FatBinaryEntry::Kind::Ptx
                     : kind == kKindCubin ? FatBinaryEntry::Kind::Cubin
                                          : FatBinaryEntry::Kind::Other;
        entry.arch = static_cast<int>(read<uint32_t>(e + 28));
        entry.payload = e + header;
        entry.size = static_cast<size_t>(payload);
        entries.push_back(entry);
        at += header + static_cast<size_t>(payload);
    }
    return true;
}

std::vector<std::string> ptxEntryNames(std::string_view ptx) {
    std::vector<std::string> names;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t lineStart = 0;
    while (lineStart < ptx.size()) {
        size_t lineEnd = ptx.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = ptx.size();
        std::string_view line = ptx.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // A directive line: [.visible|.weak] .entry NAME(
        auto word = [&](std::string_view& rest) {
            size_t b = 0;
            while (b < rest.size() && isSpace(rest[b])) ++b;
            size_t e = b;
            while (e < rest.size() && !isSpace(rest[e]) && rest[e] != '(') ++e;
            std::string_view w = rest.substr(b, e - b);
            rest.remove_prefix(e);
            return w;
        };
        // For `.visible .entry foo(` the calls of word give .visible, .entry and foo in turn, each
        // cutting what it read off the front of rest.
        std::string_view rest = line;
        std::string_view w = word(rest);
        if (w == ".visible" || w == ".weak") w = word(rest);
        if (w != ".entry") continue;
        const std::string_view name = word(rest);
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

bool entryRunsOn(const FatBinaryEntry& entry, int major, int minor) {
    // A minor above 9 would spill into the major digit: 7.10 would become 80 and pass for 8.0.
    if (major < 0 || minor < 0 || minor > 9) return false;
    const int device = major * 10 + minor;
    switch (entry.kind) {
        case FatBinaryEntry::Kind::Cubin:
            // A cubin for 75 runs on 7.5 but not on 7.0 (75 > 70) or 8.0 (7 is not 8); PTX for 75
            // also passes on 8.0.
            return entry.arch / 10 == major && entry.arch <= device;
        case FatBinaryEntry::Kind::Ptx:
            return entry.arch <= device;
        case FatBinaryEntry::Kind::Other:
            return false;
    }
    return false;
}

}  // namespace tesel::gpu
