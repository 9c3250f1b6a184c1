// The Windows form of the calls the programs make to the system (HostSystem.h). Names and texts
// cross into the system as UTF-16 and come back as UTF-8.
#include "platform/gpu/HostSystem.h"

// windows.h before the headers that build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cpuid.h>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tesel::gpu::host {

bool onFirstThread();

namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        w.data(), n);
    return w;
}

std::string narrow(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), s.data(), n, nullptr, nullptr);
    return s;
}

// A path the system can take: UTF-16, or false (errno EINVAL) for bytes that are no UTF-8.
bool widePath(const std::string& path, std::wstring& out) {
    out = wide(path);
    if (out.empty() && !path.empty()) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

int errnoOfSystemError(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EINVAL;
    }
}

void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    WaitOnAddress(reinterpret_cast<volatile VOID*>(&word), &value, sizeof value, INFINITE);
}

void wakeOne(std::atomic<uint32_t>& word) {
    WakeByAddressSingle(reinterpret_cast<PVOID>(&word));
}

bool callInForkedChildren(void (*)()) {
    return false;
}

void endThread(std::thread& thread, const std::atomic<bool>& left) {
    // At the process's end the system has stopped every other thread already: a worker that has
    // ended is as good as one that has left.
    const HANDLE handle = pthread_gethandle(thread.native_handle());
    while (!left.load(std::memory_order_acquire) && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT)
        std::this_thread::yield();
    thread.detach();
}

bool workersEndWithTheProcess() {
    return onFirstThread();
}

void* alignedAllocate(size_t alignment, size_t bytes) {
    return _aligned_malloc(bytes, alignment);
}

void alignedRelease(void* p) {
    _aligned_free(p);
}

// Committed pages are zero until written and take memory only as they are touched; large pages
// need a privilege users do not hold, so small pages serve every block.
void* mapPages(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void unmapPages(void* p, size_t) {
    VirtualFree(p, 0, MEM_RELEASE);
}

uint64_t physicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

int allowedThreads() {
    DWORD_PTR process = 0, system = 0;
    // A process in one processor group has a mask of its own; one that spans groups (more than
    // 64 hardware threads) has none, and may run on all.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        USHORT groups = 0;
        if (!GetProcessGroupAffinity(GetCurrentProcess(), &groups, nullptr) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER && groups > 1)
            return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
        return std::popcount(static_cast<unsigned long long>(process));
    }
    return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

// The brand string the processor itself holds (leaves 0x80000002 to 0x80000004), as Linux shows
// it in /proc/cpuinfo.
std::string processorName() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a < 0x80000004) return {};
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned r[4] = {};
        __get_cpuid(0x80000002 + leaf, &r[0], &r[1], &r[2], &r[3]);
        std::memcpy(brand + 16 * leaf, r, sizeof r);
    }
    return brand;
}

void* openLibrary(const std::string& name, std::string& why) {
    std::wstring w;
    if (!widePath(name, w)) {
        why = "the name is not UTF-8";
        return nullptr;
    }
    // A bare name is looked for in the program's folder and the system's before the current
    // one; a path is opened as it is.
    HMODULE m = LoadLibraryW(w.c_str());
    if (!m) {
        const DWORD error = GetLastError();
        wchar_t* text = nullptr;
        const DWORD n =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
        why = n ? narrow(text, n) : "error " + std::to_string(error);
        if (text) LocalFree(text);
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' '))
            why.pop_back();
        // Said as Linux's dynamic linker says it: the name, then why; a library that is not
        // there, with the system's reason for a missing file.
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
            error == ERROR_PATH_NOT_FOUND)
            why = systemErrorText(ENOENT);
        why = name + ": " + why;
    }
    return reinterpret_cast<void*>(m);
}

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

std::string ownFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ownFolder), &self))
        return {};
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            std::string path = narrow(name.data(), n);
            const size_t slash = path.find_last_of("/\\");
            if (slash == std::string::npos) return {};
            path.resize(slash + 1);
            return path;
        }
        name.resize(name.size() * 2);
    }
}

int openForReading(const std::string& path) {
    std::wstring w;
    if (!widePath(path, w)) return -1;
    const int fd = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0 && errno == EACCES) {
        // The C library says EACCES for a folder.
        const DWORD attributes = GetFileAttributesW(w.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
    }
    return fd;
}

bool makeBlocking(int) {
    return true;  // a pipe opened here blocks already
}

bool isNonBlocking(int) {
    return false;
}

bool waitReadable(int) {
    return true;  // a read waits by itself
}

long long readAt(int fd, void* buffer, size_t n, uint64_t offset) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const auto chunk = static_cast<DWORD>(std::min<size_t>(n, DWORD{1} << 30));
    if (!ReadFile(handle, buffer, chunk, &read, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        errno = errnoOfSystemError(error);
        return -1;
    }
    return read;
}

void adviseSequential(int) {}

PathKind pathKind(const std::string& path) {
    PathKind k;
    std::wstring w;
    if (!widePath(path, w)) {
        k.error = EINVAL;
        return k;
    }
    // Not the C library's stat: it refuses a folder's name that ends in a separator.
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        k.error = errnoOfSystemError(GetLastError());
        return k;
    }
    k.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    k.regular = !k.directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
    return k;
}

int makeDirectory(const std::string& path) {
    std::wstring w;
    if (!widePath(path, w)) return EINVAL;
    if (CreateDirectoryW(w.c_str(), nullptr)) return 0;
    return errnoOfSystemError(GetLastError());
}

namespace {
std::optional<FileIdentity> identityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                            GetFileType(h) == FILE_TYPE_DISK};
}
}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    std::wstring w;
    if (!widePath(path, w)) return std::nullopt;
    // Asks for no access to the contents: a file another program holds open is still told.
    const HANDLE h =
        CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    auto id = identityOfHandle(h);
    CloseHandle(h);
    return id;
}

std::optional<FileIdentity> fileIdentityOf(int fd) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
    return identityOfHandle(h);
}

bool isTerminal(int fd) {
    DWORD mode = 0;
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

std::string systemErrorText(int error) {
    char buffer[256] = {};
    if (strerror_s(buffer, sizeof buffer, error) != 0) return "error " + std::to_string(error);
    return buffer;
}

std::optional<std::string> environmentVariable(const char* name) {
    const std::wstring w = wide(name);
    const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(w.c_str(), value.data(), n);
    value.resize(got);
    return narrow(value.data(), value.size());
}

const char* programName() {
    static const std::string name = [] {
        std::vector<wchar_t> path(MAX_PATH);
        DWORD n = 0;
        for (;;) {
            n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (n < path.size()) break;
            path.resize(path.size() * 2);
        }
        std::string s = narrow(path.data(), n);
        s.erase(0, s.find_last_of("/\\") + 1);
        if (s.size() > 4 && _stricmp(s.c_str() + s.size() - 4, ".exe") == 0) s.resize(s.size() - 4);
        return s;
    }();
    return name.c_str();
}

namespace {
// The first thread runs the C++ library's start-up, static objects included: this one's
// initialiser takes its number.
const DWORD gFirstThread = GetCurrentThreadId();
}  // namespace

bool onFirstThread() {
    return GetCurrentThreadId() == gFirstThread;
}

void idleForever() {
    for (;;) Sleep(INFINITE);
}

unsigned long processId() {
    return GetCurrentProcessId();
}

}  // namespace tesel::gpu::host
