// What the programs ask of the operating system, each behind one call with a form for each system
// they run on: HostSystemPosix.cpp (Linux) and HostSystemWindows.cpp. The build picks one.
// Names of files and the texts here are UTF-8 on every system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace tesel::gpu::host {

// --- sleeping and waking on a word (the CPU device's workers) ------------------------------

// Sleeps while `word` holds `value`: returns at once when it does not; may return without a
// wake, so the caller looks again.
void sleepWhile(std::atomic<uint32_t>& word, uint32_t value);
// Wakes one thread sleeping on `word`.
void wakeOne(std::atomic<uint32_t>& word);
// Has `child` called in the child of every fork from now on; false where processes never fork.
bool callInForkedChildren(void (*child)());
// Waits for a thread that has been told to end, once it has set `left` and touches nothing of
// its caller's any more. Joined on Linux; on Windows a thread's thread_local objects are
// destroyed under the loader's lock, which every ending thread needs, so a team ending with its
// thread waits for `left` and lets its workers end by themselves.
void endThread(std::thread& thread, const std::atomic<bool>& left);
// Whether the workers of a team that ends on the calling thread are left as they are: the first
// thread's objects are destroyed only as the process ends, and on Windows the system then stops
// the other threads itself, while a worker let go would run its own end as the process's C
// runtime is torn down. False on Linux, where the team joins them.
bool workersEndWithTheProcess();

// --- memory -------------------------------------------------------------------------------

// A block of the C library's heap that starts on a multiple of `alignment` (a power of two, of
// which `bytes` is a multiple); null when there is none. Released with alignedRelease only.
void* alignedAllocate(size_t alignment, size_t bytes);
void alignedRelease(void* p);
// Pages of the system, readable and writable, zero until written: `bytes` is a multiple of
// 4 KiB, and of 2 MiB from 2 MiB on, when the block starts on a 2 MiB boundary where the system
// can place it so (huge pages). Null when refused. Unmapped with the same length.
void* mapPages(size_t bytes);
void unmapPages(void* p, size_t bytes);
// The machine's physical memory; 0 when it cannot be told.
uint64_t physicalMemory();

// --- processors ---------------------------------------------------------------------------

// The hardware threads this process may run on; 0 when it cannot be told.
int allowedThreads();
// The processor's model name ("Intel(R) Xeon(R) CPU E5-2690 v2 @ 3.00GHz"), or empty.
std::string processorName();

// --- libraries ----------------------------------------------------------------------------

// Opens a shared library for the rest of the process's life (a file name the system searches
// for, or a path): null, with the system's reason in `why` ("NAME: WHY", as Linux's dynamic
// linker says it; a missing library's WHY ends in strerror(ENOENT)), when it cannot.
void* openLibrary(const std::string& name, std::string& why);
// The address of an exported function, or null.
void* librarySymbol(void* library, const char* name);
// Lets go of a library opened by openLibrary that has started nothing.
void closeLibrary(void* library);
// The folder of the program or library that holds this code, with its separator at the end
// ("/usr/bin/"); empty when it cannot be told.
std::string ownFolder();

// --- files --------------------------------------------------------------------------------

// Opens a file for reading as a descriptor of the C library, binary, not inherited by child
// processes, without blocking on a pipe that has no writer yet (makeBlocking undoes that): the
// descriptor, or -1 with errno set (EISDIR for a folder).
int openForReading(const std::string& path);
// Clears what openForReading set against blocking, for a pipe that is to be read to its end.
// False, with errno set, when it cannot.
bool makeBlocking(int fd);
// Whether reads of `fd` return at once when there is nothing to read (never on Windows).
bool isNonBlocking(int fd);
// Waits until `fd` has something to read, or its writer has gone: false, with errno set (EINTR
// when a signal came first), when it cannot.
bool waitReadable(int fd);
// Reads up to n bytes at `offset`, from several threads at once if need be: the bytes read, 0 at
// the end, -1 with errno set. The descriptor's position is left as it was on Linux only.
long long readAt(int fd, void* buffer, size_t n, uint64_t offset);
// Tells the system that `fd` is about to be read from start to end (advice only).
void adviseSequential(int fd);

// What stands at a path, links followed.
struct PathKind {
    int error = 0;  // 0, or why nothing could be told (errno: ENOENT when nothing is there)
    bool directory = false;
    bool regular = false;
};
PathKind pathKind(const std::string& path);
// Makes one folder (the umask's permissions): 0 or the error number (EEXIST when something is
// there).
int makeDirectory(const std::string& path);

// Which file a path or an open descriptor stands for, so that two names of one file are told
// to be one: the device and inode, or the volume's serial number and the file's index.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool regular = false;
    auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> fileIdentity(const std::string& path);
std::optional<FileIdentity> fileIdentityOf(int fd);
// Whether `fd` is a terminal (the console).
bool isTerminal(int fd);

// --- the process --------------------------------------------------------------------------

// The system's reason for errno value `error`, as strerror gives it in the user's language.
std::string systemErrorText(int error);
#ifdef _WIN32
// The C library's number for a Windows error code (GetLastError's), as the POSIX calls would set
// it; EINVAL for a code it does not name.
int errnoOfSystemError(unsigned long error);
#endif
// The value of an environment variable as UTF-8, or none when it is not set.
std::optional<std::string> environmentVariable(const char* name);
// The program's name as messages start with it ("tesel-batch").
const char* programName();
// Whether the calling thread is the process's first.
bool onFirstThread();
// Never returns, and takes no processor time.
[[noreturn]] void idleForever();
// This process's number.
unsigned long processId();

}  // namespace tesel::gpu::host
