// The pool as oneTBB's: one task arena for the device (one a thread limit asked for), a run's
// parts a parallel_for over them, taken by work stealing.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/gpu/PoolForms.h"

namespace tesel::gpu::detail {
namespace {

thread_local bool tlInPart = false;

tbb::task_arena& arenaFor(int threads) {
    static std::mutex m;
    static auto* arenas = new std::map<int, std::unique_ptr<tbb::task_arena>>;
    std::lock_guard lock(m);
    std::unique_ptr<tbb::task_arena>& a = (*arenas)[threads];
    if (!a) a = std::make_unique<tbb::task_arena>(threads);
    return *a;
}

}  // namespace

void runPartsTbb(int parts, int threads, PartBody body, void* closure) {
    threads = std::min(threads, parts);
    if (threads <= 1 || tlInPart) {
        const bool outer = tlInPart;
        tlInPart = true;
        for (int p = 0; p < parts; ++p) body(closure, p, parts);
        tlInPart = outer;
        return;
    }
    arenaFor(threads).execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, parts, 1),
            [&](const tbb::blocked_range<int>& r) {
                const bool outer = tlInPart;
                tlInPart = true;
                for (int p = r.begin(); p < r.end(); ++p) body(closure, p, parts);
                tlInPart = outer;
            },
            tbb::simple_partitioner());
    });
}

}  // namespace tesel::gpu::detail
