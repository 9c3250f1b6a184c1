// The checked build's record of shared memory: for every element, the threads that wrote it and
// read it in the current barrier interval. A race between two threads inside one interval stops
// the kernel, naming the kernel, the element and both threads.
#include "platform/gpu/BlockChecks.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/gpu/BlockCpu.h"

namespace tesel::gpu {

std::string BarrierId::text() const {
    const size_t slash = file.find_last_of('/');
    return (slash == std::string::npos ? file : file.substr(slash + 1)) + ":" +
           std::to_string(line);
}

#if TESEL_BLOCK_CHECKS
namespace {

std::atomic<bool> gRecording{false};
std::atomic<bool> gSwitchedOff{false};
std::mutex gBarrierMutex;
std::set<BarrierId>& recorded() {
    static auto* s = new std::set<BarrierId>;
    return *s;
}
BarrierId& switchedOff() {
    static auto* b = new BarrierId;
    return *b;
}

constexpr int kNobody = -1;
constexpr int kEveryThread = -2;  // code outside a phase: on the GPU every thread runs it

// One element's accesses in the current interval. Epochs count barriers on this worker thread
// from its start, so entries left by earlier blocks or intervals are simply older.
struct Cell {
    uint64_t written = 0;  // epoch of the last write; before the block's start: never written
    uint64_t read = 0;     // epoch of the reads below
    int16_t writer = kNobody, otherWriter = kNobody;  // two different threads at most
    int16_t reader = kNobody, otherReader = kNobody;
    bool indivisibleOnly = false;  // every write of the interval was an indivisible minimum
};

enum class Kind { SharedStruct, DynamicShared, BlockMemory };

struct Region {
    Kind kind;
    const unsigned char* base;
    size_t bytes;
    size_t granule;  // bytes per cell
    std::vector<Cell> cells;
};

struct Checker {
    bool active = false;
    std::string kernel;
    uint3 block{};
    dim3 dim{};
    uint64_t epoch = 1;
    uint64_t blockStart = 1;
    std::vector<Region> regions;  // [0] the shared struct, [1] dynamic shared memory
};
// Reached through a plain pointer, which costs no check of whether this thread has built it yet;
// owned apart, so that it goes when its thread does.
thread_local Checker* tlChecker = nullptr;
Checker& checker() {
    thread_local std::unique_ptr<Checker> owner;
    if (!tlChecker) {
        owner = std::make_unique<Checker>();
        tlChecker = owner.get();
    }
    return *tlChecker;
}

// A region of `granule` bytes per cell; granule 0 until the kernel says what it holds, and no
// access is recorded there before.
void prepare(Region& r, Kind kind, const unsigned char* base, size_t bytes, size_t granule) {
    r.kind = kind;
    r.base = base;
    r.bytes = bytes;
    r.granule = granule;
    // Cells of earlier blocks may stay: their epochs are older than this block's start.
    if (granule && r.cells.size() < bytes / granule) r.cells.resize(bytes / granule);
}

std::string kernelName(const char* entry) {
    if (!entry) return "a block run by hand";
    int status = 0;
    char* demangled = abi::__cxa_demangle(entry, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : entry;
    std::free(demangled);
    return name.substr(0, name.find('('));
}

int runningThread() {
    if (detail::tlInPhase) return detail::tlCurrentThread;
    return detail::tlInSingle ? 0 : kEveryThread;
}

std::string threadText(int t) {
    const Checker& c = *tlChecker;
    if (t == kEveryThread) return "every thread (outside a phase)";
    const unsigned nx = c.dim.x, ny = c.dim.y;
    const unsigned u = static_cast<unsigned>(t);
    return "thread " + std::to_string(t) + " (" + std::to_string(u % nx) + ", " +
           std::to_string(u / nx % ny) + ", " + std::to_string(u / (nx * ny)) + ")";
}

std::string elementText(const Region& r, const unsigned char* p, size_t size, size_t index) {
    const std::string element = "element " + std::to_string(index);
    switch (r.kind) {
        case Kind::SharedStruct:
            return element + " of the array at byte " +
                   std::to_string(static_cast<size_t>(p - r.base) - index * size) +
                   " of the shared struct";
        case Kind::DynamicShared:
            return element + " of dynamic shared memory";
        case Kind::BlockMemory:
            break;
    }
    char at[32];
    std::snprintf(at, sizeof at, "%p", static_cast<const void*>(r.base));
    return element + " of the block memory at " + at;
}

[[noreturn]] void race(const Region& r, const unsigned char* p, size_t size, size_t index, int t,
                       const char* does, int other, const char* did) {
    const Checker& c = *tlChecker;
    const std::string what = "shared memory race in " + c.kernel + ", block (" +
                             std::to_string(c.block.x) + ", " + std::to_string(c.block.y) + ", " +
                             std::to_string(c.block.z) + "): " + threadText(t) + " " + does + " " +
                             elementText(r, p, size, index) + ", which " + threadText(other) + " " +
                             did + " since the last barrier";
    detail::blockContractViolation(what.c_str());
}

[[noreturn]] void unwritten(const Region& r, const unsigned char* p, size_t size, size_t index,
                            int t) {
    const Checker& c = *tlChecker;
    const std::string what = "shared memory read before it is written in " + c.kernel +
                             ", block (" + std::to_string(c.block.x) + ", " +
                             std::to_string(c.block.y) + ", " + std::to_string(c.block.z) +
                             "): " + threadText(t) + " reads " + elementText(r, p, size, index) +
                             ", which no thread of the block has written";
    detail::blockContractViolation(what.c_str());
}

Region* regionOf(const unsigned char* p, size_t size) {
    for (Region& r : tlChecker->regions)
        if (r.granule && p >= r.base && size <= r.bytes &&
            static_cast<size_t>(p - r.base) <= r.bytes - size)
            return &r;
    return nullptr;
}

// A thread other than t among the cell's readers of this interval, or kNobody.
int otherReader(const Cell& c, uint64_t epoch, int t) {
    if (c.read != epoch) return kNobody;
    if (c.reader != kNobody && c.reader != t) return c.reader;
    if (c.otherReader != kNobody && c.otherReader != t) return c.otherReader;
    return kNobody;
}

// A thread other than t among the cell's writers of this interval, or kNobody.
int otherWriter(const Cell& c, uint64_t epoch, int t) {
    if (c.written != epoch) return kNobody;
    if (c.writer != t) return c.writer;
    return c.otherWriter;
}

}  // namespace

void recordBarriers(bool on) {
    std::lock_guard lock(gBarrierMutex);
    if (on) recorded().clear();
    gRecording.store(on);
}

std::vector<BarrierId> barriersRecorded() {
    std::lock_guard lock(gBarrierMutex);
    return {recorded().begin(), recorded().end()};
}

void switchOffBarrier(const BarrierId& barrier) {
    std::lock_guard lock(gBarrierMutex);
    switchedOff() = barrier;
    gSwitchedOff.store(barrier.line != 0);
}

namespace detail {

void beginBlock(const char* kernel, uint3 block, dim3 dim, const unsigned char* arena,
                size_t staticBytes, size_t dynamicBytes) {
    Checker& c = checker();
    c.active = true;
    c.kernel = kernelName(kernel);
    c.block = block;
    c.dim = dim;
    c.blockStart = ++c.epoch;
    c.regions.resize(2);
    const size_t dynamicAt = alignUp(staticBytes, kSharedAlignment);
    prepare(c.regions[0], Kind::SharedStruct, arena, staticBytes, 1);
    prepare(c.regions[1], Kind::DynamicShared, arena + dynamicAt, dynamicBytes, 0);
}

void typeDynamicShared(size_t elementSize) {
    Checker& c = checker();
    if (!c.active) return;
    Region& r = c.regions[1];
    // Cells as large as the elements: dynamic shared memory may be all a device grants a block.
    if (r.granule == 0 || elementSize < r.granule) {
        const size_t had = r.granule;
        prepare(r, r.kind, r.base, r.bytes, elementSize);
        if (had) r.cells.assign(r.bytes / elementSize, Cell{});
    }
}

void endBlock() {
    Checker& c = checker();
    c.active = false;
    c.regions.resize(2);
}

void trackBlockMemory(const void* memory, size_t bytes, size_t elementSize) {
    Checker& c = checker();
    if (!c.active) return;
    Region r{Kind::BlockMemory, static_cast<const unsigned char*>(memory), bytes, elementSize, {}};
    r.cells.assign(bytes / elementSize, Cell{});
    c.regions.push_back(std::move(r));
}

void indexPastTheEnd(long long index, size_t count) {
    const std::string what = "shared array indexed past its size: element " +
                             std::to_string(index) + " of " + std::to_string(count);
    blockContractViolation(what.c_str());
}

void checkAccess(const void* element, size_t size, size_t index, Access access) {
    if (!tlChecker || !tlChecker->active) return;
    Checker& c = *tlChecker;
    const auto* p = static_cast<const unsigned char*>(element);
    Region* r = regionOf(p, size);
    if (!r) return;
    Cell& cell = r->cells[static_cast<size_t>(p - r->base) / r->granule];
    const uint64_t e = c.epoch;
    const int t = runningThread();

    if (access == Access::Read) {
        if (cell.written < c.blockStart) unwritten(*r, p, size, index, t);
        if (const int w = otherWriter(cell, e, t); w != kNobody)
            race(*r, p, size, index, t, "reads", w, cell.indivisibleOnly ? "lowered" : "wrote");
        if (cell.read != e) {
            cell.read = e;
            cell.reader = static_cast<int16_t>(t);
            cell.otherReader = kNobody;
        } else if (t == kEveryThread) {
            cell.reader = kEveryThread;
        } else if (cell.reader != t && cell.otherReader == kNobody) {
            cell.otherReader = static_cast<int16_t>(t);
        }
        return;
    }

    const bool indivisible = access == Access::Indivisible;
    const char* does = indivisible ? "lowers" : "writes";
    if (t == kEveryThread)
        blockContractViolation("shared memory written outside a phase: every GPU thread would");
    if (const int w = otherWriter(cell, e, t);
        w != kNobody && !(indivisible && cell.indivisibleOnly))
        race(*r, p, size, index, t, does, w, cell.indivisibleOnly ? "lowered" : "wrote");
    if (const int o = otherReader(cell, e, t); o != kNobody)
        race(*r, p, size, index, t, does, o, "read");
    if (cell.written != e) {
        cell.written = e;
        cell.writer = static_cast<int16_t>(t);
        cell.otherWriter = kNobody;
        cell.indivisibleOnly = indivisible;
    } else {
        if (cell.writer != t) {
            cell.otherWriter = cell.writer;
            cell.writer = static_cast<int16_t>(t);
        }
        cell.indivisibleOnly = cell.indivisibleOnly && indivisible;
    }
}

bool kernelBarrier(const std::source_location& where) {
    if (gRecording.load(std::memory_order_relaxed) ||
        gSwitchedOff.load(std::memory_order_relaxed)) {
        const BarrierId id{where.file_name(), where.line()};
        std::lock_guard lock(gBarrierMutex);
        if (gRecording.load()) recorded().insert(id);
        if (gSwitchedOff.load() && switchedOff() == id) return false;
    }
    if (tlChecker) ++tlChecker->epoch;
    return true;
}

void collectiveBarrier() {
    if (tlChecker) ++tlChecker->epoch;
}

}  // namespace detail
#else
void recordBarriers(bool) {}
std::vector<BarrierId> barriersRecorded() {
    return {};
}
void switchOffBarrier(const BarrierId&) {}
#endif

}  // namespace tesel::gpu
