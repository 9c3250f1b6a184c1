// The calls to the system, in whichever form this build has: the same answers on Linux and on
// Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/gpu/HostSystem.h"
#include "tests/support/Entorno.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace host = tesel::gpu::host;

// A folder of the test's own, removed at the end.
class HostFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps two runs at the same time apart, and the test name keeps the tests
        // of one run apart.
        dir = fs::path(::testing::TempDir()) /
              ("tesel-host-" + std::to_string(host::processId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that was cut short may have left a folder of this same
        // name with files in it.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // u8string gives UTF-8 on both systems, where string() on Windows would convert to the narrow
    // code page; the copy only changes the character type, byte for byte.
    std::string utf8(const fs::path& p) const {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    }
    fs::path dir;
};

TEST(HostWords, ASleeperReturnsAtOnceOnAnotherValueAndWakesWhenWoken) {
    std::atomic<uint32_t> word{7};
    // Nobody is there to wake this thread yet, so a sleep here would hang the test.
    host::sleepWhile(word, 6);  // holds 7: no sleep at all

    std::atomic<bool> awake{false};
    // The sleeper checks the word again after each return, so a wake that comes while it still
    // holds 7 does no harm.
    std::thread sleeper([&] {
        while (word.load() == 7) host::sleepWhile(word, 7);
        awake = true;
    });
    // The store has to come before the wakes: woken with 7 still in the word, the sleeper would go
    // back to sleep.
    word.store(8);
    // The sleeper may not have slept yet, or may be asleep: waking it until it says so covers
    // both.
    while (!awake.load()) {
        host::wakeOne(word);
        std::this_thread::yield();
    }
    sleeper.join();
    EXPECT_TRUE(awake.load());
}

TEST(HostMemory, PagesAreZeroWritableAndGoBack) {
    for (const size_t bytes : {size_t{4096}, size_t{1} << 18, size_t{1} << 21, size_t{3} << 21}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(host::mapPages(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
        // One byte in every 4096 touches each 4 KiB page: 1536 reads for the largest size, 6 MiB.
        for (size_t i = 0; i < bytes; i += 4096) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[bytes - 1], 0);
        // Filling the whole length shows that it is all writable, and leaves bytes that a later
        // round would see if its pages did not come back as zeros.
        std::memset(p, 0x5A, bytes);
        host::unmapPages(p, bytes);
    }
    void* a = host::alignedAllocate(512, 1536);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 512, 0u);
    host::alignedRelease(a);
    EXPECT_GT(host::physicalMemory(), uint64_t{1} << 26);
}

TEST(HostProcessors, TheProcessHasThreadsAndTheProcessorAName) {
    EXPECT_GE(host::allowedThreads(), 1);
#if defined(__x86_64__)
    EXPECT_FALSE(host::processorName().empty());
#endif
}

TEST(HostProcess, TheProgramIsNamedWithoutFolderOrSuffix) {
    // The name is that of the test executable, so renaming that target means changing this line.
    EXPECT_STREQ(host::programName(), "tesel_gpu_tests");
    EXPECT_TRUE(host::onFirstThread());
    // Starts as true, so that the false expected below can only come from the other thread; the
    // join makes the read safe from a race.
    bool other = true;
    std::thread([&] { other = host::onFirstThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(HostProcess, VariablesComeBackAsTheUtf8TheyWere) {
    // The literal is split after \xB1 because a hex escape takes every hex digit that follows, and
    // the "a" of "ana" is one.
    const std::string value =
        "ma\xC3\xB1"
        "ana \xE2\x82\xAC \xF0\x9F\x98\x80";  // mañana € 😀
    tesel::test::ponerVariable("TESEL_HOST_TEST", value);
    EXPECT_EQ(host::environmentVariable("TESEL_HOST_TEST"), value);
    tesel::test::quitarVariable("TESEL_HOST_TEST");
    // A variable that is not set is nullopt, not an empty string.
    EXPECT_EQ(host::environmentVariable("TESEL_HOST_TEST"), std::nullopt);
}

TEST_F(HostFiles, TwoNamesOfOneFileAreOneFileAndOthersAreNot) {
    // A name beyond the console's code page and beyond UTF-16's first plane.
    const fs::path a = dir / fs::path(u8"a\u00f1o \U0001F600.bin"), b = dir / "b.bin";
    // The temporary stream closes at the end of the statement, so the ten bytes are in the file
    // before it is read below.
    std::ofstream(a, std::ios::binary) << "0123456789";
    std::ofstream(b, std::ios::binary) << "x";
    const auto idA = host::fileIdentity(utf8(a));
    ASSERT_TRUE(idA.has_value());
    EXPECT_TRUE(idA->regular);
    // The "." makes another spelling of the same path, so comparing the names as text would not be
    // enough.
    EXPECT_EQ(host::fileIdentity(utf8(dir / "." / a.filename())), idA);
    EXPECT_NE(host::fileIdentity(utf8(b)), idA);
    EXPECT_EQ(host::fileIdentity(utf8(dir / "missing")), std::nullopt);

    const int fd = host::openForReading(utf8(a));
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(host::fileIdentityOf(fd), idA);
    char bytes[4] = {};
    // Three bytes from offset 4 of "0123456789" are "456".
    EXPECT_EQ(host::readAt(fd, bytes, 3, 4), 3);
    EXPECT_EQ(std::string(bytes, 3), "456");
    // Four bytes are asked for at offset 8, but the file has ten, so only two come back.
    EXPECT_EQ(host::readAt(fd, bytes, 4, 8), 2);  // what is left
    EXPECT_EQ(std::string(bytes, 2), "89");
    EXPECT_EQ(host::readAt(fd, bytes, 3, 10), 0);  // at the end
    ::close(fd);
}

TEST_F(HostFiles, FoldersAreToldAndMadeOnce) {
    const auto kind = host::pathKind(utf8(dir) + "/");
    EXPECT_EQ(kind.error, 0);
    EXPECT_TRUE(kind.directory);
    EXPECT_FALSE(kind.regular);
    // The error is the errno value itself, not -1.
    EXPECT_EQ(host::pathKind(utf8(dir / "none")).error, ENOENT);

    const fs::path made = dir / fs::path(u8"carpeta \u00e9");
    EXPECT_EQ(host::makeDirectory(utf8(made)), 0);
    EXPECT_TRUE(fs::is_directory(made));
    // A folder that is already there is reported as EEXIST, not as success, so the caller decides
    // whether that matters.
    EXPECT_EQ(host::makeDirectory(utf8(made)), EEXIST);
    // Only the last folder of a path is made; a missing parent is an error.
    EXPECT_EQ(host::makeDirectory(utf8(dir / "no" / "parent")), ENOENT);
    std::ofstream(dir / "file") << "x";
    const auto file = host::pathKind(utf8(dir / "file"));
    EXPECT_TRUE(file.regular);
    EXPECT_FALSE(file.directory);
}

TEST_F(HostFiles, LibrariesOpenOrSayWhyNot) {
    std::string why;
    EXPECT_EQ(host::openLibrary(utf8(dir / "nothing-here.lib"), why), nullptr);
    EXPECT_FALSE(why.empty());
#ifdef _WIN32
    const char* system = "kernel32.dll";
    const char* function = "GetCurrentProcessId";
#else
    const char* system = "libm.so.6";
    const char* function = "cos";
#endif
    // A bare name, without a folder, leaves the search to the system's loader.
    void* library = host::openLibrary(system, why);
    ASSERT_NE(library, nullptr) << why;
    EXPECT_NE(host::librarySymbol(library, function), nullptr);
    EXPECT_EQ(host::librarySymbol(library, "teselNoSuchFunction"), nullptr);
    EXPECT_FALSE(host::ownFolder().empty());
}

}  // namespace
