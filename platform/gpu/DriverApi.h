// The part of the GPU vendor's driver API the runtime uses to reach real GPUs, declared by us from
// the driver's documented binary interface (64-bit). The library is opened at run time, never
// linked, so these are function-pointer types and the table the loader fills.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesel::gpu::driver {

using CUresult = int;
using CUdevice = int;
using CUdeviceptr = unsigned long long;
// The handles point to structs with no definition here, so they can be passed on but not looked
// into, and the compiler rejects a module where a function is wanted. CUdevice and CUdeviceptr are
// plain integers and get no such protection.
struct CUctx_st;
using CUcontext = CUctx_st*;
struct CUmod_st;
using CUmodule = CUmod_st*;
struct CUfunc_st;
using CUfunction = CUfunc_st*;
struct CUstream_st;
using CUstream = CUstream_st*;
struct CUarray_st;
using CUarray = CUarray_st*;

// Result codes the runtime tells apart.
enum : CUresult {
    // Success must be zero: callers test a call with "if (CUresult r = ...)", as
    // DriverLibrary::open does. The enum shares CUresult's underlying type, so a code not listed
    // here still fits in a result and can be printed as a number.
    CUDA_SUCCESS = 0,
    CUDA_ERROR_INVALID_VALUE = 1,
    CUDA_ERROR_OUT_OF_MEMORY = 2,
    CUDA_ERROR_NOT_INITIALIZED = 3,
    CUDA_ERROR_DEINITIALIZED = 4,
    // A stub library can export every symbol, so loading and lookup may succeed and the problem
    // shows only when a function is called.
    CUDA_ERROR_STUB_LIBRARY = 34,
    CUDA_ERROR_DEVICE_UNAVAILABLE = 46,
    CUDA_ERROR_NO_DEVICE = 100,
    CUDA_ERROR_INVALID_DEVICE = 101,
    CUDA_ERROR_INVALID_IMAGE = 200,
    CUDA_ERROR_INVALID_CONTEXT = 201,
    CUDA_ERROR_NO_BINARY_FOR_GPU = 209,
    CUDA_ERROR_UNSUPPORTED_PTX_VERSION = 222,
    CUDA_ERROR_INVALID_HANDLE = 400,
    CUDA_ERROR_NOT_FOUND = 500,
    // Launches are asynchronous, so this and the launch failures below may be returned by a later
    // call, such as cuCtxSynchronize, rather than by the launch that caused them.
    CUDA_ERROR_ILLEGAL_ADDRESS = 700,
    CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES = 701,
    CUDA_ERROR_LAUNCH_TIMEOUT = 702,
    CUDA_ERROR_LAUNCH_FAILED = 719,
    CUDA_ERROR_SYSTEM_DRIVER_MISMATCH = 803,
    CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE = 804,
    CUDA_ERROR_UNKNOWN = 999,
};

// Device attributes read into the property record.
enum CUdevice_attribute : int {
    // The numbers are part of the driver's binary interface and must not be renumbered; the gaps
    // are attributes not declared here. Each query writes one int.
    CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 1,
    CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_X = 2,
    CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Y = 3,
    CU_DEVICE_ATTRIBUTE_MAX_BLOCK_DIM_Z = 4,
    CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_X = 5,
    CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Y = 6,
    CU_DEVICE_ATTRIBUTE_MAX_GRID_DIM_Z = 7,
    CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK = 8,
    CU_DEVICE_ATTRIBUTE_TOTAL_CONSTANT_MEMORY = 9,
    CU_DEVICE_ATTRIBUTE_WARP_SIZE = 10,
    CU_DEVICE_ATTRIBUTE_MAX_PITCH = 11,
    CU_DEVICE_ATTRIBUTE_MAX_REGISTERS_PER_BLOCK = 12,
    // In kilohertz.
    CU_DEVICE_ATTRIBUTE_CLOCK_RATE = 13,
    CU_DEVICE_ATTRIBUTE_TEXTURE_ALIGNMENT = 14,
    CU_DEVICE_ATTRIBUTE_GPU_OVERLAP = 15,
    CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT = 16,
    CU_DEVICE_ATTRIBUTE_KERNEL_EXEC_TIMEOUT = 17,
    CU_DEVICE_ATTRIBUTE_INTEGRATED = 18,
    CU_DEVICE_ATTRIBUTE_CAN_MAP_HOST_MEMORY = 19,
    CU_DEVICE_ATTRIBUTE_COMPUTE_MODE = 20,
    CU_DEVICE_ATTRIBUTE_CONCURRENT_KERNELS = 31,
    CU_DEVICE_ATTRIBUTE_PCI_BUS_ID = 33,
    CU_DEVICE_ATTRIBUTE_PCI_DEVICE_ID = 34,
    CU_DEVICE_ATTRIBUTE_TCC_DRIVER = 35,
    // Major and minor together form the number in architecture names: 12 and 1 give sm_121, 8 and
    // 0 give sm_80.
    CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75,
    CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76,
    // The larger limit a kernel gets only after its own dynamic shared-memory limit has been
    // raised through cuFuncSetAttribute; otherwise the ordinary per-block maximum above applies.
    CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK_OPTIN = 97,
};

enum CUfunction_attribute : int {
    // The limit for one compiled function, which may be lower than the device's own maximum
    // because it depends on the registers the function uses.
    CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK = 0,
    // Counts only the shared memory the kernel declares itself; what a launch requests through
    // sharedMemBytes comes on top.
    CU_FUNC_ATTRIBUTE_SHARED_SIZE_BYTES = 1,
    // Of these three, the one that is set as well as read.
    CU_FUNC_ATTRIBUTE_MAX_DYNAMIC_SHARED_SIZE_BYTES = 8,
};

// Selects which address field of the copy record counts on each side: the host pointer for HOST,
// the device pointer for DEVICE and UNIFIED, the array handle for ARRAY.
enum CUmemorytype : int {
    CU_MEMORYTYPE_HOST = 1,
    CU_MEMORYTYPE_DEVICE = 2,
    CU_MEMORYTYPE_ARRAY = 3,
    CU_MEMORYTYPE_UNIFIED = 4,
};

// The argument record of the 2-D copies (the `_v2` layout, with size_t fields).
struct CUDA_MEMCPY2D {
    // For linear memory the copy starts at base + srcY * srcPitch + srcXInBytes: row 2, pitch 512
    // and x 16 give byte 1040.
    size_t srcXInBytes;
    size_t srcY;
    // A 4-byte enum at offset 16; the compiler adds 4 bytes of padding so that the pointer after
    // it lies at 24.
    CUmemorytype srcMemoryType;
    const void* srcHost;
    CUdeviceptr srcDevice;
    CUarray srcArray;
    size_t srcPitch;
    // The destination half repeats the source half field for field, 56 bytes further on.
    size_t dstXInBytes;
    size_t dstY;
    CUmemorytype dstMemoryType;
    void* dstHost;
    CUdeviceptr dstDevice;
    CUarray dstArray;
    size_t dstPitch;
    // Bytes, not elements: a row of 100 floats is 400. The pitch may be larger, and the bytes
    // between the end of the width and the next row are not copied.
    size_t WidthInBytes;
    size_t Height;
};
// The driver reads this record through a bare pointer, so a moved field would give wrong copies
// with no compile or link error. These asserts pin the size and the fields that follow padding or
// close a group.
static_assert(sizeof(CUDA_MEMCPY2D) == 128);
static_assert(offsetof(CUDA_MEMCPY2D, srcHost) == 24 && offsetof(CUDA_MEMCPY2D, srcPitch) == 48);
static_assert(offsetof(CUDA_MEMCPY2D, dstMemoryType) == 72 &&
              offsetof(CUDA_MEMCPY2D, dstHost) == 80);
static_assert(offsetof(CUDA_MEMCPY2D, WidthInBytes) == 112);

// Every entry point the runtime calls, with the symbol it is loaded from.
// clang-format off
#define TESEL_DRIVER_FUNCTIONS(X)                                                                \
    X(cuInit, "cuInit", CUresult, (unsigned flags))                                              \
    X(cuDriverGetVersion, "cuDriverGetVersion", CUresult, (int* version))                        \
    X(cuDeviceGetCount, "cuDeviceGetCount", CUresult, (int* count))                              \
    X(cuDeviceGet, "cuDeviceGet", CUresult, (CUdevice * device, int ordinal))                    \
    X(cuDeviceGetName, "cuDeviceGetName", CUresult, (char* name, int len, CUdevice dev))         \
    X(cuDeviceGetAttribute, "cuDeviceGetAttribute", CUresult,                                    \
      (int* value, CUdevice_attribute attribute, CUdevice dev))                                  \
    X(cuDeviceTotalMem, "cuDeviceTotalMem_v2", CUresult, (size_t * bytes, CUdevice dev))         \
    X(cuDevicePrimaryCtxRetain, "cuDevicePrimaryCtxRetain", CUresult,                            \
      (CUcontext * ctx, CUdevice dev))                                                           \
    X(cuCtxSetCurrent, "cuCtxSetCurrent", CUresult, (CUcontext ctx))                             \
    X(cuCtxSynchronize, "cuCtxSynchronize", CUresult, (void))                                    \
    X(cuModuleLoadData, "cuModuleLoadData", CUresult, (CUmodule * module, const void* image))   \
    X(cuModuleGetFunction, "cuModuleGetFunction", CUresult,                                      \
      (CUfunction * function, CUmodule module, const char* name))                                \
    X(cuFuncGetAttribute, "cuFuncGetAttribute", CUresult,                                        \
      (int* value, CUfunction_attribute attribute, CUfunction function))                         \
    X(cuFuncSetAttribute, "cuFuncSetAttribute", CUresult,                                        \
      (CUfunction function, CUfunction_attribute attribute, int value))                          \
    X(cuMemAlloc, "cuMemAlloc_v2", CUresult, (CUdeviceptr * ptr, size_t bytes))                  \
    X(cuMemAllocPitch, "cuMemAllocPitch_v2", CUresult,                                           \
      (CUdeviceptr * ptr, size_t* pitch, size_t widthInBytes, size_t height,                     \
       unsigned elementSizeBytes))                                                               \
    X(cuMemFree, "cuMemFree_v2", CUresult, (CUdeviceptr ptr))                                    \
    X(cuMemGetInfo, "cuMemGetInfo_v2", CUresult, (size_t * free, size_t* total))                 \
    X(cuMemcpyHtoD, "cuMemcpyHtoD_v2", CUresult,                                                 \
      (CUdeviceptr dst, const void* src, size_t bytes))                                          \
    X(cuMemcpyDtoH, "cuMemcpyDtoH_v2", CUresult, (void* dst, CUdeviceptr src, size_t bytes))     \
    X(cuMemcpyDtoD, "cuMemcpyDtoD_v2", CUresult,                                                 \
      (CUdeviceptr dst, CUdeviceptr src, size_t bytes))                                          \
    X(cuMemcpy2D, "cuMemcpy2D_v2", CUresult, (const CUDA_MEMCPY2D* copy))                        \
    X(cuMemcpy2DUnaligned, "cuMemcpy2DUnaligned_v2", CUresult, (const CUDA_MEMCPY2D* copy))      \
    X(cuMemsetD2D8, "cuMemsetD2D8_v2", CUresult,                                                 \
      (CUdeviceptr dst, size_t pitch, unsigned char value, size_t width, size_t height))        \
    X(cuLaunchKernel, "cuLaunchKernel", CUresult,                                                \
      (CUfunction f, unsigned gridX, unsigned gridY, unsigned gridZ, unsigned blockX,            \
       unsigned blockY, unsigned blockZ, unsigned sharedMemBytes, CUstream stream,               \
       void** kernelParams, void** extra))                                                       \
    X(cuGetErrorString, "cuGetErrorString", CUresult, (CUresult error, const char** text))
// clang-format on

struct DriverApi {
// Turns each list entry into a null function pointer named after the member, such as CUresult
// (*cuInit)(unsigned flags). The parameter list brings its own parentheses; the symbol name is not
// used here, only in the lookup.
#define TESEL_DRIVER_POINTER(member, symbol, result, params) result(*member) params = nullptr;
    // DriverLibrary::open expands the same list to fill these pointers, so a new entry gets its
    // member and its lookup together. Every entry is required there: a library that lacks one
    // symbol is refused, so adding a function can shut out older drivers.
    TESEL_DRIVER_FUNCTIONS(TESEL_DRIVER_POINTER)
#undef TESEL_DRIVER_POINTER
};

}  // namespace tesel::gpu::driver
