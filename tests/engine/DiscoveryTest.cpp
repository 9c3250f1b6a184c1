// Device discovery on simulated platforms: the whole report text, character for character, the
// device lists, the ranking, and the engine that construction leaves behind.
#include <gtest/gtest.h>

#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ImagenCUDA.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/Platform.h"

using namespace tesel::gpu;

// The expected texts below hold accented letters and '¡' as written in this file; make sure the
// compiler reads them as the code points they are.
static_assert(L"ó"[0] == 0xF3 && L"¡"[0] == 0xA1 && sizeof(L"ó") == 2 * sizeof(wchar_t));

namespace {

// --- the pieces of the report ----------------------------------------------------------------

const std::wstring kHead =
    L"Diagnóstico de CUDA\r\n"
    L"=======================================================\r\n\r\n";
const std::wstring kDriverPass = L"Detección del driver de NVIDIA: \t\t\tPASS\r\n\r\n";
const std::wstring kVersionPass = L"Versión del runtime CUDA en el driver NVIDIA: \t\tPASS\r\n\r\n";
// This warning closes the report when the device loop ends with nothing to offer. The mix of bare
// \n and \r\n is part of the comparison, so both must stay as the engine writes them.
const std::wstring kNoDevice =
    L"\n***¡Advertencia! No se ha encontrado ninguna GPU NVIDIA que cumpla los "
    L"requisitos.\r\n\r\n";
const std::wstring kCountError = L"\n***¡Error! Error en la llamada cudaGetDeviceCount().\r\n\r\n";
const std::wstring kPropertiesError =
    L"\n***¡Error! Error en la llamada cudaGetDeviceProperties().\r\n\r\n";

std::wstring n(int i) {
    return std::to_wstring(i);
}

// The failing form changes this one line; the three lines that follow for the same device are
// still expected in the report.
std::wstring emulation(int i, bool pass) {
    return L"Ausencia de emulación por CPU -- Dispositivo [" + n(i) + L"]:" +
           (pass ? L"\t\tPASS\r\n\r\n"
                 : L"\t\tFAILAdvertencia: la GPU con identificador " + n(i) +
                       L" no está disponible para cómputo porque es un dispositivo emulado "
                       L"mediante CPU\r\n\r\n");
}

std::wstring capabilityPass(int i) {
    return L"Capacidad computacional -- Dispositivo [" + n(i) + L"]:\t\tPASS\r\n\r\n";
}

// The capability is passed as finished text, such as 0.9, so the expectation does not depend on
// how the engine formats major and minor.
std::wstring capabilityFail(int i, const std::wstring& capability) {
    return L"Capacidad computacional -- Dispositivo [" + n(i) +
           L"]:\t\tFAIL: Advertencia: la GPU con identificador " + n(i) +
           L" no está disponible para cómputo porque su capacidad computacional no es lo "
           L"suficientemente alta: \r\n"
           L"               Este programa necesita una GPU con una capacidad computacional mínima "
           L"de 1.0 pero esta GPU es tan sólo de " +
           capability + L"\r\n\r\n";
}

// There is no failing form: a device with a kernel time limit is expected to print PASS as well,
// and the limit shows up in its ranking instead.
std::wstring timeoutLine(int i) {
    return L"Timeout -- Dispositivo [" + n(i) + L"]:\t\t\t\tPASS\r\n\r\n";
}

std::wstring prohibition(int i, bool pass) {
    return L"Ausencia de prohibición para cómputo -- Dispositivo [" + n(i) + L"]:" +
           (pass ? L"\tPASS\r\n\r\n"
                 : L"\tFAILAdvertencia: la GPU con identifidor " + n(i) +
                       L" no está disponible porque se ha prohibido su funcionalidad de "
                       L"cómputo.\r\n\r\n");
}

// The four lines of a device that passes every test.
std::wstring devicePasses(int i) {
    // The order of the four pieces is the order of the lines in the report. A device that fails
    // one test still gets all four, so the cases below swap single pieces and keep this sequence.
    return emulation(i, true) + capabilityPass(i) + timeoutLine(i) + prohibition(i, true);
}

// The line of a GPU (of the capability 2.1 that device() describes) that the embedded device code
// cannot serve; its wording depends on whether this build carries device code at all.
std::wstring tooOldForDeviceCode(int i) {
    // The minimum is asked of the build under test instead of being written down here, so the
    // expected line stays right when the embedded device code changes.
    const ComputeCapability m = minimumComputeCapability();
    std::wstring line = L"***¡Advertencia! La GPU con identificador " + n(i) + L" no se ofrece: ";
    // Major 0 stands for a build without device code; there is then no minimum to print and the
    // shorter wording applies.
    if (m.major == 0)
        return line + L"este programa se compiló sin código para GPUs NVIDIA.\r\n\r\n";
    return line +
           L"el código de GPU de este programa necesita una capacidad computacional mínima de " +
           n(m.major) + L"." + n(m.minor) + L" y esta GPU es de 2.1.\r\n\r\n";
}

// The version is given as text so that each case states its own conversion: driver 3999 must read
// 3.99, 3020 must read 3.2 and 1 must read 0.0. The report ends here, with no device lines,
// because an old driver stops discovery before the devices are looked at.
std::wstring oldDriver(const std::wstring& version) {
    return kHead + kDriverPass +
           L"Versión del runtime CUDA en el driver NVIDIA: \t\tFAIL:\n"
           L"***¡Advertencia! El driver de NVIDIA instalado en este sistema soporta como mucho\r\n"
           L"la versión  " +
           version +
           L" del CUDA Runtime (CUDART)\r\n"
           L"Este sistema fue compilado sobre CUDA Runtime versión 4.0\r\n"
           L"Ignorando las GPUs del sistema. Instale el driver NVIDIA 270.x o superior.\r\n\r\n";
}

// --- platforms -----------------------------------------------------------------------------

DeviceDescription device(int multiprocessors = 8, int clockKHz = 1000000) {
    DeviceDescription d;
    // Capability 2.1 lies above the 1.0 that the report demands, and tooOldForDeviceCode() has the
    // same 2.1 in its text, so the two must change together.
    d.major = 2;
    d.minor = 1;
    // Multiprocessors times clock gives the ranking score, on the scale where 30 × 1,296,000 is
    // 3.888. The defaults, 8 × 1,000,000, score 0.8, and device(10) scores 1.0.
    d.multiprocessors = multiprocessors;
    // The product is taken in 32 bits: 4 × 1,000,000,000 is 4,000,000,000, which wraps to
    // -294,967,296 and so ranks below the 1,000,000 of device(1).
    d.clockKHz = clockKHz;
    return d;
}

// The default driver 4000 is the lowest that the cases show passing; 3999 is already refused.
PlatformDescription platform(std::vector<DeviceDescription> devices, int driver = 4000) {
    PlatformDescription p;
    p.driverVersion = driver;
    p.devices = std::move(devices);
    return p;
}

// The description is taken by value, so the change stays in the returned copy. A plain function
// pointer is enough because the lambdas passed in capture nothing.
DeviceDescription with(DeviceDescription d, void (*change)(DeviceDescription&)) {
    change(d);
    return d;
}

// One simulated platform with everything the engine must show after construction on it. The text
// in what labels a failure, since all rows run inside a single test.
struct DiscoveryCase {
    const char* what;
    PlatformDescription platform;
    std::wstring report;
    bool ready;
    // Device numbers from best to worst, not in ascending order; the first one must also become
    // the selected device.
    std::vector<int> deviceIds;
};

std::vector<DiscoveryCase> discoveryCases() {
    // 9999.9999 passes the capability test, so the emulation line is the one that fails. Compute
    // mode 2 is set too, yet the prohibition line must still say PASS.
    auto emulated = [](DeviceDescription& d) {
        d.major = 9999;
        d.minor = 9999;
        d.computeMode = 2;  // not tested any more: the device failed already
    };
    // Version 0.9 falls just under the 1.0 minimum. As with the emulated device, the forbidden
    // compute mode must leave no trace once the capability has failed.
    auto belowOne = [](DeviceDescription& d) {
        d.major = 0;
        d.minor = 9;
        d.computeMode = 2;
    };
    auto prohibited = [](DeviceDescription& d) { d.computeMode = 2; };
    auto timeLimited = [](DeviceDescription& d) { d.timeout = 1; };
    // This failure strikes while the devices are being tested: the lines of earlier devices are
    // already in the report, and the failing one adds none of its own.
    auto failsProperties = [](DeviceDescription& d) { d.failProperties = true; };
    // This failure strikes later, at the ranking. The report then holds the lines of all devices,
    // also those after the failing one, before the error line.
    auto failsScore = [](DeviceDescription& d) { d.failScore = true; };

    // Driver version 0 must end discovery at the first line. The second device would fail its
    // property query, so going on to the devices would add an error to the report.
    PlatformDescription noDriver = platform({device(), with(device(), failsProperties)}, 0);
    noDriver.failDeviceCount = true;  // would show if the count were asked for
    PlatformDescription failedCount = platform({device()});
    failedCount.failDeviceCount = true;

    // The report lists devices by number while the last column lists them by rank, so the two
    // orders may differ. With device(4), device(10), device(10) the lines run 0, 1, 2, but the
    // ranking is 1, 2, 0: the tie at 1.0 goes to the lower number and 0.4 comes last. Rows with a
    // failed query expect an empty list even when some devices had passed before it.
    std::vector<DiscoveryCase> cases = {
        {"no driver: nothing is queried",
         noDriver,
         kHead +
             L"Detección del driver de NVIDIA: \t\t\tFAIL:\n"
             L"***¡Advertencia! El driver NVIDIA no está instalado o bien es demasiado antiguo, "
             L"ignorando las GPUs del sistema.\r\n\r\n",
         false,
         {}},
        {"driver 3999", platform({device()}, 3999), oldDriver(L"3.99"), false, {}},
        {"driver 3020", platform({device()}, 3020), oldDriver(L"3.2"), false, {}},
        {"driver 1", platform({device()}, 1), oldDriver(L"0.0"), false, {}},
        // One good device on a 4.0 driver, written out whole.
        {"one suitable device",
         platform({device()}),
         L"Diagnóstico de CUDA\r\n"
         L"=======================================================\r\n\r\n"
         L"Detección del driver de NVIDIA: \t\t\tPASS\r\n\r\n"
         L"Versión del runtime CUDA en el driver NVIDIA: \t\tPASS\r\n\r\n"
         L"Ausencia de emulación por CPU -- Dispositivo [0]:\t\tPASS\r\n\r\n"
         L"Capacidad computacional -- Dispositivo [0]:\t\tPASS\r\n\r\n"
         L"Timeout -- Dispositivo [0]:\t\t\t\tPASS\r\n\r\n"
         L"Ausencia de prohibición para cómputo -- Dispositivo [0]:\tPASS\r\n\r\n",
         true,
         {0}},
        {"a newer driver passes too",
         platform({device()}, 11020),
         kHead + kDriverPass + kVersionPass + devicePasses(0),
         true,
         {0}},
        {"no devices", platform({}), kHead + kDriverPass + kVersionPass + kNoDevice, false, {}},
        {"emulation device",
         platform({with(device(), emulated)}),
         kHead + kDriverPass + kVersionPass + emulation(0, false) + capabilityPass(0) +
             timeoutLine(0) + prohibition(0, true) + kNoDevice,
         false,
         {}},
        {"capability 0.9",
         platform({with(device(), belowOne)}),
         kHead + kDriverPass + kVersionPass + emulation(0, true) + capabilityFail(0, L"0.9") +
             timeoutLine(0) + prohibition(0, true) + kNoDevice,
         false,
         {}},
        {"compute mode 2",
         platform({with(device(), prohibited)}),
         kHead + kDriverPass + kVersionPass + emulation(0, true) + capabilityPass(0) +
             timeoutLine(0) + prohibition(0, false) + kNoDevice,
         false,
         {}},
        {"compute modes 0, 1 and 3 qualify",
         platform({with(device(), [](DeviceDescription& d) { d.computeMode = 0; }),
                   with(device(), [](DeviceDescription& d) { d.computeMode = 1; }),
                   with(device(), [](DeviceDescription& d) { d.computeMode = 3; })}),
         kHead + kDriverPass + kVersionPass + devicePasses(0) + devicePasses(1) + devicePasses(2),
         true,
         {0, 1, 2}},
        {"a kernel time limit still passes its Timeout line",
         platform({with(device(), timeLimited)}),
         kHead + kDriverPass + kVersionPass + devicePasses(0),
         true,
         {0}},
        {"equal scores: the lower number first",
         platform({device(4), device(10), device(10)}),
         kHead + kDriverPass + kVersionPass + devicePasses(0) + devicePasses(1) + devicePasses(2),
         true,
         {1, 2, 0}},
        {"only device 1 of 2 qualifies",
         platform({with(device(), emulated), device()}),
         kHead + kDriverPass + kVersionPass + emulation(0, false) + capabilityPass(0) +
             timeoutLine(0) + prohibition(0, true) + devicePasses(1),
         true,
         {1}},
        // 30 × 1,296,000 kHz scores 3.888, 3.788 with a time limit; 3.8 and 3.7 fall around it.
        {"ranking with a kernel time limit",
         platform(
             {with(device(30, 1296000), timeLimited), device(30, 1296000), device(38), device(37)}),
         kHead + kDriverPass + kVersionPass + devicePasses(0) + devicePasses(1) + devicePasses(2) +
             devicePasses(3),
         true,
         {1, 2, 0, 3}},
        // 4 × 1,000,000,000 wraps to a negative 32-bit product, so that device ranks last.
        {"a score product that wraps",
         platform({device(4, 1000000000), device(1)}),
         kHead + kDriverPass + kVersionPass + devicePasses(0) + devicePasses(1),
         true,
         {1, 0}},
        // The CPU device ranks after every GPU, however high its own score.
        {"the CPU device comes after the GPUs",
         platform({with(device(64, 3000000), [](DeviceDescription& d) { d.cpuDevice = true; }),
                   device(2), device(3)}),
         kHead + kDriverPass + kVersionPass + devicePasses(0) + devicePasses(1) + devicePasses(2),
         true,
         {2, 1, 0}},
        // A GPU the embedded device code cannot serve (capability 2.1 here) would fail its first
        // launch: one line says so and it is left out.
        {"a GPU too old for the device code",
         platform({with(device(), [](DeviceDescription& d) { d.simulatesGpu = true; }), device()}),
         kHead + kDriverPass + kVersionPass + devicePasses(0) + tooOldForDeviceCode(0) +
             devicePasses(1),
         true,
         {1}},
        {"failed device count",
         failedCount,
         kHead + kDriverPass + kVersionPass + kCountError,
         false,
         {}},
        {"failed property query of device 1",
         platform({device(), with(device(), failsProperties)}),
         kHead + kDriverPass + kVersionPass + devicePasses(0) + kPropertiesError,
         false,
         {}},
        {"failed score query of device 0",
         platform({with(device(), failsScore), device()}),
         kHead + kDriverPass + kVersionPass + devicePasses(0) + devicePasses(1) + kPropertiesError,
         false,
         {}},
    };
    return cases;
}

// The simulated platform is global state that outlives a test. Each test here installs its own,
// which must happen before the engine is constructed, because construction runs the discovery.
class Discovery : public ::testing::Test {
  protected:
    // Puts the CPU platform back so that tests run later in the same process do not inherit a
    // simulated one.
    void TearDown() override { usePlatform(cpuPlatform()); }
};

// Every row installs its platform and builds a new engine on it, then compares the report, the
// lists, the runtime's current device and the untouched planes.
TEST_F(Discovery, ReportListsAndReadinessForEveryCase) {
    for (const DiscoveryCase& c : discoveryCases()) {
        SCOPED_TRACE(c.what);
        usePlatform(c.platform);
        ImagenCUDA engine;  // a failed query must not escape the constructor
        EXPECT_EQ(engine.diagnosticReport.str(), c.report);
        EXPECT_EQ(engine.cudaReady, c.ready);
        EXPECT_EQ(engine.deviceIds, c.deviceIds);
        // The loop below indexes both lists with the same k, so unequal sizes must stop the test
        // here.
        ASSERT_EQ(engine.deviceProps.size(), engine.deviceIds.size());
        // The simulated names carry the device number, which shows that the properties were
        // reordered along with the numbers by the ranking.
        for (size_t k = 0; k < engine.deviceIds.size(); ++k)
            EXPECT_EQ(std::string(engine.deviceProps[k].name),
                      "Dispositivo " + std::to_string(engine.deviceIds[k]));
        // Ready: the ranked list went to the runtime, whose current device is the best one.
        const int best = c.ready ? c.deviceIds.front() : 0;
        // Without a usable device the selection stays at 0, which is also what the runtime reports
        // as current.
        EXPECT_EQ(engine.selectedDevice, best);
        // Starting from -1, which is no device number, shows whether the call really wrote its
        // answer.
        int current = -1;
        ASSERT_EQ(cudaGetDevice(&current), cudaSuccess);
        EXPECT_EQ(current, best);
        // Nothing discovery met, a failed query included, is left for a later check to report.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        // Discovery reserves no device memory; planes come with the first upload.
        EXPECT_EQ(engine.soaRGBDevice.R, nullptr);
        EXPECT_EQ(engine.devicePitch, 0u);
    }
}

// Device 2 has major 2 and must still fail: with minor -11 its capability comes to 20 - 11 = 9
// tenths, below the 1.0 minimum. Looking at major alone would let it through.
TEST_F(Discovery, FlagsRecordWhichDevicesPassed) {
    usePlatform(platform({with(device(), [](DeviceDescription& d) { d.computeMode = 2; }), device(),
                          with(device(), [](DeviceDescription& d) { d.minor = -11; })}));
    ImagenCUDA engine;
    // The flags are indexed by device number and keep an entry for each device, whereas deviceIds
    // holds just the ones that passed.
    EXPECT_EQ(engine.qualifyingDevices, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(engine.deviceIds, std::vector<int>{1});
}

// The constructor absorbs a failed query, so the exception can be seen only by calling
// detectDevices() directly on an engine that already exists.
TEST_F(Discovery, AFailedQueryThrowsTheInitialisationError) {
    PlatformDescription p = platform({device()});
    p.failDeviceCount = true;
    usePlatform(p);
    ImagenCUDA engine;
    try {
        engine.detectDevices();
        // Reached when nothing was thrown; without it the test would pass silently.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error al inicializar CUDA");
    }
    // Reading the last error also resets it, so the failed count is not left pending for the next
    // test.
    cudaGetLastError();
}

// Groups every digit, so a number written through the user's locale would read "9,9".
struct EveryDigitGrouped : std::numpunct<wchar_t> {
    // The string holds group sizes as character values, so \1 means groups of one digit: 99
    // becomes 9,9 and 10 becomes 1,0.
    std::string do_grouping() const override { return "\1"; }
    wchar_t do_thousands_sep() const override { return L','; }
};

TEST_F(Discovery, NumbersIgnoreTheGlobalLocale) {
    // The call returns the locale it replaces, kept for restoring below. The new locale takes
    // ownership of the facet, so there is no delete to write.
    const std::locale before =
        std::locale::global(std::locale(std::locale::classic(), new EveryDigitGrouped));
    // 3.99 has a two-digit part, which the grouping would split; a version made of single digits
    // would not reveal the mistake.
    usePlatform(platform({device()}, 3999));
    ImagenCUDA oldDriverEngine;
    // Eleven devices are needed because number 10 is the first with two digits. The engines must
    // be built while the grouping locale is in force.
    usePlatform(platform(std::vector<DeviceDescription>(11, device())));
    ImagenCUDA elevenDevices;
    // Both reports are complete by now, so the usual locale can return before the expected texts
    // are assembled.
    std::locale::global(before);
    EXPECT_EQ(oldDriverEngine.diagnosticReport.str(), oldDriver(L"3.99"));
    std::wstring expected = kHead + kDriverPass + kVersionPass;
    for (int i = 0; i < 11; ++i) expected += devicePasses(i);
    EXPECT_EQ(elevenDevices.diagnosticReport.str(), expected);
}

}  // namespace

namespace {

// The engine's selectedDevice and the runtime's current device must agree after a change that
// works and after one that is refused.
TEST_F(Discovery, SelectingADeviceTheRuntimeRefusesChangesNothing) {
    usePlatform(platform({device(), device()}));
    ImagenCUDA engine;
    ASSERT_TRUE(engine.cudaReady);
    // The two devices score the same, so device 0 was chosen at construction and moving to 1 is a
    // real change.
    ASSERT_TRUE(engine.seleccionarDispositivo(1));
    EXPECT_EQ(engine.selectedDevice, 1);
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, 1);

    std::wstring motivo;
    // With devices 0 and 1 present, 2 is the first number out of range. The reason handed back is
    // the runtime's own error text.
    EXPECT_FALSE(engine.seleccionarDispositivo(2, &motivo));
    EXPECT_EQ(motivo, L"invalid device number");
    EXPECT_EQ(engine.selectedDevice, 1);
    // Asked again because a refused call must leave the runtime's current device alone, not just
    // the engine's record of it.
    cudaGetDevice(&current);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the refusal is answered, not left behind";
}

}  // namespace
