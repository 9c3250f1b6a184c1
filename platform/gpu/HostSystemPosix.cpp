// The Linux form of the calls the programs make to the system (HostSystem.h).
#include "platform/gpu/HostSystem.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tesel::gpu::host {

// The kernel compares `word` with `value` and goes to sleep as one step, so a waker that changes
// the word before calling wakeOne cannot slip in between. The result is dropped on purpose: a
// changed word, a signal and a real wake all simply return, and the caller looks at the word
// again.
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

void wakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// Only the child slot of pthread_atfork is filled. A handler cannot be taken back, and registering
// one twice runs it twice.
bool callInForkedChildren(void (*child)()) {
    return pthread_atfork(nullptr, nullptr, child) == 0;
}

// join returns only after the thread has finished, so the flag that says it has left need not be
// looked at.
void endThread(std::thread& thread, const std::atomic<bool>&) {
    thread.join();
}

bool workersEndWithTheProcess() {
    return false;
}

void* alignedAllocate(size_t alignment, size_t bytes) {
    return std::aligned_alloc(alignment, bytes);
}

void alignedRelease(void* p) {
    std::free(p);
}

void* mapPages(size_t size) {
    constexpr size_t kHugePage = size_t{1} << 21;
    // Below 2 MiB no huge page fits, so whatever page boundary the kernel picks will do.
    if (size < kHugePage) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    // One huge page more than needed, so the block can start on a huge-page boundary.
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    // Rounds up to the next 2 MiB boundary. With size 0x200000 and start 0x301000, aligned is
    // 0x400000: 0xFF000 bytes are cut off in front and 0x101000 behind, together the extra huge
    // page.
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    // munmap refuses a length of zero, so a block that already starts on the boundary skips this.
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + size + kHugePage;
    if (end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* p = reinterpret_cast<void*>(aligned);
    (void)madvise(p, size, MADV_HUGEPAGE);  // only advice: small pages serve as well
    return p;
}

// `bytes` must be the size given to mapPages; the spare pages around the block were returned
// there.
void unmapPages(void* p, size_t bytes) {
    munmap(p, bytes);
}

uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    // sysconf reports failure as -1, which must not reach the unsigned product below.
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

int allowedThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread, so the count follows its own affinity mask, not the number
    // of processors installed.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return 0;
}

// Only the first processor's lines of /proc/cpuinfo are read: the kernel makes every
// processor's as they are read (a third of a millisecond at every start on 15 cores), and the
// first holds the name.
std::string processorName() {
    std::string first;
    if (const int fd = ::open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char buffer[4096];
        ssize_t n;
        // A signal can interrupt the read before any data arrives; only that case is tried again.
        do n = ::read(fd, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n > 0) first.assign(buffer, static_cast<size_t>(n));
        ::close(fd);
    }
    std::istringstream in(first);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 1);
        }
    }
    return {};
}

void* openLibrary(const std::string& name, std::string& why) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        // dlerror may return null, from which a std::string must not be built.
        why = e ? e : "";
    }
    return handle;
}

void* librarySymbol(void* library, const char* name) {
    return dlsym(library, name);
}

void closeLibrary(void* library) {
    dlclose(library);
}

std::string ownFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // The main program is named as it was started, perhaps relative to a folder left since.
    const char* name = info.dli_fname[0] == '/' ? info.dli_fname : "/proc/self/exe";
    // realpath resolves links and allocates its result with malloc, hence the free below.
    char* real = ::realpath(name, nullptr);
    if (real == nullptr) return {};
    std::string path = real;
    std::free(real);
    // Keeps the separator: "/usr/bin/tool" has its last slash at 8, so 9 characters remain,
    // "/usr/bin/".
    path.resize(path.rfind('/') + 1);
    return path;
}

int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool makeBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is cleared and the other status flags are written back. A failed F_GETFL
    // stops before F_SETFL, leaving its errno.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool isNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // No time limit. A writer that hangs up also ends the wait, though only POLLIN is asked for.
    return ::poll(&p, 1, -1) >= 0;
}

long long readAt(int fd, void* buffer, size_t n, uint64_t offset) {
    return ::pread(fd, buffer, n, static_cast<off_t>(offset));
}

void adviseSequential(int fd) {
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// A device, socket or pipe leaves both flags false with error 0: something is there, but neither
// folder nor regular file.
PathKind pathKind(const std::string& path) {
    PathKind k;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        k.error = errno;
        return k;
    }
    k.directory = S_ISDIR(st.st_mode);
    k.regular = S_ISREG(st.st_mode);
    return k;
}

int makeDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

namespace {
// Inode numbers repeat across file systems, so the device number has to go with them.
FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        S_ISREG(st.st_mode)};
}
}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

std::optional<FileIdentity> fileIdentityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identityOf(st);
}

bool isTerminal(int fd) {
    return ::isatty(fd) != 0;
}

std::string systemErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r: thread-safe, and it returns the text, which need not be in `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing yields an empty string, not nullopt.
    if (!value) return std::nullopt;
    return std::string(value);
}

const char* programName() {
    return program_invocation_short_name;
}

bool onFirstThread() {
    // On Linux the first thread's id equals the process id; in a forked child that is the thread
    // that called fork.
    return ::gettid() == ::getpid();
}

void idleForever() {
    // pause returns after a signal handler has run, so it is called again.
    for (;;) ::pause();
}

unsigned long processId() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace tesel::gpu::host
