/*
 * Turns memory, copy and launch requests for one GPU into driver calls and translates the driver's
 * results into runtime errors. Apart from readProperties, the device's public operations take the
 * mutex and call bindLocked before they reach the driver, because those calls act on the calling
 * thread's current context. A launch then goes through functionLocked, which loads the kernel's
 * module and looks up its function on first use and keeps both for later launches. The mutex
 * guards the context and these caches, so the helpers ending in Locked must be called with it
 * held.
 */
#include "platform/gpu/GpuDevice.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tesel::gpu {

using namespace driver;

namespace {

// Without raising a kernel's limit, one block may use this much shared memory in all.
constexpr size_t kDefaultSharedLimit = 48 * 1024;
// Sizes the pointer array that launch builds on the stack; launch refuses a kernel with more
// parameters before filling it.
constexpr size_t kMaxParameters = 256;

CUdeviceptr devicePointer(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

// Success maps to zero, so callers can test the returned error directly in an if. Specific launch
// failures such as a timeout have cases of their own, which take precedence over the range test
// after the switch that gathers the other kernel faults.
cudaError_t fromDriver(CUresult result) {
    switch (result) {
        case CUDA_SUCCESS:
            return cudaSuccess;
        case CUDA_ERROR_INVALID_VALUE:
        case CUDA_ERROR_INVALID_HANDLE:
            return cudaErrorInvalidValue;
        case CUDA_ERROR_OUT_OF_MEMORY:
            return cudaErrorMemoryAllocation;
        case CUDA_ERROR_NOT_INITIALIZED:
        case CUDA_ERROR_DEINITIALIZED:
        case CUDA_ERROR_INVALID_CONTEXT:
            return cudaErrorInitializationError;
        case CUDA_ERROR_DEVICE_UNAVAILABLE:
            return cudaErrorDevicesUnavailable;
        case CUDA_ERROR_NO_DEVICE:
            return cudaErrorNoDevice;
        case CUDA_ERROR_INVALID_DEVICE:
            return cudaErrorInvalidDevice;
        case CUDA_ERROR_INVALID_IMAGE:
        case CUDA_ERROR_UNSUPPORTED_PTX_VERSION:
            return cudaErrorInvalidKernelImage;
        case CUDA_ERROR_NO_BINARY_FOR_GPU:
            return cudaErrorNoKernelImageForDevice;
        case CUDA_ERROR_NOT_FOUND:
            return cudaErrorInvalidDeviceFunction;
        case CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES:
            return cudaErrorLaunchOutOfResources;
        case CUDA_ERROR_LAUNCH_TIMEOUT:
            return cudaErrorLaunchTimeout;
        case CUDA_ERROR_SYSTEM_DRIVER_MISMATCH:
        case CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE:
            return cudaErrorInsufficientDriver;
        default:
            break;
    }
    // The faults of a running kernel (bad address, trap, misaligned access, ...).
    if (result >= CUDA_ERROR_ILLEGAL_ADDRESS && result < 800) return cudaErrorLaunchFailure;
    return cudaErrorUnknown;
}

// Makes no driver call: the context is obtained by the first operation that needs it. The function
// table is kept by reference and must outlive this object.
GpuDevice::GpuDevice(const DriverApi& api, CUdevice device) : api_(api), device_(device) {}

bool GpuDevice::readProperties(cudaDeviceProp& prop, std::string& problem) const {
    prop = cudaDeviceProp{};
    bool ok = true;
    // Gives 0 for an attribute the driver refuses. A missing required one also clears ok but does
    // not stop the reading, so with several missing, problem names the last of them.
    auto attribute = [&](CUdevice_attribute a, bool required) {
        int v = 0;
        if (api_.cuDeviceGetAttribute(&v, a, device_) != CUDA_SUCCESS) {
            if (required) {
                problem = "attribute " + std::to_string(static_cast<int>(a)) + " cannot be read";
                ok = false;
            }
            return 0;
        }
        return v;
    };
    if (api_.cuDeviceGetName(prop.name, sizeof prop.name - 1, device_) != CUDA_SUCCESS) {
        problem = "its name cannot be read";
        return false;
    }
    prop.name[sizeof prop.name - 1] = '\0';
    size_t memory = 0;
    if (api_.cuDeviceTotalMem(&memory, device_) != CUDA_SUCCESS) {
        problem = "its memory size cannot be read";
        return false;
    }
    prop.totalGlobalMem = memory;
    prop.major = attribute(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, true);
    prop.minor = attribute(CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, true);
    prop.multiProcessorCount = attribute(CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, true);
    prop.maxThreadsPerBlock = attribute(CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, true);
    prop.maxThreadsDim[0] = attribute(CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X, true);
    prop.maxThreadsDim[1] = attribute(CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y, true);
    prop.maxThreadsDim[2] = attribute(CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z, true);
    prop.maxGridSize[0] = attribute(CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X, true);
    prop.maxGridSize[1] = attribute(CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y, true);
    prop.maxGridSize[2] = attribute(CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z, true);
    // What a block may use once a kernel opts in: the launch raises the kernel's limit when it
    // needs more than the default, so size checks against this field agree with the launch.
    const int shared = attribute(CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK, true);
    // Optional, because a driver that cannot answer leaves 0 here and the maximum below falls back
    // to the ordinary limit. With 49152 and 65536 the field becomes 65536.
    const int optIn = attribute(CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN, false);
    prop.sharedMemPerBlock = static_cast<size_t>(std::max({shared, optIn, 0}));
    // Descriptive fields; newer drivers may drop some of them, which then read as 0.
    prop.clockRate = attribute(CU_DEVICE_ATTRIBUTE_CLOCK_RATE, false);
    prop.kernelExecTimeoutEnabled = attribute(CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT, false);
    prop.computeMode = attribute(CU_DEVICE_ATTRIBUTE_COMPUTE_MODE, false);
    prop.regsPerBlock = attribute(CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK, false);
    prop.warpSize = attribute(CU_DEVICE_ATTRIBUTE_WARP_SIZE, false);
    // Clamped before the cast, since a negative int would turn into a huge size_t.
    prop.memPitch =
        static_cast<size_t>(std::max(attribute(CU_DEVICE_ATTRIBUTE_MAX_PITCH, false), 0));
    prop.totalConstMem = static_cast<size_t>(
        std::max(attribute(CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY, false), 0));
    prop.textureAlignment =
        static_cast<size_t>(std::max(attribute(CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT, false), 0));
    prop.deviceOverlap = attribute(CU_DEVICE_ATTRIBUTE_GPU_OVERLAP, false);
    prop.integrated = attribute(CU_DEVICE_ATTRIBUTE_INTEGRATED, false);
    prop.canMapHostMemory = attribute(CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY, false);
    prop.concurrentKernels = attribute(CU_DEVICE_ATTRIBUTE_CONCURRENT_KERNELS, false);
    prop.pciBusID = attribute(CU_DEVICE_ATTRIBUTE_PCI_BUS_ID, false);
    prop.pciDeviceID = attribute(CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID, false);
    prop.tccDriver = attribute(CU_DEVICE_ATTRIBUTE_TCC_DRIVER, false);
    return ok;
}

// Retains the primary context once and keeps it for later calls; after a failed retain context_
// stays null, so the next operation tries again. Making it current is repeated on every call
// because the driver tracks the current context per thread, and the caller may be on a thread that
// has not used this device yet.
cudaError_t GpuDevice::bindLocked() {
    if (!context_) {
        CUcontext ctx = nullptr;
        if (CUresult r = api_.cuDevicePrimaryCtxRetain(&ctx, device_)) return fromDriver(r);
        context_ = ctx;
    }
    return fromDriver(api_.cuCtxSetCurrent(context_));
}

cudaError_t GpuDevice::allocate(size_t bytes, void** p) {
    std::lock_guard lock(mutex_);
    if (cudaError_t e = bindLocked()) return e;
    CUdeviceptr d = 0;
    // The address goes to a local first, so *p is left untouched when the allocation fails.
    if (CUresult r = api_.cuMemAlloc(&d, bytes)) return fromDriver(r);
    *p = reinterpret_cast<void*>(static_cast<uintptr_t>(d));
    return cudaSuccess;
}

cudaError_t GpuDevice::allocatePitch(size_t width, size_t height, void** p, size_t* pitch) {
    std::lock_guard lock(mutex_);
    if (cudaError_t e = bindLocked()) return e;
    CUdeviceptr d = 0;
    size_t rowPitch = 0;
    // Rows are read and written in words of up to 16 bytes.
    if (CUresult r = api_.cuMemAllocPitch(&d, &rowPitch, width, height, 16)) return fromDriver(r);
    *p = reinterpret_cast<void*>(static_cast<uintptr_t>(d));
    *pitch = rowPitch;
    return cudaSuccess;
}

cudaError_t GpuDevice::release(void* p) {
    std::lock_guard lock(mutex_);
    if (cudaError_t e = bindLocked()) return e;
    return fromDriver(api_.cuMemFree(devicePointer(p)));
}

cudaError_t GpuDevice::copy2D(void* dst, size_t dpitch, bool dstIsGpu, const void* src,
                              size_t spitch, bool srcIsGpu, size_t width, size_t height) {
    std::lock_guard lock(mutex_);
    if (cudaError_t e = bindLocked()) return e;
    // Contiguous blocks go as one linear copy, which has no limit on the pitch.
    if (height == 1 || (dpitch == width && spitch == width)) {
        // No gaps lie between the rows here: width 256, height 4 and both pitches 256 make one run
        // of 1024 bytes. With a single row the pitches do not matter.
        const size_t bytes = width * height;
        CUresult r;
        if (dstIsGpu && srcIsGpu)
            r = api_.cuMemcpyDtoD(devicePointer(dst), devicePointer(src), bytes);
        else if (dstIsGpu)
            r = api_.cuMemcpyHtoD(devicePointer(dst), src, bytes);
        else
            r = api_.cuMemcpyDtoH(dst, devicePointer(src), bytes);
        return fromDriver(r);
    }
    // Zeroed so that the offsets not set below stay 0 and the copy starts at the first byte of
    // both blocks.
    CUDA_MEMCPY2D c{};
    c.srcMemoryType = srcIsGpu ? CU_MEMORYTYPE_DEVICE : CU_MEMORYTYPE_HOST;
    if (srcIsGpu)
        c.srcDevice = devicePointer(src);
    else
        c.srcHost = src;
    c.srcPitch = spitch;
    c.dstMemoryType = dstIsGpu ? CU_MEMORYTYPE_DEVICE : CU_MEMORYTYPE_HOST;
    if (dstIsGpu)
        c.dstDevice = devicePointer(dst);
    else
        c.dstHost = dst;
    c.dstPitch = dpitch;
    c.WidthInBytes = width;
    c.Height = height;
    // Between two device blocks the aligned copy may refuse pitches it did not hand out itself.
    return fromDriver(dstIsGpu && srcIsGpu ? api_.cuMemcpy2DUnaligned(&c) : api_.cuMemcpy2D(&c));
}

cudaError_t GpuDevice::set2D(void* p, size_t pitch, int value, size_t width, size_t height) {
    std::lock_guard lock(mutex_);
    if (cudaError_t e = bindLocked()) return e;
    // Only the low byte of value is written, so 0x1FF fills with 0xFF, and width counts bytes
    // rather than wider elements.
    return fromDriver(api_.cuMemsetD2D8(devicePointer(p), pitch, static_cast<unsigned char>(value),
                                        width, height));
}

cudaError_t GpuDevice::memoryInfo(size_t* free, size_t* total) {
    std::lock_guard lock(mutex_);
    if (cudaError_t e = bindLocked()) return e;
    return fromDriver(api_.cuMemGetInfo(free, total));
}

// Finds or loads the kernel's function, with this device's context already current. The pointer
// handed out refers into the map; it survives later insertions because unordered_map does not move
// its elements, but not the erasure of its module's entry.
cudaError_t GpuDevice::functionLocked(const GpuKernelCode& code, LoadedFunction*& out) {
    auto [mit, fresh] = modules_.try_emplace(code.module);
    LoadedModule& m = mit->second;
    if (fresh || !m.module) {
        CUmodule module = nullptr;
        if (CUresult r = api_.cuModuleLoadData(&module, code.image)) {
            // Takes the empty entry out again, so a failed load leaves nothing cached and the next
            // launch starts afresh.
            modules_.erase(mit);
            return fromDriver(r);
        }
        m.module = module;
    }
    auto fit = m.functions.find(code.kernel);
    if (fit == m.functions.end()) {
        // Filled as a local and stored only once every query has succeeded, so a failure leaves no
        // half-filled function in the cache, while the loaded module stays for the next attempt.
        LoadedFunction f;
        if (CUresult r = api_.cuModuleGetFunction(&f.function, m.module, code.kernel->entryName))
            return fromDriver(r);
        int staticShared = 0, maxThreads = 0;
        if (CUresult r = api_.cuFuncGetAttribute(&staticShared, CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES,
                                                 f.function))
            return fromDriver(r);
        if (CUresult r = api_.cuFuncGetAttribute(
                &maxThreads, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, f.function))
            return fromDriver(r);
        f.staticShared = static_cast<size_t>(std::max(staticShared, 0));
        f.maxThreads = static_cast<size_t>(std::max(maxThreads, 0));
        // What the default limit leaves beside the kernel's static use: 16384 static bytes leave
        // 49152 - 16384 = 32768. The min stops the subtraction from wrapping when static use alone
        // exceeds the default, giving 0.
        f.dynamicSharedAllowed =
            kDefaultSharedLimit - std::min(kDefaultSharedLimit, f.staticShared);
        fit = m.functions.emplace(code.kernel, f).first;
    }
    out = &fit->second;
    return cudaSuccess;
}

cudaError_t GpuDevice::launch(const GpuKernelCode& code, dim3 grid, dim3 block,
                              size_t dynamicShared, const unsigned char* args, size_t sharedLimit) {
    const CpuKernel& k = *code.kernel;
    if (k.paramCount > kMaxParameters) return cudaErrorInvalidValue;
    std::lock_guard lock(mutex_);
    if (cudaError_t e = bindLocked()) return e;
    LoadedFunction* f = nullptr;
    if (cudaError_t e = functionLocked(code, f)) return e;
    // Widened before multiplying, so that the product is not formed in 32 bits.
    const size_t threads = static_cast<size_t>(block.x) * block.y * block.z;
    if (threads > f->maxThreads) return cudaErrorLaunchOutOfResources;  // registers run out
    // Testing static use first keeps the subtraction from wrapping. With a limit of 65536 and
    // 16384 static bytes, 49152 dynamic bytes just fit and 49153 are refused.
    if (f->staticShared > sharedLimit || dynamicShared > sharedLimit - f->staticShared)
        return cudaErrorLaunchOutOfResources;
    // The driver's limit belongs to the function and stays raised, so it is set only when a launch
    // asks for more than before. After 32768 is allowed, a request for 40000 raises it, and a
    // later one for 36000 needs no call.
    if (dynamicShared > f->dynamicSharedAllowed) {
        if (CUresult r = api_.cuFuncSetAttribute(f->function,
                                                 CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES,
                                                 static_cast<int>(dynamicShared)))
            return r == CUDA_ERROR_INVALID_VALUE ? cudaErrorLaunchOutOfResources : fromDriver(r);
        // Recorded only after the driver accepted the new limit; otherwise a later launch would
        // skip a raise that never happened.
        f->dynamicSharedAllowed = dynamicShared;
    }
    // One pointer per parameter, into the block the arguments were pushed into. The list ends
    // with a null pointer, which the driver does not read.
    std::array<void*, kMaxParameters + 1> params;
    // With offsets 0 and 8 the driver gets args and args + 8. The const is cast away only because
    // the driver's parameter list is made of plain void pointers.
    for (size_t i = 0; i < k.paramCount; ++i)
        params[i] = const_cast<unsigned char*>(args + k.paramOffsets[i]);
    params[k.paramCount] = nullptr;
    return fromDriver(api_.cuLaunchKernel(f->function, grid.x, grid.y, grid.z, block.x, block.y,
                                          block.z, static_cast<unsigned>(dynamicShared), nullptr,
                                          params.data(), nullptr));
}

cudaError_t GpuDevice::synchronize() {
    std::lock_guard lock(mutex_);
    if (cudaError_t e = bindLocked()) return e;
    // Waits with the mutex held, so other threads' operations that lock this device are held up
    // until its work has finished.
    return fromDriver(api_.cuCtxSynchronize());
}

}  // namespace tesel::gpu
