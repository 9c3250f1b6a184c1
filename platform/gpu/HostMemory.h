// Host memory for the CPU device's allocations. Large blocks come straight from the system in
// whole 2 MiB huge pages where the system allows, and a few released ones are kept for the next
// allocation of the same size: the engine frees and allocates its planes at
// every upload, and touching fresh memory page by page costs more than the copy into it.
#pragma once

#include <cstddef>

namespace tesel::gpu {

// `bytes` is a multiple of 512; the block is aligned to at least 512 bytes. Null when the system
// has no memory for it.
void* allocateHostBlock(size_t bytes);

// Hands back a block of allocateHostBlock with the size it was asked for.
void releaseHostBlock(void* p, size_t bytes);

// Bytes of released blocks kept for reuse: held by the process, yet free for its next blocks.
size_t keptHostBytes();

}  // namespace tesel::gpu
