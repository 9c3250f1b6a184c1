// A stand-in for the vendor's driver library, built as a shared library with the driver's entry
// points: it reports the devices it is configured with, serves device memory from host memory,
// checks what a real driver would refuse (no current context, pointers outside allocations, a
// launch over the kernel's shared-memory limit), records launches with their parameter pointers,
// and runs two of the sample kernels on its memory so their arguments can be checked.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "StubDriver.h"
#include "platform/gpu/DriverApi.h"

using namespace tesel::gpu::driver;

#ifdef _WIN32
// C linkage keeps the exported symbols unmangled, so a lookup by plain name such as
// "cuMemAlloc_v2" finds them.
#define STUB_EXPORT extern "C" __declspec(dllexport)
#else
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Windows' C library has no aligned_alloc: its aligned blocks are freed apart.
void* alignedAllocate(size_t alignment, size_t bytes) {
#ifdef _WIN32
    // _aligned_malloc takes the size first and the alignment second, the reverse of
    // std::aligned_alloc.
    return _aligned_malloc(bytes, alignment);
#else
    // The size should be a multiple of the alignment here. allocate() meets this by rounding up to
    // 256 before it calls.
    return std::aligned_alloc(alignment, bytes);
#endif
}

// Takes only blocks from alignedAllocate: on Windows a block from _aligned_malloc must not reach
// plain free().
void alignedRelease(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// Ordinal 1 becomes handle 101. deviceOf() subtracts the base again, so an ordinal passed where a
// handle belongs gives a negative index and is refused.
constexpr int kDeviceHandleBase =
    100;  // handles differ from ordinals, as they may on a real driver
constexpr int kDefaultSharedLimit = 48 * 1024;

// What a CUmodule handle points at. It keeps the caller's image pointer without copying the bytes,
// so the image must stay readable for as long as cuModuleGetFunction may search it.
struct Module {
    const unsigned char* image;
    size_t size;
};

// What a CUfunction handle points at. Each successful cuModuleGetFunction call makes a new one, so
// a limit set through one handle does not show through another handle for the same kernel.
struct Function {
    std::string name;
    int sharedLimit = kDefaultSharedLimit;  // dynamic shared bytes a launch may ask for
};

// All state behind the entry points. Nothing here takes a lock, so calls from several threads must
// be serialized by the caller.
struct Stub {
    StubConfig config;
    StubCounters counters;
    std::vector<StubLaunch> launches;
    // Start address to rounded size, for live blocks only. The ordering by address is what lets
    // insideAllocation() find the block around an inner pointer.
    std::map<uintptr_t, size_t> allocations;
    // Sum of the sizes in allocations; allocate() and cuMemFree_v2 must change both together.
    size_t bytesInUse = 0;
    CUcontext current = nullptr;
    std::vector<Module*> modules;
    std::vector<Function*> functions;
};

// The state is created on first use and never destroyed, so entry points called while static
// objects are being torn down still find it intact.
Stub& stub() {
    static Stub* s = new Stub;
    return *s;
}

// Turns a handle back into its configured device, or nullptr if there is none. Handle 102 gives
// index 2, valid only if deviceCount is at least 3; an index above 2 is refused whatever
// deviceCount says.
const StubDevice* deviceOf(CUdevice handle) {
    const int i = handle - kDeviceHandleBase;
    if (i < 0 || i >= stub().config.deviceCount || i >= 3) return nullptr;
    return &stub().config.devices[i];
}

// Not a plain query: each refusal is counted, so an entry point should call it once, before it
// changes any state.
bool contextCurrent() {
    if (stub().current) return true;
    ++stub().counters.callsWithoutContext;
    return false;
}

// Whether [p, p + bytes) lies in one allocation.
bool insideAllocation(CUdeviceptr p, size_t bytes) {
    // upper_bound gives the first block that starts after p. Blocks do not overlap, so only the
    // one just before it can hold p; if there is none before it, p lies below every block.
    auto it = stub().allocations.upper_bound(p);
    if (it == stub().allocations.begin()) return false;
    --it;
    // Compares by subtraction because p + bytes could wrap around. For a block at 0x1000 of 512
    // bytes and p = 0x1100, the offset is 256, so 256 bytes fit and 257 do not.
    return p >= it->first && p - it->first <= it->second && bytes <= it->second - (p - it->first);
}

// Common path of the linear and the pitched allocation. On any error *ptr and the bookkeeping stay
// untouched.
CUresult allocate(CUdeviceptr* ptr, size_t bytes) {
    Stub& s = stub();
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    // A configured failure applies to every allocation until the next teselStubConfigure, unlike
    // syncResult, which is used up by one call.
    if (s.config.allocResult) return s.config.allocResult;
    // Also catches pitched requests whose width or height is zero, since their product arrives
    // here as 0.
    if (bytes == 0) return CUDA_ERROR_INVALID_VALUE;
    // 1 and 256 both give 256, while 257 gives 512. The rounded size is the one recorded, so
    // budget and bounds checks work in whole 256-byte blocks.
    const size_t rounded = (bytes + 255) / 256 * 256;
    // std::min keeps the unsigned subtraction from wrapping when more is in use than the device
    // has, as can happen once a smaller memory size is configured with blocks still live. With
    // 1024 bytes of memory and 768 in use, 256 are left: a request for 256 passes and one for 257
    // fails. The budget is that of device 0, whichever context is current.
    if (rounded > s.config.devices[0].memory - std::min(s.config.devices[0].memory, s.bytesInUse))
        return CUDA_ERROR_OUT_OF_MEMORY;
    void* p = alignedAllocate(256, rounded);
    if (!p) return CUDA_ERROR_OUT_OF_MEMORY;
    *ptr = reinterpret_cast<uintptr_t>(p);
    s.allocations[*ptr] = rounded;
    s.bytesInUse += rounded;
    ++s.counters.allocations;
    ++s.counters.liveAllocations;
    return CUDA_SUCCESS;
}

// Device pointers are plain host addresses here, so a cast is enough. The cast checks nothing;
// callers test the range with insideAllocation() first.
unsigned char* bytesAt(CUdeviceptr p) {
    return reinterpret_cast<unsigned char*>(p);
}

// Two sample kernels, run on the stub's memory from the parameter pointers.
struct Pair {
    int a, b;
};
struct Float3 {
    float x, y, z;
};
// Written to the output as raw bytes, so field order and types must match what the reader of that
// memory expects. On common 64-bit ABIs the fields start at 0, 8, 16, 24 and 28, for a total of 40
// bytes.
struct ArgsEcho {
    char c;
    double d;
    Pair p;
    short s;
    Float3 f;
};

// Reads parameter i as a T. The bytes are copied because params[i] need not be aligned for T; T
// must be trivially copyable and match the kernel's declared type.
template <class T>
T param(void** params, int i) {
    T v;
    std::memcpy(&v, params[i], sizeof v);
    return v;
}

// Returns true only if the kernel was recognized and its pointers passed the range check. The
// result ends up in StubLaunch::emulated; a launch that yields false is still recorded and still
// succeeds.
bool emulate(const std::string& name, const StubLaunch& l, void** params) {
    // The mangled name encodes the parameter types: char, double, sample::Pair, short, float3 and
    // a pointer to sample::ArgsEcho. Changing the kernel's signature changes the name, and this
    // comparison must follow.
    if (name == "_Z10sampleArgscdN6sample4PairEs6float3PNS_8ArgsEchoE") {
        ArgsEcho e{param<char>(params, 0), param<double>(params, 1), param<Pair>(params, 2),
                   param<short>(params, 3), param<Float3>(params, 4)};
        auto* out = param<ArgsEcho*>(params, 5);
        // The pointer came out of the parameter block and is about to be written through as a host
        // address, so it must first be shown to lie in a live block.
        if (!insideAllocation(reinterpret_cast<uintptr_t>(out), sizeof e)) return false;
        std::memcpy(out, &e, sizeof e);
        return true;
    }
    // Takes a const int* input and an int* output, with one element per thread.
    if (name == "_Z15samplePerThreadPKiPi") {
        const auto* in = param<const int*>(params, 0);
        auto* out = param<int*>(params, 1);
        // Total threads are grid blocks times threads per block. The leading size_t makes the
        // whole product 64-bit on 64-bit hosts. A grid of 4x1x1 with blocks of 256x1x1 gives 1024
        // threads, so each array needs 4096 bytes.
        const size_t n =
            size_t{l.grid[0]} * l.grid[1] * l.grid[2] * l.block[0] * l.block[1] * l.block[2];
        if (!insideAllocation(reinterpret_cast<uintptr_t>(in), n * sizeof(int)) ||
            !insideAllocation(reinterpret_cast<uintptr_t>(out), n * sizeof(int)))
            return false;
        // Threads run one after another, each writing 2 * in + 1, so 3 becomes 7. The unsigned
        // arithmetic wraps where signed overflow would be undefined: 2147483647 becomes -1.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<int>(2u * static_cast<unsigned>(in[i]) + 1u);
        return true;
    }
    return false;
}

}  // namespace

// --- control ---------------------------------------------------------------------------------

STUB_EXPORT void teselStubConfigure(const StubConfig* config) {
    Stub& s = stub();
    // Starts a new scenario: counters, launches and the current context are reset, so a context
    // must be set again before memory calls. Allocations, modules and functions carry over, and
    // blocks handed out earlier can still be freed.
    s.config = *config;
    s.counters = StubCounters{};
    s.launches.clear();
    s.current = nullptr;
}
STUB_EXPORT const StubCounters* teselStubCounters() {
    // Points at the live counters, not a snapshot: later driver calls change the values and
    // teselStubConfigure zeroes them.
    return &stub().counters;
}
STUB_EXPORT int teselStubLaunchCount() {
    return static_cast<int>(stub().launches.size());
}
STUB_EXPORT const StubLaunch* teselStubLaunchAt(int i) {
    // An index out of range throws std::out_of_range. The pointer holds only until the next
    // launch, which may move the vector's elements, or the next teselStubConfigure.
    return &stub().launches.at(i);
}

// --- the driver's entry points -----------------------------------------------------------------

STUB_EXPORT CUresult cuInit(unsigned flags) {
    // Counted before the flags are checked, so rejected calls show up too.
    ++stub().counters.init;
    return flags == 0 ? stub().config.initResult : CUDA_ERROR_INVALID_VALUE;
}

STUB_EXPORT CUresult cuDriverGetVersion(int* version) {
    *version = stub().config.version;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuDeviceGetCount(int* count) {
    if (stub().config.countResult) return stub().config.countResult;
    *count = stub().config.deviceCount;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (ordinal < 0 || ordinal >= stub().config.deviceCount) return CUDA_ERROR_INVALID_DEVICE;
    *device = kDeviceHandleBase + ordinal;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuDeviceGetName(char* name, int len, CUdevice device) {
    const StubDevice* d = deviceOf(device);
    if (!d || len <= 0) return CUDA_ERROR_INVALID_VALUE;
    // strncpy writes no terminator when the name fills the buffer, so the next line forces one.
    // With len 4, "ABCDEF" comes out as "ABC".
    std::strncpy(name, d->name, static_cast<size_t>(len));
    name[len - 1] = '\0';
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuDeviceGetAttribute(int* value, CUdevice_attribute attribute,
                                          CUdevice device) {
    const StubDevice* d = deviceOf(device);
    // failAttribute makes the query for one chosen attribute fail while the others still answer.
    if (!d || attribute == stub().config.failAttribute) return CUDA_ERROR_INVALID_VALUE;
    switch (attribute) {
        case CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK:
            *value = d->maxThreads;
            break;
        case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X:
        case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y:
            *value = 1024;
            break;
        case CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z:
            *value = 64;
            break;
        case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X:
            *value = 2147483647;
            break;
        case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y:
        case CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z:
            *value = 65535;
            break;
        case CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK:
            *value = d->sharedPerBlock;
            break;
        case CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN:
            *value = d->sharedOptIn;
            break;
        case CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY:
            *value = 65536;
            break;
        case CU_DEVICE_ATTRIBUTE_WARP_SIZE:
            *value = 32;
            break;
        case CU_DEVICE_ATTRIBUTE_MAX_PITCH:
            *value = 2147483647;
            break;
        case CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK:
            *value = 65536;
            break;
        case CU_DEVICE_ATTRIBUTE_CLOCK_RATE:
            *value = d->clockKHz;
            break;
        case CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT:
            *value = 512;
            break;
        case CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT:
            *value = d->multiprocessors;
            break;
        case CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT:
            *value = d->timeout;
            break;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_MODE:
            *value = d->computeMode;
            break;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR:
            *value = d->major;
            break;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR:
            *value = d->minor;
            break;
        // Derived from the handle so that each device has its own bus number: handle 100 gives 1
        // and handle 101 gives 2.
        case CU_DEVICE_ATTRIBUTE_PCI_BUS_ID:
            *value = device - kDeviceHandleBase + 1;
            break;
        // Attributes without a case succeed with 0, so a caller cannot tell them from a real zero.
        default:
            *value = 0;
            break;
    }
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice device) {
    const StubDevice* d = deviceOf(device);
    if (!d) return CUDA_ERROR_INVALID_VALUE;
    *bytes = d->memory;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* ctx, CUdevice device) {
    if (!deviceOf(device)) return CUDA_ERROR_INVALID_DEVICE;
    // The context handed out below is a made-up number, 0x1064 for device 0. It is non-null, which
    // is all contextCurrent() tests, and must never be dereferenced.
    ++stub().counters.contextsRetained;
    *ctx = reinterpret_cast<CUcontext>(static_cast<uintptr_t>(0x1000 + device));
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuCtxSetCurrent(CUcontext ctx) {
    // Any value is accepted. A null ctx clears the current context, after which calls that need
    // one are refused and counted.
    stub().current = ctx;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuCtxSynchronize(void) {
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    ++stub().counters.syncs;
    // The configured result is delivered once and then cleared, so one failed sync is followed by
    // successful ones. There is nothing to wait for, as kernels run inside cuLaunchKernel itself.
    const CUresult r = stub().config.syncResult;
    stub().config.syncResult = CUDA_SUCCESS;
    return r;
}

STUB_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    // Only a fat binary: the container header tells its size.
    const auto* bytes = static_cast<const unsigned char*>(image);
    uint32_t magic;
    uint16_t header;
    uint64_t body;
    // Reads the magic at offset 0, the header size at 6 and the body size at 8, so 16 bytes must
    // be readable whatever the image is. The bytes are copied since the image may not be aligned
    // for these types.
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&header, bytes + 6, 2);
    std::memcpy(&body, bytes + 8, 8);
    if (magic != 0xBA55ED50u) return CUDA_ERROR_INVALID_IMAGE;
    // The total size is header plus body: a 16-byte header with a 1000-byte body gives 1016. The
    // handle stays valid for the life of the process, also across teselStubConfigure.
    auto* m = new Module{bytes, header + static_cast<size_t>(body)};
    stub().modules.push_back(m);
    ++stub().counters.moduleLoads;
    stub().counters.loadedImageBytes = m->size;
    *module = reinterpret_cast<CUmodule>(m);
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    auto* m = reinterpret_cast<Module*>(module);
    // The image must hold the kernel's name.
    const std::string_view image(reinterpret_cast<const char*>(m->image), m->size);
    // Two forms count as a match: the name followed by a zero byte, as in a binary's string table,
    // or ".entry name(" as in PTX text. The trailing zero or parenthesis stops "foo" from matching
    // a kernel named "foobar".
    if (image.find(std::string(name) + '\0') == std::string_view::npos &&
        image.find(std::string(".entry ") + name + "(") == std::string_view::npos)
        return CUDA_ERROR_NOT_FOUND;
    auto* f = new Function{name};
    stub().functions.push_back(f);
    *function = reinterpret_cast<CUfunction>(f);
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuFuncGetAttribute(int* value, CUfunction_attribute attribute,
                                        CUfunction function) {
    auto* f = reinterpret_cast<Function*>(function);
    // The thread limit and static shared size come from the configuration and are the same for
    // every kernel; only the dynamic limit belongs to the handle.
    switch (attribute) {
        case CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK:
            *value = stub().config.functionMaxThreads;
            break;
        case CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES:
            *value = stub().config.functionStaticShared;
            break;
        case CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES:
            *value = f->sharedLimit;
            break;
        default:
            return CUDA_ERROR_INVALID_VALUE;
    }
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuFuncSetAttribute(CUfunction function, CUfunction_attribute attribute,
                                        int value) {
    auto* f = reinterpret_cast<Function*>(function);
    if (attribute != CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES)
        return CUDA_ERROR_INVALID_VALUE;
    // Static and dynamic shared memory share the opt-in maximum of device 0. With 65536 opt-in and
    // 4096 static bytes, up to 61440 may be set.
    if (value < 0 ||
        value > stub().config.devices[0].sharedOptIn - stub().config.functionStaticShared)
        return CUDA_ERROR_INVALID_VALUE;
    f->sharedLimit = value;
    // Counts every accepted call, including one that sets the same or a lower limit.
    ++stub().counters.sharedLimitRaises;
    stub().counters.lastSharedLimit = value;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* ptr, size_t bytes) {
    return allocate(ptr, bytes);
}

STUB_EXPORT CUresult cuMemAllocPitch_v2(CUdeviceptr* ptr, size_t* pitch, size_t width,
                                        size_t height, unsigned elementSizeBytes) {
    if (elementSizeBytes != 4 && elementSizeBytes != 8 && elementSizeBytes != 16)
        return CUDA_ERROR_INVALID_VALUE;
    const size_t a = stub().config.devices[0].pitchAlignment;
    // Rounds the row up to the device's alignment, which must not be zero: width 1000 with
    // alignment 512 gives a pitch of 1024.
    const size_t rowPitch = (width + a - 1) / a * a;
    // *pitch is written only after the allocation succeeds. The context check happens inside
    // allocate().
    if (CUresult r = allocate(ptr, rowPitch * height)) return r;
    *pitch = rowPitch;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuMemFree_v2(CUdeviceptr ptr) {
    Stub& s = stub();
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    // Only the exact start address of a live block matches, so an inner pointer or a second free
    // of the same block is refused.
    auto it = s.allocations.find(ptr);
    if (it == s.allocations.end()) return CUDA_ERROR_INVALID_VALUE;
    // The size is read before erase() invalidates the iterator.
    s.bytesInUse -= it->second;
    s.allocations.erase(it);
    alignedRelease(bytesAt(ptr));
    ++s.counters.frees;
    --s.counters.liveAllocations;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuMemGetInfo_v2(size_t* free, size_t* total) {
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    *total = stub().config.devices[0].memory;
    *free = *total - std::min(*total, stub().bytesInUse);
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr dst, const void* src, size_t bytes) {
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    // Only the device side can be checked; the host pointer must be good for the given number of
    // bytes.
    if (!insideAllocation(dst, bytes)) return CUDA_ERROR_INVALID_VALUE;
    std::memcpy(bytesAt(dst), src, bytes);
    ++stub().counters.linearCopies;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuMemcpyDtoH_v2(void* dst, CUdeviceptr src, size_t bytes) {
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    if (!insideAllocation(src, bytes)) return CUDA_ERROR_INVALID_VALUE;
    std::memcpy(dst, bytesAt(src), bytes);
    ++stub().counters.linearCopies;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr dst, CUdeviceptr src, size_t bytes) {
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    if (!insideAllocation(dst, bytes) || !insideAllocation(src, bytes))
        return CUDA_ERROR_INVALID_VALUE;
    // Both ranges may lie in the same block and overlap, which memcpy does not allow.
    std::memmove(bytesAt(dst), bytesAt(src), bytes);
    ++stub().counters.linearCopies;
    return CUDA_SUCCESS;
}

namespace {

// Does the work for both 2D entry points: validates the descriptor, resolves each side to a host
// address, then copies row by row.
CUresult copy2D(const CUDA_MEMCPY2D* c) {
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    if (c->srcXInBytes || c->srcY || c->dstXInBytes || c->dstY || c->srcArray || c->dstArray)
        return CUDA_ERROR_INVALID_VALUE;  // the runtime never offsets or uses arrays
    if (c->WidthInBytes > c->srcPitch || c->WidthInBytes > c->dstPitch)
        return CUDA_ERROR_INVALID_VALUE;
    // The last row needs only its width, not a full pitch: 3 rows of 100 bytes at pitch 512 span 2
    // * 512 + 100 = 1124 bytes. Demanding 3 * 512 would refuse valid copies that end at the edge
    // of a block.
    const size_t srcSpan = (c->Height - 1) * c->srcPitch + c->WidthInBytes;
    const size_t dstSpan = (c->Height - 1) * c->dstPitch + c->WidthInBytes;
    const unsigned char* src;
    unsigned char* dst;
    // The memory type decides which descriptor field is read, srcDevice or srcHost. Spans are
    // checked for device sides only.
    if (c->srcMemoryType == CU_MEMORYTYPE_DEVICE) {
        if (!insideAllocation(c->srcDevice, srcSpan)) return CUDA_ERROR_INVALID_VALUE;
        src = bytesAt(c->srcDevice);
    } else if (c->srcMemoryType == CU_MEMORYTYPE_HOST) {
        src = static_cast<const unsigned char*>(c->srcHost);
    } else {
        return CUDA_ERROR_INVALID_VALUE;
    }
    if (c->dstMemoryType == CU_MEMORYTYPE_DEVICE) {
        if (!insideAllocation(c->dstDevice, dstSpan)) return CUDA_ERROR_INVALID_VALUE;
        dst = bytesAt(c->dstDevice);
    } else if (c->dstMemoryType == CU_MEMORYTYPE_HOST) {
        dst = static_cast<unsigned char*>(c->dstHost);
    } else {
        return CUDA_ERROR_INVALID_VALUE;
    }
    // Copying by rows allows different pitches on the two sides and leaves the destination's
    // padding bytes unchanged.
    for (size_t y = 0; y < c->Height; ++y)
        std::memcpy(dst + y * c->dstPitch, src + y * c->srcPitch, c->WidthInBytes);
    ++stub().counters.copies2D;
    return CUDA_SUCCESS;
}

}  // namespace

STUB_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* copy) {
    // The aligned copy refuses device-to-device pitches it did not hand out; the runtime must
    // use the unaligned one for those.
    if (copy->srcMemoryType == CU_MEMORYTYPE_DEVICE && copy->dstMemoryType == CU_MEMORYTYPE_DEVICE)
        return CUDA_ERROR_INVALID_VALUE;
    return copy2D(copy);
}

STUB_EXPORT CUresult cuMemcpy2DUnaligned_v2(const CUDA_MEMCPY2D* copy) {
    return copy2D(copy);
}

STUB_EXPORT CUresult cuMemsetD2D8_v2(CUdeviceptr dst, size_t pitch, unsigned char value,
                                     size_t width, size_t height) {
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    // Uses the same span rule as copy2D(): full pitches for all rows but the last, which counts
    // only its width.
    if (width > pitch || !insideAllocation(dst, (height - 1) * pitch + width))
        return CUDA_ERROR_INVALID_VALUE;
    // Only width bytes of each row are set, so the padding up to the pitch keeps its contents.
    for (size_t y = 0; y < height; ++y) std::memset(bytesAt(dst) + y * pitch, value, width);
    ++stub().counters.memsets;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned gridX, unsigned gridY,
                                    unsigned gridZ, unsigned blockX, unsigned blockY,
                                    unsigned blockZ, unsigned sharedMemBytes, CUstream stream,
                                    void** kernelParams, void** extra) {
    Stub& s = stub();
    if (!contextCurrent()) return CUDA_ERROR_INVALID_CONTEXT;
    auto* f = reinterpret_cast<Function*>(function);
    // Only the default stream is supported, and arguments must come as an array of pointers, not
    // through extra.
    if (stream != nullptr || extra != nullptr || !kernelParams) return CUDA_ERROR_INVALID_VALUE;
    // Compares the dynamic request alone with the handle's limit, 48 KB unless cuFuncSetAttribute
    // changed it.
    if (sharedMemBytes > static_cast<unsigned>(f->sharedLimit)) return CUDA_ERROR_INVALID_VALUE;
    // A configured failure returns before anything is recorded, so neither launches nor the
    // counter shows the attempt.
    if (s.config.launchResult) return s.config.launchResult;
    // Zero initialization matters: paramCount must start at 0, and the name copy below leaves the
    // last byte alone as its terminator.
    StubLaunch l{};
    std::strncpy(l.function, f->name.c_str(), sizeof l.function - 1);
    l.grid[0] = gridX;
    l.grid[1] = gridY;
    l.grid[2] = gridZ;
    l.block[0] = blockX;
    l.block[1] = blockY;
    l.block[2] = blockZ;
    l.sharedBytes = sharedMemBytes;
    // The count is found by walking to a null pointer, so an array with fewer than 32 entries must
    // end in one. Offsets are taken from the first pointer, which assumes that all values sit in
    // one buffer: values at its bytes 0, 8 and 16 are recorded as 0, 8 and 16.
    while (l.paramCount < 32 && kernelParams[l.paramCount]) {
        l.paramOffsets[l.paramCount] = static_cast<const char*>(kernelParams[l.paramCount]) -
                                       static_cast<const char*>(kernelParams[0]);
        ++l.paramCount;
    }
    if (l.paramCount > 0) {
        // Copies from the first value to 24 bytes past the start of the last one, capped at the
        // size of l.params. The caller's buffer must be readable that far.
        const size_t span =
            std::min(sizeof l.params, static_cast<size_t>(l.paramOffsets[l.paramCount - 1]) + 24);
        std::memcpy(l.params, kernelParams[0], span);
    }
    // Must come after grid and block are filled in, since emulate() computes the thread count from
    // them, and before push_back, which stores a copy of l.
    l.emulated = emulate(f->name, l, kernelParams);
    s.launches.push_back(l);
    ++s.counters.launches;
    return CUDA_SUCCESS;
}

STUB_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
    // Static so that the returned pointers outlive the call. Map entries do not move when others
    // are added, so the text for one code stays valid while other codes are looked up.
    static std::map<CUresult, std::string> texts;
    auto& t = texts[error];
    t = "stub driver error " + std::to_string(error);
    *text = t.c_str();
    return CUDA_SUCCESS;
}

// Every entry point above has the type the runtime calls it with.
#define STUB_SAME_TYPE(member, fn) \
    static_assert(std::is_same_v<decltype(&fn), decltype(DriverApi::member)>)
// A signature that differs from DriverApi stops the build here; calling through a mismatched
// function pointer would be undefined behavior at run time. A new entry point needs its own line.
STUB_SAME_TYPE(cuInit, cuInit);
STUB_SAME_TYPE(cuDriverGetVersion, cuDriverGetVersion);
STUB_SAME_TYPE(cuDeviceGetCount, cuDeviceGetCount);
STUB_SAME_TYPE(cuDeviceGet, cuDeviceGet);
STUB_SAME_TYPE(cuDeviceGetName, cuDeviceGetName);
STUB_SAME_TYPE(cuDeviceGetAttribute, cuDeviceGetAttribute);
// Some DriverApi members drop the _v2 suffix that the exported symbol carries, which is why the
// macro takes both names.
STUB_SAME_TYPE(cuDeviceTotalMem, cuDeviceTotalMem_v2);
STUB_SAME_TYPE(cuDevicePrimaryCtxRetain, cuDevicePrimaryCtxRetain);
STUB_SAME_TYPE(cuCtxSetCurrent, cuCtxSetCurrent);
STUB_SAME_TYPE(cuCtxSynchronize, cuCtxSynchronize);
STUB_SAME_TYPE(cuModuleLoadData, cuModuleLoadData);
STUB_SAME_TYPE(cuModuleGetFunction, cuModuleGetFunction);
STUB_SAME_TYPE(cuFuncGetAttribute, cuFuncGetAttribute);
STUB_SAME_TYPE(cuFuncSetAttribute, cuFuncSetAttribute);
STUB_SAME_TYPE(cuMemAlloc, cuMemAlloc_v2);
STUB_SAME_TYPE(cuMemAllocPitch, cuMemAllocPitch_v2);
STUB_SAME_TYPE(cuMemFree, cuMemFree_v2);
STUB_SAME_TYPE(cuMemGetInfo, cuMemGetInfo_v2);
STUB_SAME_TYPE(cuMemcpyHtoD, cuMemcpyHtoD_v2);
STUB_SAME_TYPE(cuMemcpyDtoH, cuMemcpyDtoH_v2);
STUB_SAME_TYPE(cuMemcpyDtoD, cuMemcpyDtoD_v2);
STUB_SAME_TYPE(cuMemcpy2D, cuMemcpy2D_v2);
STUB_SAME_TYPE(cuMemcpy2DUnaligned, cuMemcpy2DUnaligned_v2);
STUB_SAME_TYPE(cuMemsetD2D8, cuMemsetD2D8_v2);
STUB_SAME_TYPE(cuLaunchKernel, cuLaunchKernel);
STUB_SAME_TYPE(cuGetErrorString, cuGetErrorString);
#undef STUB_SAME_TYPE
