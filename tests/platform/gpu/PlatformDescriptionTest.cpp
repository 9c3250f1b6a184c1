// Description files of simulated platforms: what they set, and the errors they are refused with.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"
#include "platform/gpu/SafeText.h"
#include "tests/support/Entorno.h"

using namespace tesel::gpu;

namespace {

// Meant for text that must parse. It returns a value, so a refusal can't stop the test with an
// ASSERT: it is recorded as a failure, with the line and the message, and the caller goes on with
// whatever p holds.
PlatformDescription parse(const std::string& text) {
    PlatformDescription p;
    int line = 0;
    std::string error;
    EXPECT_TRUE(parsePlatformDescription(text, p, line, error)) << line << ": " << error;
    return p;
}

// The fail lines number devices from 0 and stand before the second device line. The text is still
// accepted, so a fail line may name a device that is described further down; its number can only
// be checked once the whole text has been read.
TEST(PlatformDescription, TheDocumentedExample) {
    const PlatformDescription p = parse(
        "driver 4000\n"
        "device name=\"Simulated GPU\" major=2 minor=0 multiprocessors=15 clock=1401000 timeout=1 "
        "mode=0 sharedmem=49152\n"
        "fail device-count\n"
        "fail device-properties 1\n"
        "fail device-score 1\n"
        "device\n");
    EXPECT_EQ(p.driverVersion, 4000);
    EXPECT_TRUE(p.failDeviceCount);
    // The bare device line at the end counts as a device too. An ASSERT, because the checks below
    // index into the vector and must not run on a shorter one.
    ASSERT_EQ(p.devices.size(), 2u);
    const DeviceDescription& d = p.devices[0];
    EXPECT_EQ(d.name, "Simulated GPU");
    EXPECT_EQ(d.major, 2);
    EXPECT_EQ(d.minor, 0);
    EXPECT_EQ(d.multiprocessors, 15);
    EXPECT_EQ(d.clockKHz, 1401000);
    EXPECT_EQ(d.timeout, 1);
    EXPECT_EQ(d.computeMode, 0);
    EXPECT_EQ(d.sharedMemPerBlock, 49152u);
    // Both fail lines say 1, which is the second device, so the first one must stay unaffected.
    EXPECT_FALSE(d.failProperties);
    EXPECT_TRUE(p.devices[1].failProperties);
    EXPECT_TRUE(p.devices[1].failScore);
}

// One text mixes what the reader must step over (a byte-order mark, CRLF line ends, a blank line,
// leading spaces, comments after a field) with quoted and unquoted names. The first device leaves
// every field out, so its values are the defaults.
TEST(PlatformDescription, DefaultsCommentsAndQuoting) {
    const PlatformDescription p = parse(
        "\xEF\xBB\xBF# a byte-order mark and a comment\r\n"
        "\n"
        "   device   # every field left out\r\n"
        "device name=\"GeForce \\\"Ñandú\\\" #2\" threads=512 memory=1048576 major=9999 "
        "minor=9999 mode=2\n"
        "device name=Plain\n");
    // There is no driver line in the text, so 4000 is the default version, not a value that was
    // read.
    EXPECT_EQ(p.driverVersion, 4000);
    EXPECT_FALSE(p.failDeviceCount);
    ASSERT_EQ(p.devices.size(), 3u);
    const DeviceDescription& d = p.devices[0];
    EXPECT_EQ(d.name, "");  // reported as "Dispositivo 0"
    EXPECT_EQ(d.major, 1);
    EXPECT_EQ(d.minor, 0);
    EXPECT_EQ(d.multiprocessors, 1);
    EXPECT_EQ(d.clockKHz, 1000000);
    EXPECT_EQ(d.timeout, 0);
    EXPECT_EQ(d.computeMode, 0);
    // Without a sharedmem field a device grants as much shared memory per block as the CPU device,
    // not the 49152 bytes of the example above.
    EXPECT_EQ(d.sharedMemPerBlock, kCpuSharedMemPerBlock);
    EXPECT_EQ(d.maxThreadsPerBlock, 1024);
    // Inside quotes a backslash keeps the quote after it as part of the name, and # is an ordinary
    // character there: a reader that cut comments first would lose everything from #2 on.
    EXPECT_EQ(p.devices[1].name, "GeForce \"Ñandú\" #2");
    EXPECT_EQ(p.devices[1].maxThreadsPerBlock, 512);
    EXPECT_EQ(p.devices[1].memory, 1048576u);
    EXPECT_EQ(p.devices[1].major, 9999);
    EXPECT_EQ(p.devices[1].computeMode, 2);
    EXPECT_EQ(p.devices[2].name, "Plain");
}

// The flags gpu and cpu are independent fields that are both off unless set: the first device sets
// one, the second the other, and the third shows that gpu=0 is accepted and equals leaving the
// field out.
TEST(PlatformDescription, DevicesThatStandForAGpuOrTheCpuDevice) {
    const PlatformDescription p =
        parse("device gpu=1 major=8 minor=6\ndevice cpu=1\ndevice gpu=0\n");
    ASSERT_EQ(p.devices.size(), 3u);
    EXPECT_TRUE(p.devices[0].simulatesGpu);
    EXPECT_FALSE(p.devices[0].cpuDevice);
    EXPECT_TRUE(p.devices[1].cpuDevice);
    EXPECT_FALSE(p.devices[1].simulatesGpu);
    EXPECT_FALSE(p.devices[2].simulatesGpu);
    EXPECT_FALSE(p.devices[2].cpuDevice);
    // The built-in platform marks its device with the same flag that cpu=1 sets. Using at() turns
    // an empty device list into an exception instead of an invalid read.
    EXPECT_TRUE(cpuPlatform().devices.at(0).cpuDevice);
}

// Version 0 is a valid value, not an error; it is how a description says that there is no driver.
// The second text has neither a device nor a final newline, and both may be missing.
TEST(PlatformDescription, NoDriver) {
    EXPECT_EQ(parse("driver 0\ndevice\n").driverVersion, 0);
    EXPECT_EQ(parse("driver 3999").driverVersion, 3999);
}

TEST(PlatformDescription, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        int line;
        const char* says;
    };
    // Some cases sit right at a rule's edge. 99999999999 is all digits but does not fit in a
    // 32-bit int, whose largest value is 2147483647. Device 1 is refused when one device is
    // described, because numbering starts at 0. gpu=2 is a number but not a flag, so its message
    // differs from the one for cpu=yes.
    const Case cases[] = {
        {"drive 4000", 1, "palabra desconocida: \"drive\""},
        {"driver\n", 1, "driver lleva un número"},
        {"driver 4.0", 1, "no vale como versión del driver"},
        {"driver -1", 1, "no vale como versión del driver"},
        {"driver 4000 5000", 1, "driver lleva un número"},
        {"# ok\ndevice speed=3", 2, "campo de dispositivo desconocido: \"speed\""},
        {"device major", 1, "necesita un valor"},
        {"device major=two", 1, "no vale como valor de major"},
        {"device clock=99999999999", 1, "no vale como valor de clock"},
        {"device threads=0", 1, "no vale como valor de threads"},
        {"device major=1 major=2", 1, "aparece dos veces"},
        {"device name=\"open", 1, "falta la comilla"},
        {"device name=\"a\"b", 1, "justo después del valor entre comillas"},
        {"device name=\"\"", 1, "de 1 a 255 bytes"},
        {"device\nfail device-properties 1", 2, "no se describe ningún dispositivo 1"},
        {"device\n\nfail device-score x", 3, "no vale como número de dispositivo"},
        {"device gpu=2", 1, "gpu vale 0 o 1"},
        {"device cpu=yes", 1, "no vale como valor de cpu"},
        {"device gpu=1 cpu=1", 1, "a la vez"},
        {"fail everything", 1, "fail lleva"},
        {"fail device-count 1", 1, "fail lleva"},
        {"=3", 1, "un valor sin nombre"},
        {"major=3", 1, "una línea empieza por"},
    };
    for (const Case& c : cases) {
        PlatformDescription p;
        int line = 0;
        std::string error;
        EXPECT_FALSE(parsePlatformDescription(c.text, p, line, error)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        // Only a fragment is looked for, so the wording around it may change without breaking the
        // case.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
    }
}

// Text from outside as a message may hold it: UTF-8 characters kept, control characters and
// bytes that are no UTF-8 (cut, overlong, surrogate, beyond U+10FFFF) shown as \xNN.
TEST(SafeText, KeepsUtf8AndShowsEverythingElse) {
    // The numbers behind the refused sequences: C0 AF would decode to 2F, the slash, which has a
    // one-byte form; ED A0 80 gives D800, the first surrogate; F4 90 80 80 gives 110000, one past
    // the last code point. Each byte of such a sequence is shown on its own.
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"plain", "plain"},
        {"Ñandú ß €𝄞", "Ñandú ß €𝄞"},
        {"a\xff", "a\\xFF"},
        {"\xc3", "\\xC3"},                             // cut short
        {"\xc3(", "\\xC3("},                           // not followed by a continuation byte
        {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"tab\there\nline\x1b[31m\x7f", "tab\\x09here\\x0Aline\\x1B[31m\\x7F"},
        {"\xc2\x85", "\\xC2\\x85"},  // a control character beyond ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(safeText(c.bytes), c.shown);
        // A second pass changes nothing, so text that has already been made safe can go through
        // again inside a longer message. This holds because a backslash is left as it is; escaping
        // it would make the text grow with each pass.
        EXPECT_EQ(safeText(safeText(c.bytes)), safeText(c.bytes));
    }
    EXPECT_EQ(wideText("Ñandú €𝄞"), L"Ñandú €𝄞");
    // The wide form puts U+FFFD in place of a bad byte instead of spelling it as \xFF. The literal
    // is split because b is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(wideText("a\xff"
                       "b"),
              L"a\uFFFDb");
}

// What a refused description quotes of its text is shown safely: every error is UTF-8 and one
// line, whatever bytes the file holds.
TEST(PlatformDescription, ErrorsShowTheTextsBytesSafely) {
    // Two texts are split after an escape because the next letter, e or c, is a hex digit and
    // would be taken into it. The accented letter in the second case is valid UTF-8 and stays
    // readable, while the surrogate in the last one is spelled out byte by byte.
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"drive\xff 4000", "palabra desconocida: \"drive\\xFF\""},
        {"device sp\xc3\xa9"
         "ed=3",
         "campo de dispositivo desconocido: \"spéed\""},
        {"device major=\"1\t\x01\"", "\"1\\x09\\x01\" no vale como valor de major"},
        {"device cl\xed\xa0\x80"
         "ck",
         "\"cl\\xED\\xA0\\x80ck\" del dispositivo necesita un valor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        PlatformDescription p;
        int line = 0;
        std::string error;
        EXPECT_FALSE(parsePlatformDescription(c.text, p, line, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Since safeText leaves safe text alone, an unchanged message proves that no control
        // character, line break or invalid byte got into it, in the quoted part or around it.
        EXPECT_EQ(safeText(error), error);
    }
}

// Fixture for descriptions that arrive through the environment. Setting the variable has no effect
// on the platform by itself; each test then calls useEnvironmentPlatform and looks at the result
// through the runtime API.
class EnvironmentPlatform : public ::testing::Test {
  protected:
    // One file per test and process: ctest runs the tests of this fixture at the same time.
    std::string path = ::testing::TempDir() + "tesel-platform-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                       std::to_string(getpid()) + ".txt";
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before anything can read it. Binary mode keeps the line ends exactly as the test wrote them.
    void write(const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        tesel::test::ponerVariable("TESEL_GPU_PLATFORM", path);
    }
    // The variable and the platform belong to the whole process and would leak into the next test.
    // This also runs after a failed ASSERT. For a test that never wrote the file, remove just
    // fails and the result is ignored.
    void TearDown() override {
        tesel::test::quitarVariable("TESEL_GPU_PLATFORM");
        std::remove(path.c_str());
        usePlatform(cpuPlatform());
    }
};

// Follows a description from the file through the variable into the runtime's own queries. The
// second device has no name in the file and is reported with one made from its number.
TEST_F(EnvironmentPlatform, TheFileDescribesTheWholePlatform) {
    write("driver 4010\ndevice name=\"Simulated GPU\" multiprocessors=15\ndevice\n");
    ASSERT_TRUE(useEnvironmentPlatform());
    int driver = 0, count = 0;
    ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(driver, 4010);
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 2);  // the CPU device is not added
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_STREQ(p.name, "Simulated GPU");
    EXPECT_EQ(p.multiProcessorCount, 15);
    ASSERT_EQ(cudaGetDeviceProperties(&p, 1), cudaSuccess);
    EXPECT_STREQ(p.name, "Dispositivo 1");
}

TEST_F(EnvironmentPlatform, ABrokenFileIsReportedAndActsAsNoDriver) {
    write("driver 4000\ndevice\nbogus line\n");
    // Capturing has to start before the call that reports the error, and reading the captured text
    // ends it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(useEnvironmentPlatform());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(path + ":3: palabra desconocida: \"bogus\""), std::string::npos) << err;
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int driver = -1;
    ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(driver, 0);
}

#ifndef _WIN32  // Windows' names are UTF-16: every one is text
TEST_F(EnvironmentPlatform, AFileNameThatIsNoUtf8IsShownSafely) {
    // A lone FF byte is never valid in UTF-8. The file has a name of its own, which TearDown does
    // not know, so the test removes it itself, before the checks.
    const std::string name = path + "\xff";
    std::ofstream(name, std::ios::binary) << "bogus\n";
    tesel::test::ponerVariable("TESEL_GPU_PLATFORM", name);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(useEnvironmentPlatform());
    const std::string err = testing::internal::GetCapturedStderr();
    std::remove(name.c_str());
    // The whole output is compared, so a second message or a stray byte would fail as well. The
    // bad byte appears as four plain characters.
    EXPECT_EQ(err, std::string(host::programName()) + ": " + path +
                       "\\xFF:1: palabra desconocida: \"bogus\"\n");
}
#endif

// The directory does not exist, so opening fails with ENOENT. Comparing with strerror instead of a
// fixed text keeps the test independent of how the system words it.
TEST_F(EnvironmentPlatform, AnUnreadableFileIsReported) {
    tesel::test::ponerVariable("TESEL_GPU_PLATFORM", "/nonexistent/tesel/platform.txt");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(useEnvironmentPlatform());
    const std::string err = testing::internal::GetCapturedStderr();
    // The system's reason, as strerror says it.
    EXPECT_NE(err.find(std::string("/nonexistent/tesel/platform.txt: la descripción de la "
                                   "plataforma GPU no se puede abrir (") +
                       std::strerror(ENOENT) + ")"),
              std::string::npos)
        << err;
    int driver = -1;
    ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_EQ(driver, 0);
}

// Only a regular file of at most 1 MB is read: anything else is an error that names the file,
// at once (no endless read of /dev/zero, no pipe waited on), and the platform has no driver.
TEST_F(EnvironmentPlatform, OnlyARegularFileOfAtMostOneMegabyteIsRead) {
    // A directory of its own holds the odd files, next to the fixture's path, which this test does
    // not use.
    const std::string base = path + ".d";
    ASSERT_TRUE(std::filesystem::create_directory(base));
    const std::string fifo = base + "/fifo", folder = base + "/carpeta", big = base + "/big.txt",
                      limit = base + "/limit.txt";
#ifndef _WIN32
    // Nobody ever writes to this pipe. Opening one for reading normally blocks until a writer
    // comes, so a reader that opened it without looking at its type first would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
#endif
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // Comments fill the rest: exactly 1 MB is still read, one byte more is not.
    const std::string device = "driver 4000\ndevice name=\"Al l\u00edmite\"\n";
    // The length comes from the size of the real lines in bytes, so the sum is exactly
    // kMaxDescriptionBytes. The # in front and the newline at the end make the filling a single
    // comment line. The big file adds one more newline, which would be harmless as content: its
    // length alone gets it refused.
    std::string fill(kMaxDescriptionBytes - device.size(), 'x');
    fill.front() = '#';
    fill.back() = '\n';
    std::ofstream(limit, std::ios::binary) << device << fill;
    std::ofstream(big, std::ios::binary) << device << fill << "\n";

    struct Case {
        std::string file;
        const char* says;
    };
    // A special file, a folder and an oversized file each have a wording of their own, so a wrong
    // classification shows up as a wrong message.
    const std::vector<Case> cases = {
#ifdef _WIN32
        {"NUL", "no es un archivo normal (es una tubería, un dispositivo o un socket)"},
#else
        {"/dev/zero", "no es un archivo normal (es una tubería, un dispositivo o un socket)"},
        {fifo, "no es un archivo normal (es una tubería, un dispositivo o un socket)"},
#endif
        {folder, "es una carpeta, no un archivo"},
        {big, "ocupa más de 1 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The variable is set directly because write() would create a regular file at the
        // fixture's path.
        tesel::test::ponerVariable("TESEL_GPU_PLATFORM", c.file);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(useEnvironmentPlatform());
        const std::string err = testing::internal::GetCapturedStderr();
        // The program's name first, as in every message of the program.
        EXPECT_EQ(err, std::string(host::programName()) + ": " + c.file +
                           ": la descripción de la plataforma GPU " + c.says + "\n");
        int driver = -1;
        ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
        EXPECT_EQ(driver, 0);
    }

    // The file at the limit comes last, so it also shows that earlier refusals do not keep a good
    // description from being used.
    tesel::test::ponerVariable("TESEL_GPU_PLATFORM", limit);
    ASSERT_TRUE(useEnvironmentPlatform());
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    EXPECT_STREQ(p.name, "Al l\u00edmite");
    // rmdir works on empty directories, so the files go first, then the inner folder, then the one
    // that holds it.
    for (const std::string& f : {fifo, big, limit}) std::remove(f.c_str());
    ::rmdir(folder.c_str());
    ::rmdir(base.c_str());
}

TEST_F(EnvironmentPlatform, WithoutTheVariableTheCpuDeviceAloneIsReported) {
    tesel::test::quitarVariable("TESEL_GPU_PLATFORM");
    // As on a machine without a GPU driver, whatever this one has.
    const char* library = std::getenv("TESEL_CUDA_DRIVER_LIBRARY");
    // Copied because the pointer from getenv may no longer be valid once the variable is changed;
    // afterwards it is only compared with null.
    const std::string saved = library ? library : "";
    tesel::test::ponerVariable("TESEL_CUDA_DRIVER_LIBRARY", "none");
    const bool usable = useEnvironmentPlatform();
    // An unset variable is not the same as an empty one, so whichever state was found is put back.
    // This happens before the ASSERT, so a failure cannot leave the value none behind for later
    // tests.
    if (library)
        tesel::test::ponerVariable("TESEL_CUDA_DRIVER_LIBRARY", saved);
    else
        tesel::test::quitarVariable("TESEL_CUDA_DRIVER_LIBRARY");
    ASSERT_TRUE(usable);
    EXPECT_TRUE(deviceIsCpu(0));
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    cudaDeviceProp p{};
    ASSERT_EQ(cudaGetDeviceProperties(&p, 0), cudaSuccess);
    // rfind with position 0 can match at the very start and nowhere else, so the result is 0
    // exactly when the name begins with CPU.
    EXPECT_EQ(std::string(p.name).rfind("CPU", 0), 0u);
}

}  // namespace
