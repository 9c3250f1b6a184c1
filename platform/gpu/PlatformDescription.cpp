// The platform the runtime reports: the CPU device of this machine, or a description read from a
// file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"
#include "platform/gpu/SafeText.h"

namespace tesel::gpu {
namespace {

// Zero means no override. setCpuThreads() stores here and cpuThreads() reads it on each call; it
// is atomic so that the two may run on different threads.
std::atomic<int> gThreadsOverride{0};

// Reads in one go, without asking for a size first. A file that cannot be opened gives an empty
// string, which readKHz() then turns into "no value".
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(std::string s) {
    // isspace() is undefined for negative values, and a plain char may be negative for bytes
    // beyond ASCII, hence the unsigned char parameter.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    // base() of the reverse iterator points just past the last character that is not a space, so
    // only the tail goes. A string of blanks is already empty here and the call erases nothing.
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// The processor's model name, or empty.
std::string cpuModelName() {
    return trim(host::processorName());
}

// Takes a file that holds one positive integer and nothing else once trimmed. A missing or empty
// file, trailing text, zero or a negative number all give nullopt, so the caller can try its next
// source.
std::optional<long long> readKHz(const char* path) {
    std::string text = trim(readFile(path));
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v <= 0) return std::nullopt;
    return v;
}

// The nominal clock in kHz, where the system tells it.
int nominalClockKHz(const std::string& model) {
    // The sources go from best to worst: the base frequency, the figure in the model name, the
    // maximum frequency, and a fixed 1 GHz. Each is tried only when the ones before it gave
    // nothing.
    if (auto v = readKHz("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency"))
        return static_cast<int>(std::min<long long>(*v, std::numeric_limits<int>::max()));
    // Model names of many processors end in "@ 2.90GHz".
    if (auto at = model.rfind('@'); at != std::string::npos) {
        std::string rest = trim(model.substr(at + 1));
        double ghz = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ghz);
        // `end` points into `rest`, which is null-terminated, so the string built from it is
        // whatever follows the number. For "@ 2.90GHz" it is "GHz" and the result is 2.90 * 1e6 =
        // 2900000 kHz. The bound of 100 keeps the product well inside an int, and lround() absorbs
        // the binary error of the fraction.
        if (ec == std::errc() && ghz > 0 && ghz < 100 && std::string(end) == "GHz")
            return static_cast<int>(std::lround(ghz * 1e6));
    }
    // The maximum frequency is not the nominal one, so it serves only when neither the base
    // frequency nor the model name gave a clock.
    if (auto v = readKHz("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
        return static_cast<int>(std::min<long long>(*v, std::numeric_limits<int>::max()));
    return 1000000;
}

// --- description files -------------------------------------------------------------------

struct Token {
    std::string key;    // the word, or the part before '='
    std::string value;  // after '=', unquoted
    // Tells `name=` (a value, though empty) from the bare word `name`; the parsers treat the two
    // differently.
    bool hasValue = false;
};

// Splits one line into words; a value may be double-quoted (with \" and \\ inside). A `#` outside
// quotes starts a comment.
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        Token t;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '=' && line[i] != '#')
            t.key += line[i++];
        if (i < line.size() && line[i] == '=') {
            t.hasValue = true;
            ++i;
            if (i < line.size() && line[i] == '"') {
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    char c = line[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    // A backslash escapes only a quote or another backslash. Before any other
                    // character it stays in the value: "a\b" keeps its three characters, while
                    // "a\"b" gives a"b.
                    if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\'))
                        c = line[i++];
                    t.value += c;
                }
                // The caller passes one line at a time, so a quoted value cannot go on in the next
                // line: the end of the line without a closing quote is an error.
                if (!closed) {
                    error = "falta la comilla que cierra el valor de \"" + t.key + "\"";
                    return false;
                }
                // Without this check `name="A"major=2` would be read as two fields run together.
                if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                    line[i] != '#') {
                    error = "hay texto justo después del valor entre comillas de \"" + t.key + "\"";
                    return false;
                }
            } else {
                // An '=' does not end an unquoted value, so `a=b=c` gives key "a" and value "b=c".
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                       line[i] != '#')
                    t.value += line[i++];
            }
        }
        // Happens only when a token starts with '=', as in `name = x`, where the blank has already
        // ended the word `name`.
        if (t.key.empty()) {
            error = "un valor sin nombre";
            return false;
        }
        out.push_back(std::move(t));
    }
    return true;
}

// Accepts text only if all of it is a number that fits T and is at least `minimum`; "12x", "" and
// an overflowing number are refused. `out` changes only on success, so a refused field leaves the
// caller's default. T is deduced from both `out` and `minimum`, which must therefore have the same
// type: hence size_t{0} in some calls.
template <class T>
bool parseNumber(const std::string& text, T& out, T minimum, const std::string& what,
                 std::string& error) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < minimum) {
        error = "\"" + text + "\" no vale como " + what;
        return false;
    }
    out = v;
    return true;
}

// Fills `d` field by field from the words after `device`; fields not named keep the defaults of
// DeviceDescription. On failure `d` may be half filled, and the caller discards it.
bool parseDevice(const std::vector<Token>& words, DeviceDescription& d, std::string& error) {
    std::vector<std::string> seen;
    for (size_t i = 1; i < words.size(); ++i) {
        const Token& w = words[i];
        if (!w.hasValue) {
            error =
                "el campo \"" + w.key + "\" del dispositivo necesita un valor (" + w.key + "=...)";
            return false;
        }
        if (std::find(seen.begin(), seen.end(), w.key) != seen.end()) {
            error = "el campo \"" + w.key + "\" del dispositivo aparece dos veces";
            return false;
        }
        seen.push_back(w.key);
        const std::string what = "valor de " + w.key;
        bool ok = true;
        if (w.key == "name") {
            if (w.value.empty() || w.value.size() > 255) {
                error = "el nombre de un dispositivo tiene de 1 a 255 bytes";
                return false;
            }
            d.name = w.value;
        } else if (w.key == "major") {
            // The whole int range is allowed, negative numbers included, so a description can
            // report any capability. The other numeric fields have a lower bound.
            ok = parseNumber(w.value, d.major, std::numeric_limits<int>::min(), what, error);
        } else if (w.key == "minor") {
            ok = parseNumber(w.value, d.minor, std::numeric_limits<int>::min(), what, error);
        } else if (w.key == "multiprocessors") {
            ok = parseNumber(w.value, d.multiprocessors, 0, what, error);
        } else if (w.key == "clock") {
            ok = parseNumber(w.value, d.clockKHz, 0, what, error);
        } else if (w.key == "timeout") {
            ok = parseNumber(w.value, d.timeout, 0, what, error);
        } else if (w.key == "mode") {
            ok = parseNumber(w.value, d.computeMode, 0, what, error);
        } else if (w.key == "sharedmem") {
            ok = parseNumber(w.value, d.sharedMemPerBlock, size_t{0}, what, error);
        } else if (w.key == "threads") {
            ok = parseNumber(w.value, d.maxThreadsPerBlock, 1, what, error);
        } else if (w.key == "memory") {
            // The minimum is 1 because a 0 in this field means "as much as the host has"; leaving
            // `memory` out is the way to ask for that.
            ok = parseNumber(w.value, d.memory, size_t{1}, what, error);
        } else if (w.key == "gpu" || w.key == "cpu") {
            int v = 0;
            ok = parseNumber(w.value, v, 0, what, error);
            // parseNumber() has only a lower bound, so the upper one is checked here, and only if
            // parsing succeeded; otherwise its message would be replaced.
            if (ok && v > 1) {
                error = w.key + " vale 0 o 1";
                return false;
            }
            (w.key == "gpu" ? d.simulatesGpu : d.cpuDevice) = v == 1;
            // Checked after each of the two fields, so the clash is found in whichever order they
            // come, and `gpu=1 cpu=0` passes.
            if (d.simulatesGpu && d.cpuDevice) {
                error = "un dispositivo no es gpu=1 y cpu=1 a la vez";
                return false;
            }
        } else {
            error = "campo de dispositivo desconocido: \"" + w.key + "\"";
            return false;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool parsePlatformDescription(std::string_view text, PlatformDescription& out, int& errorLine,
                              std::string& error) {
    // Everything is gathered in `p` and moved to `out` only at the end, so a text with an error
    // leaves the caller's platform as it was.
    PlatformDescription p;
    p.driverVersion = 4000;
    struct DeviceFailure {
        int line;
        int device;
        bool score;
    };
    // Failures wait here with their line number until all devices are known, so a `fail` line may
    // come before the `device` line it refers to.
    std::vector<DeviceFailure> failures;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
    int lineNo = 0;
    size_t pos = 0;
    // `pos` may equal text.size(), which gives a last empty line after a final newline; it is
    // skipped like any blank one. The last line sets `pos` to size + 1, which ends the loop.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        ++lineNo;
        std::vector<Token> words;
        auto fail = [&](const std::string& why) {
            errorLine = lineNo;
            // The words of the text quoted in it may be any bytes.
            error = safeText(why);
            return false;
        };
        std::string why;
        if (!tokenize(line, words, why)) return fail(why);
        if (words.empty()) continue;
        const Token& first = words[0];
        // The first word is a keyword, never a field: `driver=4000` is refused here, before its
        // key is looked at.
        if (first.hasValue) return fail("una línea empieza por driver, device o fail");
        if (first.key == "driver") {
            if (words.size() != 2 || words[1].hasValue)
                return fail("driver lleva un número: driver 4000");
            // A later `driver` line replaces the number of an earlier one.
            if (!parseNumber(words[1].key, p.driverVersion, 0, "versión del driver", why))
                return fail(why);
        } else if (first.key == "device") {
            DeviceDescription d;
            if (!parseDevice(words, d, why)) return fail(why);
            p.devices.push_back(std::move(d));
        } else if (first.key == "fail") {
            const std::string what = words.size() > 1 ? words[1].key : "";
            if (words.size() == 2 && !words[1].hasValue && what == "device-count") {
                p.failDeviceCount = true;
            } else if (words.size() == 3 && !words[1].hasValue && !words[2].hasValue &&
                       (what == "device-properties" || what == "device-score")) {
                int n = 0;
                if (!parseNumber(words[2].key, n, 0, "número de dispositivo", why))
                    return fail(why);
                failures.push_back({lineNo, n, what == "device-score"});
            } else {
                return fail("fail lleva device-count, device-properties N o device-score N");
            }
        } else {
            return fail("palabra desconocida: \"" + first.key + "\"");
        }
    }
    for (const DeviceFailure& f : failures) {
        // Devices are numbered from 0 in the order of their lines. With two devices described, 1
        // is the last valid number and `fail device-score 2` is reported at its own line, not at
        // the end of the text.
        if (f.device >= static_cast<int>(p.devices.size())) {
            errorLine = f.line;
            error = "no se describe ningún dispositivo " + std::to_string(f.device);
            return false;
        }
        (f.score ? p.devices[f.device].failScore : p.devices[f.device].failProperties) = true;
    }
    out = std::move(p);
    return true;
}

namespace {

// Why a description file cannot be read: the system's reason, as strerror gives it in the
// user's language (whose bytes need not be UTF-8).
std::string motivoDelSistema(int error) {
    return safeText(host::systemErrorText(error));
}

}  // namespace

// Only a regular file of at most kMaxDescriptionBytes is read: /dev/zero would grow without end,
// a pipe would block forever, and a folder reads as an empty description.
bool loadPlatformDescriptionFile(const std::string& path, PlatformDescription& out,
                                 std::string& error) {
    // Built before the file is opened, so that this work does not come between the failed open and
    // the reading of errno.
    const std::string prefix = safeText(path) + ": la descripción de la plataforma GPU ";
    const int fd = host::openForReading(path);
    if (fd < 0 && errno == EISDIR) {  // Windows opens no folder
        error = prefix + "es una carpeta, no un archivo";
        return false;
    }
    if (fd < 0) {
        error = prefix + "no se puede abrir (" + motivoDelSistema(errno) + ")";
        return false;
    }
    struct stat st {};
    std::string text;
    std::string why;
    // Asks about the open descriptor rather than the path, so the file that is measured is the one
    // that is read. Every branch from here to the close only sets `why` instead of returning, so
    // that the descriptor is closed on all paths.
    if (::fstat(fd, &st) != 0) {
        why = "no se puede leer (" + motivoDelSistema(errno) + ")";
    } else if (S_ISDIR(st.st_mode)) {
        why = "es una carpeta, no un archivo";
    } else if (!S_ISREG(st.st_mode)) {
        why = "no es un archivo normal (es una tubería, un dispositivo o un socket)";
    } else if (st.st_size > static_cast<off_t>(kMaxDescriptionBytes)) {
        why = "ocupa más de 1 MB";
    } else {
        // One byte more than allowed tells a file that grew since it was measured.
        text.resize(kMaxDescriptionBytes + 1);
        size_t read = 0;
        // read() may return fewer bytes than asked for, so it is repeated until the end of the
        // file, an error or a full buffer. A call interrupted by a signal (EINTR) is simply tried
        // again.
        while (read < text.size()) {
            const ssize_t r = ::read(fd, text.data() + read, text.size() - read);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                why = "no se puede leer (" + motivoDelSistema(errno) + ")";
                break;
            }
            if (r == 0) break;
            read += static_cast<size_t>(r);
        }
        // Drops the unused part of the buffer; its zero bytes would otherwise reach the parser as
        // text.
        text.resize(read);
        if (why.empty() && read > kMaxDescriptionBytes) why = "ocupa más de 1 MB";
    }
    ::close(fd);
    if (!why.empty()) {
        error = prefix + why;
        return false;
    }
    int line = 0;
    // `why` is empty here and is reused for the parser's message, which is put after "path:line:
    // ".
    if (!parsePlatformDescription(text, out, line, why)) {
        error = safeText(path) + ":" + std::to_string(line) + ": " + why;
        return false;
    }
    return true;
}

// Describes this machine as one device whose multiprocessors are the worker threads. The thread
// count is read when this is called, so a later setCpuThreads() does not change a description
// already made.
PlatformDescription cpuPlatform() {
    PlatformDescription p;
    p.driverVersion = 4000;
    DeviceDescription d;
    const int threads = cpuThreads();
    const std::string model = cpuModelName();
    // With model "X" and 8 threads the name is "CPU X (8 hilos)"; with no model and one thread,
    // "CPU (1 hilo)".
    d.name = "CPU" + (model.empty() ? std::string() : " " + model) + " (" +
             std::to_string(threads) + (threads == 1 ? " hilo)" : " hilos)");
    // The same limit of 255 bytes that a described device's name has.
    if (d.name.size() > 255) d.name.resize(255);
    d.major = 1;
    d.minor = 0;
    d.multiprocessors = threads;
    d.clockKHz = nominalClockKHz(model);
    d.timeout = 0;
    d.computeMode = 0;
    d.sharedMemPerBlock = kCpuSharedMemPerBlock;
    d.maxThreadsPerBlock = 1024;
    d.memory = physicalMemoryBytes();
    d.cpuDevice = true;
    p.devices.push_back(d);
    return p;
}

size_t physicalMemoryBytes() {
    const uint64_t bytes = host::physicalMemory();
    // Where the host does not tell its memory, 4 GiB are assumed, so the device never reports 0.
    return bytes > 0 ? static_cast<size_t>(bytes) : size_t{1} << 32;
}

int processorsOfCpuMax(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return 0;
    const std::string_view quota = text.substr(0, space), period = text.substr(space + 1);
    long long q = 0, p = 0;
    // "max" is not a number, so an unlimited quota fails here and gives 0 like any malformed text.
    const auto [qEnd, qErr] = std::from_chars(quota.data(), quota.data() + quota.size(), q);
    const auto [pEnd, pErr] = std::from_chars(period.data(), period.data() + period.size(), p);
    if (qErr != std::errc() || qEnd != quota.data() + quota.size() || pErr != std::errc() ||
        pEnd != period.data() + period.size() || q <= 0 || p <= 0)
        return 0;
    // Rounds up: a quota of 150000 in a period of 100000 gives 249999 / 100000 = 2 processors, and
    // the smallest quota still gives 1.
    return static_cast<int>(std::min<long long>((q + p - 1) / p, std::numeric_limits<int>::max()));
}

int processorsOfControlGroup(const std::string& groupsFile, const std::string& root) {
    std::ifstream groups(groupsFile);
    std::string line, path;
    // The cgroup v2 entry is the one that starts with "0::"; lines of v1 hierarchies carry other
    // numbers and are passed over. If the file is missing, `path` stays empty and the result is 0.
    while (std::getline(groups, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty() || path.front() != '/') return 0;
    int least = 0;
    // Walks from the group up to the root. For "/a/b" it reads cpu.max in /a/b, /a and then `root`
    // itself. A level without the file or without a limit is skipped, and the smallest limit found
    // wins, since a group cannot exceed those above it.
    for (;;) {
        std::ifstream f(root + (path == "/" ? std::string() : path) + "/cpu.max");
        std::string text;
        if (f && std::getline(f, text))
            if (const int n = processorsOfCpuMax(text); n > 0 && (least == 0 || n < least))
                least = n;
        if (path == "/") break;
        // Cuts the last component but keeps at least the leading '/': "/a/b" becomes "/a", then
        // "/". That is the value that ends the loop.
        path.resize(std::max<size_t>(path.rfind('/'), 1));
    }
    return least;
}

int hardwareThreads() {
    // Read once, at the first call, and kept for the life of the process; the affinity below is
    // asked for on each call.
    static const int quota = processorsOfControlGroup("/proc/self/cgroup", "/sys/fs/cgroup");
    int n = host::allowedThreads();
    // hardware_concurrency() may return 0 when it cannot tell, hence the floor of 1.
    if (n <= 0) n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return quota > 0 ? std::min(n, quota) : n;
}

void setCpuThreads(int threads) {
    // Negative numbers become 0, which removes the override and brings back the configured count.
    gThreadsOverride.store(std::max(0, threads));
}

CpuThreadsSetting parseCpuThreads(std::string_view value) {
    CpuThreadsSetting s;
    int n = 0;
    // from_chars() takes neither leading blanks nor a '+', so " 4" and "+4" are refused, as are
    // "4x" and "0".
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size() && n > 0) {
        s.threads = n;
        return s;
    }
    // The value as it may stand in one line: control characters and every byte beyond ASCII as
    // \xNN, so a message never breaks and never holds what is not UTF-8.
    std::string shown;
    for (const char c : value) {
        // Through unsigned char the shifts below give indices from 0 to 15; a negative char would
        // index outside the table. Byte 0xC3 becomes the four characters \xC3.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 0xF];
        } else {
            shown += c;
        }
    }
    s.problem = "TESEL_CPU_THREADS=\"" + shown + "\" no es un número de hilos válido: " +
                (ec == std::errc::result_out_of_range && end == value.data() + value.size() &&
                         value.front() != '-'
                     ? "es demasiado grande"
                     : "ha de ser un entero positivo");
    return s;
}

std::string cpuThreadsSettingProblem() {
    const char* env = std::getenv("TESEL_CPU_THREADS");
    return env ? parseCpuThreads(env).problem : std::string();
}

int cpuThreads() {
    // The override is looked at before the stored value, so setCpuThreads() works even after the
    // first call.
    if (int n = gThreadsOverride.load(); n > 0) return n;
    // The environment and the hardware are consulted once, at the first call that finds no
    // override. An unusable TESEL_CPU_THREADS gives 0 threads and falls through to
    // hardwareThreads().
    static const int configured = [] {
        if (const char* env = std::getenv("TESEL_CPU_THREADS"))
            if (const int n = parseCpuThreads(env).threads; n > 0) return n;
        return hardwareThreads();
    }();
    return configured;
}

}  // namespace tesel::gpu
