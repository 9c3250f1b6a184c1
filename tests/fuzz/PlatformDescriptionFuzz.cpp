// Fuzzes the GPU platform description parser. A refused text leaves the description given as it
// was and names a line the text has; an accepted one holds only values the parser allows, and
// written back out as a description it parses to the very same platform.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/gpu/Platform.h"

namespace {

using tesel::gpu::DeviceDescription;
using tesel::gpu::PlatformDescription;

// Aborting makes the fuzzer keep the input as a crash. Unlike assert, the check stays active in
// builds that define NDEBUG.
void comprobar(bool condicion, const char* que) {
    if (!condicion) {
        std::fprintf(stderr, "platform description fuzz: broken: %s\n", que);
        std::abort();
    }
}

// Both round-trip and refusal checks rest on this comparison, so a field added to the description
// has to be added here and in escribir, or a difference in it goes unnoticed.
bool iguales(const DeviceDescription& a, const DeviceDescription& b) {
    return a.name == b.name && a.major == b.major && a.minor == b.minor &&
           a.multiprocessors == b.multiprocessors && a.clockKHz == b.clockKHz &&
           a.timeout == b.timeout && a.computeMode == b.computeMode &&
           a.sharedMemPerBlock == b.sharedMemPerBlock &&
           a.maxThreadsPerBlock == b.maxThreadsPerBlock && a.memory == b.memory &&
           a.failProperties == b.failProperties && a.failScore == b.failScore &&
           a.simulatesGpu == b.simulatesGpu && a.cpuDevice == b.cpuDevice;
}

bool iguales(const PlatformDescription& a, const PlatformDescription& b) {
    if (a.driverVersion != b.driverVersion || a.failDeviceCount != b.failDeviceCount ||
        a.devices.size() != b.devices.size())
        return false;
    // The sizes were found equal above, so b.devices[i] is in range.
    for (size_t i = 0; i < a.devices.size(); ++i)
        if (!iguales(a.devices[i], b.devices[i])) return false;
    return true;
}

// The description as a text the parser reads back: every field, names quoted.
std::string escribir(const PlatformDescription& p) {
    std::string t = "driver " + std::to_string(p.driverVersion) + "\n";
    if (p.failDeviceCount) t += "fail device-count\n";
    for (const DeviceDescription& d : p.devices) {
        t += "device";
        // An empty name is left out, so the round trip also relies on a device without a name key
        // coming back with an empty one.
        if (!d.name.empty()) {
            t += " name=\"";
            for (char c : d.name) {
                // A quote or backslash gets a backslash in front, so a"b is written a\"b; other
                // bytes go out unchanged.
                if (c == '"' || c == '\\') t += '\\';
                t += c;
            }
            t += '"';
        }
        t += " major=" + std::to_string(d.major) + " minor=" + std::to_string(d.minor) +
             " multiprocessors=" + std::to_string(d.multiprocessors) +
             " clock=" + std::to_string(d.clockKHz) + " timeout=" + std::to_string(d.timeout) +
             " mode=" + std::to_string(d.computeMode) +
             " sharedmem=" + std::to_string(d.sharedMemPerBlock) +
             " threads=" + std::to_string(d.maxThreadsPerBlock) +
             " gpu=" + std::to_string(d.simulatesGpu ? 1 : 0) +
             " cpu=" + std::to_string(d.cpuDevice ? 1 : 0);
        // Zero memory is written as no key at all, and has to come back as 0.
        if (d.memory != 0) t += " memory=" + std::to_string(d.memory);
        t += "\n";
    }
    // The fail lines name devices by an index counted from 0, so they follow all device lines: a
    // failScore on the second device gives "fail device-score 1".
    for (size_t i = 0; i < p.devices.size(); ++i) {
        if (p.devices[i].failProperties) t += "fail device-properties " + std::to_string(i) + "\n";
        if (p.devices[i].failScore) t += "fail device-score " + std::to_string(i) + "\n";
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view texto(reinterpret_cast<const char*>(data), size);
    // Counting starts at 1, so an empty text has one line, "a\nb" has two, and a final newline
    // opens one more.
    size_t lineas = 1;
    for (char c : texto) lineas += c == '\n';

    // A recognisable starting state, so that a refusal which clears or half fills p shows up in
    // the comparison with previa.
    PlatformDescription previa;
    previa.driverVersion = 1234;
    previa.devices.resize(2);
    PlatformDescription p = previa;
    // -1 lies outside the accepted range, so a refusal that never sets the line is caught.
    int linea = -1;
    std::string error;
    if (!tesel::gpu::parsePlatformDescription(texto, p, linea, error)) {
        comprobar(!error.empty(), "a reason for a refusal");
        // The test for at least 1 comes first, so a negative line is never cast to a huge size_t.
        comprobar(linea >= 1 && static_cast<size_t>(linea) <= lineas, "the line of a refusal");
        comprobar(iguales(p, previa), "a refusal leaving the description as it was");
        return 0;
    }
    comprobar(p.driverVersion >= 0, "the driver version");
    for (const DeviceDescription& d : p.devices) {
        comprobar(d.name.size() <= 255, "a name of at most 255 bytes");
        // Zero is allowed for these numbers except the threads per block, which must be at least
        // 1.
        comprobar(d.multiprocessors >= 0 && d.clockKHz >= 0 && d.timeout >= 0 &&
                      d.computeMode >= 0 && d.maxThreadsPerBlock >= 1,
                  "the device's numbers");
        comprobar(!(d.simulatesGpu && d.cpuDevice), "a device not both GPU and CPU");
    }

    const std::string deNuevo = escribir(p);
    // q starts from a default description, not from previa, so whatever escribir leaves out must
    // match the defaults.
    PlatformDescription q;
    int lineaQ = 0;
    std::string errorQ;
    comprobar(tesel::gpu::parsePlatformDescription(deNuevo, q, lineaQ, errorQ),
              "the description written back parsing");
    comprobar(iguales(p, q), "the description written back parsing to the same platform");
    return 0;
}
