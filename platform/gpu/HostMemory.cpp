#include "platform/gpu/HostMemory.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/gpu/HostSystem.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESEL_PLAIN_HOST_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESEL_PLAIN_HOST_BLOCKS 1
#endif
#endif

namespace tesel::gpu {
namespace {

#if defined(TESEL_PLAIN_HOST_BLOCKS)
// Under the address sanitizer every block comes from the allocator it watches, so a kernel
// that reaches past its buffer is caught.
constexpr bool kPlainBlocks = true;
#else
constexpr bool kPlainBlocks = false;
#endif

constexpr size_t kLargeBlock = size_t{1}
                               << 18;  // from here on: the system's pages, kept on release
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kSmallAlignment = 512;
constexpr size_t kKeptBytes = size_t{512} << 20;  // released large blocks kept, at most
constexpr size_t kKeptBlocks = 16;

struct Kept {
    void* p;
    size_t bytes;
};

std::mutex gMutex;
// Never destroyed: blocks may be released by other static objects' destructors at exit.
std::vector<Kept>& kept() {
    static auto* k = new std::vector<Kept>;
    return *k;
}
size_t gKeptBytes = 0;

constexpr size_t kPage = 4096;

// Blocks of a huge page or more are whole huge pages; smaller ones whole small pages.
size_t mappedSize(size_t bytes) {
    const size_t unit = bytes >= kHugePage ? kHugePage : kPage;
    return (bytes + unit - 1) / unit * unit;
}

void* mapLarge(size_t bytes) {
    return host::mapPages(mappedSize(bytes));
}

void unmapLarge(void* p, size_t size) {
    host::unmapPages(p, size);
}

}  // namespace

void* allocateHostBlock(size_t bytes) {
    if (kPlainBlocks || bytes < kLargeBlock) return host::alignedAllocate(kSmallAlignment, bytes);
    {
        std::lock_guard lock(gMutex);
        std::vector<Kept>& k = kept();
        for (auto it = k.begin(); it != k.end(); ++it)
            if (mappedSize(it->bytes) == mappedSize(bytes)) {
                void* p = it->p;
                gKeptBytes -= mappedSize(it->bytes);
                k.erase(it);
                return p;
            }
    }
    if (void* p = mapLarge(bytes)) return p;
    // The kept blocks may be what stands in the way (an address-space or memory limit): give
    // them back and ask once more.
    {
        std::lock_guard lock(gMutex);
        for (const Kept& k : kept()) unmapLarge(k.p, mappedSize(k.bytes));
        kept().clear();
        gKeptBytes = 0;
    }
    return mapLarge(bytes);
}

void releaseHostBlock(void* p, size_t bytes) {
    if (!p) return;
    if (kPlainBlocks || bytes < kLargeBlock) {
        host::alignedRelease(p);
        return;
    }
    const size_t size = mappedSize(bytes);
    std::lock_guard lock(gMutex);
    if (size <= kKeptBytes) {
        std::vector<Kept>& k = kept();
        k.push_back({p, bytes});
        gKeptBytes += size;
        // The oldest go first when too much is kept.
        while (gKeptBytes > kKeptBytes || k.size() > kKeptBlocks) {
            unmapLarge(k.front().p, mappedSize(k.front().bytes));
            gKeptBytes -= mappedSize(k.front().bytes);
            k.erase(k.begin());
        }
        return;
    }
    unmapLarge(p, size);
}

size_t keptHostBytes() {
    std::lock_guard lock(gMutex);
    return gKeptBytes;
}

}  // namespace tesel::gpu
