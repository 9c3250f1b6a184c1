// Device discovery: the driver and device tests, the score and ranking of the devices that pass,
// and the diagnostic report that explains the outcome to the user.
#include <algorithm>
#include <cstdint>
#include <locale>
#include <stdexcept>
#include <vector>

#include "engine/ImagenCUDA.h"

namespace {

constexpr int kRequiredRuntimeVersion = 4000;  // the runtime generation the program was built on

// A qualifying device and how well it suits the work; kept only while the ranking is made.
struct DeviceScore {
    float score;
    int device;
};

// Higher score first; between equal scores the lower device number, so the order is total.
bool ranksBefore(const DeviceScore& a, const DeviceScore& b) {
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

}  // namespace

bool ImagenCUDA::detectDevices() {
    std::wostringstream& r = diagnosticReport;
    // Numbers in the report are plain decimal whatever the user's locale would group them into.
    r.imbue(std::locale::classic());

    r << L"Diagnóstico de CUDA\r\n";
    r << L"=======================================================\r\n\r\n";

    r << L"Detección del driver de NVIDIA: ";
    int driverVersion = 0;
    // Only the value counts: a query that writes nothing leaves 0, which reads as no driver.
    (void)cudaDriverGetVersion(&driverVersion);
    if (driverVersion == 0) {
        r << L"\t\t\tFAIL:" << L"\n"
          << L"***¡Advertencia! El driver NVIDIA no está instalado o bien es demasiado antiguo, "
             L"ignorando las GPUs del sistema.\r\n\r\n";
        return false;
    }
    r << L"\t\t\tPASS\r\n\r\n";

    r << L"Versión del runtime CUDA en el driver NVIDIA: ";
    if (driverVersion < kRequiredRuntimeVersion) {
        r << L"\t\tFAIL:" << L"\n"
          << L"***¡Advertencia! El driver de NVIDIA instalado en este sistema soporta como "
             L"mucho\r\n"
          << L"la versión  " << driverVersion / 1000 << L"." << driverVersion % 1000 / 10
          << L" del CUDA Runtime (CUDART)\r\n"
          << L"Este sistema fue compilado sobre CUDA Runtime versión " << L"4" << L"." << L"0"
          << L"\r\n"
          << L"Ignorando las GPUs del sistema. Instale el driver NVIDIA 270.x o superior.\r\n\r\n";
        return false;
    }
    r << L"\t\tPASS\r\n\r\n";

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
        qualifyingDevices[i] = true;

        r << L"Ausencia de emulación por CPU -- Dispositivo [" << i << L"]:";
        if (prop.major == 9999 && prop.minor == 9999) {
            qualifyingDevices[i] = false;
            r << L"\t\tFAIL" << L"Advertencia: la GPU con identificador " << i
              << L" no está disponible para cómputo "
              << L"porque es un dispositivo emulado mediante CPU\r\n\r\n";
        } else {
            r << L"\t\tPASS\r\n\r\n";
        }

        r << L"Capacidad computacional -- Dispositivo [" << i << L"]:";
        // In 64 bits: a capability field far out of range must not wrap into "below 1.0".
        const int64_t capability = int64_t{prop.major} * 10 + prop.minor;
        if (qualifyingDevices[i] && capability < 10) {
            qualifyingDevices[i] = false;
            r << L"\t\tFAIL: " << L"Advertencia: la GPU con identificador " << i
              << L" no está disponible para cómputo porque "
              << L"su capacidad computacional no es lo suficientemente alta: \r\n"
              << L"               Este programa necesita una GPU con una capacidad computacional "
                 L"mínima de "
              << L"1" << L"." << L"0" << L" pero esta GPU es tan sólo de " << prop.major << L"."
              << prop.minor << L"\r\n\r\n";
        } else {
            r << L"\t\tPASS\r\n\r\n";
        }

        // The run-time limit is no reason to refuse a device; it only lowers its score.
        r << L"Timeout -- Dispositivo [" << i << L"]:" << L"\t\t\t\tPASS\r\n\r\n";

        r << L"Ausencia de prohibición para cómputo -- Dispositivo [" << i << L"]:";
        if (qualifyingDevices[i] && prop.computeMode == cudaComputeModeProhibited) {
            qualifyingDevices[i] = false;
            r << L"\tFAIL" << L"Advertencia: la GPU con identifidor " << i
              << L" no está disponible porque "
              << L"se ha prohibido su funcionalidad de cómputo.\r\n\r\n";
        } else {
            r << L"\tPASS\r\n\r\n";
        }
    }

    std::vector<DeviceScore> ranking;
    std::vector<cudaDeviceProp> records(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
        if (!qualifyingDevices[j]) continue;
        readProperties(records[j], j);
        ranking.push_back({deviceScore(records[j]), j});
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
