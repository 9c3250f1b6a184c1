// Device discovery: the driver and device tests, the score and ranking of the devices that pass,
// and the diagnostic report that explains the outcome to the user.
#include <algorithm>
#include <cstdint>
#include <locale>
#include <stdexcept>
#include <vector>

#include "engine/ImagenCUDA.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/SafeText.h"

namespace {

constexpr int kRequiredRuntimeVersion = 4000;  // the runtime generation the program was built on

// A qualifying device and how well it suits the work; kept only while the ranking is made.
struct DeviceScore {
    float score;
    int device;
    bool cpu;  // the CPU device: its score is not comparable with a GPU's, so it comes last
};

// Higher score first; between equal scores the lower device number, so the order is total.
bool ranksBefore(const DeviceScore& a, const DeviceScore& b) {
    if (a.cpu != b.cpu) return b.cpu;
    if (a.score != b.score) return a.score > b.score;
    return a.device < b.device;
}

// multiProcessorCount × clockRate as the signed 32-bit product the ranking was designed around,
// wrapped the way that product wraps rather than left to overflow.
float deviceScore(const cudaDeviceProp& p) {
    const int64_t product = static_cast<int64_t>(p.multiProcessorCount) * p.clockRate;
    const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(product));
    float score = static_cast<float>(wrapped) / 1e7f;
    // A device with a kernel run-time limit drives a display: prefer an equal one without it.
    if (p.kernelExecTimeoutEnabled != 0) score -= 0.1f;
    return score;
}

[[noreturn]] void failInitialisation() {
    throw std::runtime_error("Error al inicializar CUDA");
}

// --- the driver's checks: each one's label, test and message ----------------------------------

struct DriverCheck {
    const wchar_t* label;
    const wchar_t* pass;
    bool (*fails)(int version);
    void (*failure)(std::wostream& r, int version);  // what follows the label when it fails
};

const DriverCheck kDriverChecks[] = {
    {L"Detección del driver de NVIDIA: ", L"\t\t\tPASS\r\n\r\n",
     [](int version) { return version == 0; },
     [](std::wostream& r, int) {
         r << L"\t\t\tFAIL:" << L"\n"
           << L"***¡Advertencia! El driver NVIDIA no está instalado o bien es demasiado antiguo, "
              L"ignorando las GPUs del sistema.\r\n\r\n";
     }},
    {L"Versión del runtime CUDA en el driver NVIDIA: ", L"\t\tPASS\r\n\r\n",
     [](int version) { return version < kRequiredRuntimeVersion; },
     [](std::wostream& r, int version) {
         r << L"\t\tFAIL:" << L"\n"
           << L"***¡Advertencia! El driver de NVIDIA instalado en este sistema soporta como "
              L"mucho\r\n"
           << L"la versión  " << version / 1000 << L"." << version % 1000 / 10
           << L" del CUDA Runtime (CUDART)\r\n"
           << L"Este sistema fue compilado sobre CUDA Runtime versión " << L"4" << L"." << L"0"
           << L"\r\n"
           << L"Ignorando las GPUs del sistema. Instale el driver NVIDIA 270.x o superior.\r\n\r\n";
     }},
};

// --- each device's checks ------------------------------------------------------------------------

// A check runs only on a device that passed the ones before it. A check without a label writes
// nothing when it passes; one without a test always passes (its line only informs).
struct DeviceCheck {
    const wchar_t* label;  // followed by the device number and "]:"
    const wchar_t* pass;
    bool (*fails)(int device, const cudaDeviceProp& p);
    void (*failure)(std::wostream& r, int device, const cudaDeviceProp& p);
};

const DeviceCheck kDeviceChecks[] = {
    // The values by which the runtime marks a CPU emulation device.
    {L"Ausencia de emulación por CPU -- Dispositivo [", L"\t\tPASS\r\n\r\n",
     [](int, const cudaDeviceProp& p) { return p.major == 9999 && p.minor == 9999; },
     [](std::wostream& r, int i, const cudaDeviceProp&) {
         r << L"\t\tFAIL" << L"Advertencia: la GPU con identificador " << i
           << L" no está disponible para cómputo "
           << L"porque es un dispositivo emulado mediante CPU\r\n\r\n";
     }},
    // In 64 bits: a capability field far out of range must not wrap into "below 1.0".
    {L"Capacidad computacional -- Dispositivo [", L"\t\tPASS\r\n\r\n",
     [](int, const cudaDeviceProp& p) { return int64_t{p.major} * 10 + p.minor < 10; },
     [](std::wostream& r, int i, const cudaDeviceProp& p) {
         r << L"\t\tFAIL: " << L"Advertencia: la GPU con identificador " << i
           << L" no está disponible para cómputo porque "
           << L"su capacidad computacional no es lo suficientemente alta: \r\n"
           << L"               Este programa necesita una GPU con una capacidad computacional "
              L"mínima de "
           << L"1" << L"." << L"0" << L" pero esta GPU es tan sólo de " << p.major << L"."
           << p.minor << L"\r\n\r\n";
     }},
    // The run-time limit is no reason to refuse a device; it only lowers its score.
    {L"Timeout -- Dispositivo [", L"\t\t\t\tPASS\r\n\r\n", nullptr, nullptr},
    {L"Ausencia de prohibición para cómputo -- Dispositivo [", L"\tPASS\r\n\r\n",
     [](int, const cudaDeviceProp& p) { return p.computeMode == cudaComputeModeProhibited; },
     [](std::wostream& r, int i, const cudaDeviceProp&) {
         r << L"\tFAIL" << L"Advertencia: la GPU con identifidor " << i
           << L" no está disponible porque "
           << L"se ha prohibido su funcionalidad de cómputo.\r\n\r\n";
     }},
    // A GPU older than the embedded device code would fail its first launch: not offered.
    {nullptr, nullptr,
     [](int i, const cudaDeviceProp&) { return !tesel::gpu::deviceRunsKernels(i); },
     [](std::wostream& r, int i, const cudaDeviceProp& p) {
         const tesel::gpu::ComputeCapability m = tesel::gpu::minimumComputeCapability();
         r << L"***¡Advertencia! La GPU con identificador " << i << L" no se ofrece: ";
         if (m.major == 0)
             r << L"este programa se compiló sin código para GPUs NVIDIA.\r\n\r\n";
         else
             r << L"el código de GPU de este programa necesita una capacidad computacional "
                  L"mínima de "
               << m.major << L"." << m.minor << L" y esta GPU es de " << p.major << L"." << p.minor
               << L".\r\n\r\n";
     }},
};

// Runs every check on device i and writes its lines; whether the device passed them all.
bool checkDevice(std::wostream& r, int i, const cudaDeviceProp& prop) {
    bool qualifies = true;
    for (const DeviceCheck& check : kDeviceChecks) {
        if (check.label) r << check.label << i << L"]:";
        const bool fails = qualifies && check.fails && check.fails(i, prop);
        if (fails) {
            qualifies = false;
            check.failure(r, i, prop);
        } else if (check.pass) {
            r << check.pass;
        }
    }
    return qualifies;
}

// Where the devices listed hold the program's own CPU device, the report says that it is this
// computer's processor, and that no GPU is there when it is the only one.
void noteCpuDevice(std::wostream& r, int count) {
    for (int i = 0; i < count; ++i) {
        if (!tesel::gpu::deviceIsCpu(i)) continue;
        r << L"***Aviso: el dispositivo [" << i << L"] es el procesador de este equipo"
          << (count == 1 ? L"; no hay ninguna GPU NVIDIA disponible." : L".") << L"\r\n\r\n";
        return;
    }
}

// A driver library that was named, or found, and could not be used: the report says which and
// why, since it is the reason its GPUs are missing. Nothing when none was refused.
void noteRefusedLibrary(std::wostream& r) {
    const tesel::gpu::DriverStatus status = tesel::gpu::driverStatus();
    if (status.refusal.empty()) return;
    r << L"***Aviso: no se ha podido usar la biblioteca del driver ("
      << tesel::gpu::wideText(tesel::gpu::safeText(status.library)) << L"): "
      << tesel::gpu::wideText(status.refusal) << L".\r\n\r\n";
}

}  // namespace

bool ImagenCUDA::detectDevices() {
    std::wostringstream& r = diagnosticReport;
    // Numbers in the report are plain decimal whatever the user's locale would group them into.
    r.imbue(std::locale::classic());

    r << L"Diagnóstico de CUDA\r\n";
    r << L"=======================================================\r\n\r\n";

    int driverVersion = 0;
    // Only the value counts: a query that writes nothing leaves 0, which reads as no driver.
    (void)cudaDriverGetVersion(&driverVersion);
    for (const DriverCheck& check : kDriverChecks) {
        r << check.label;
        if (check.fails(driverVersion)) {
            check.failure(r, driverVersion);
            return false;
        }
        r << check.pass;
    }

    int count = 0;
    // A negative count is no answer either: nothing could be sized from it.
    if (cudaGetDeviceCount(&count) != cudaSuccess || count < 0) {
        r << L"\n" << L"***¡Error! Error en la llamada cudaGetDeviceCount().\r\n\r\n";
        failInitialisation();
    }
    qualifyingDevices.assign(static_cast<size_t>(count), false);

    auto readProperties = [&](cudaDeviceProp& prop, int device) {
        prop = cudaDeviceProp{};
        if (cudaGetDeviceProperties(&prop, device) != cudaSuccess) {
            r << L"\n" << L"***¡Error! Error en la llamada cudaGetDeviceProperties().\r\n\r\n";
            failInitialisation();
        }
    };

    for (int i = 0; i < count; ++i) {
        cudaDeviceProp prop;
        readProperties(prop, i);
        qualifyingDevices[i] = checkDevice(r, i, prop);
    }
    noteCpuDevice(r, count);
    noteRefusedLibrary(r);

    std::vector<DeviceScore> ranking;
    std::vector<cudaDeviceProp> records(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
        if (!qualifyingDevices[j]) continue;
        readProperties(records[j], j);
        ranking.push_back({deviceScore(records[j]), j, tesel::gpu::deviceIsCpu(j)});
    }
    std::sort(ranking.begin(), ranking.end(), ranksBefore);

    for (const DeviceScore& entry : ranking) {
        deviceIds.push_back(entry.device);
        deviceProps.push_back(records[entry.device]);
    }

    if (deviceIds.empty()) {
        r << L"\n"
          << L"***¡Advertencia! No se ha encontrado ninguna GPU NVIDIA que cumpla los "
             L"requisitos.\r\n\r\n";
        return false;
    }
    return true;
}
