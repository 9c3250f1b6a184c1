#include "document/EscrituraArchivo.h"

#include "document/Descriptor.h"
#include "document/HiddenNames.h"
#include "document/Utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace tesel {
namespace {

std::atomic<bool> gForzarConNombre{false};

// 0, or the error number of the write that failed.
int escribirTodo(int fd, const unsigned char* datos, size_t n) {
    while (n > 0) {
        const size_t trozo = std::min<size_t>(n, size_t{1} << 30);
        const ssize_t r = ::write(fd, datos, trozo);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return EIO;
        datos += r;
        n -= static_cast<size_t>(r);
    }
    return 0;
}

int escribirTrozos(int fd, std::span<const Trozo> trozos) {
    size_t total = 0;
    for (const Trozo& t : trozos) total += t.n;
    // The blocks are allocated before the bytes come: a full disk fails here, before anything
    // is written, and ext4 then has no delayed allocation to force out when the file is renamed
    // over an older one (which otherwise makes that rename wait for the new file's blocks).
    // Where the file system cannot (EOPNOTSUPP) the bytes are simply written.
    if (total > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(total)) != 0 && errno == ENOSPC)
        return ENOSPC;
    for (const Trozo& t : trozos)
        if (const int e = escribirTodo(fd, t.datos, t.n)) return e;
    return 0;
}

// The file a write replaces: `ruta` with every link followed to the name it points at, which
// may not exist yet (a dangling link makes that file).
struct Destino {
    std::string ruta;
    std::string carpeta;  // never empty: "." for a bare name
    std::string nombre;
    bool existe = false;
    struct stat st {};
};

int resolverDestino(const std::string& ruta, Destino& d) {
    if (ruta.empty()) return ENOENT;
    std::string actual = ruta;
    for (int saltos = 0;; ++saltos) {
        struct stat st {};
        if (::lstat(actual.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            d.existe = false;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            d.existe = true;
            d.st = st;
            break;
        }
        if (saltos == 40) return ELOOP;  // the system's own bound on links in a row
        std::vector<char> texto(PATH_MAX);
        const ssize_t n = ::readlink(actual.c_str(), texto.data(), texto.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= texto.size()) return ENAMETOOLONG;
        std::string destino(texto.data(), static_cast<size_t>(n));
        if (destino.empty()) return ENOENT;
        if (destino[0] != '/') {
            const size_t barra = actual.rfind('/');
            if (barra != std::string::npos) destino = actual.substr(0, barra + 1) + destino;
        }
        actual = std::move(destino);
    }
    if (d.existe && S_ISDIR(d.st.st_mode)) return EISDIR;
    if (d.existe && !S_ISREG(d.st.st_mode)) return kDestinoNoRegular;
    const size_t barra = actual.rfind('/');
    d.ruta = actual;
    d.carpeta = barra == std::string::npos ? "." : barra == 0 ? "/" : actual.substr(0, barra);
    d.nombre = barra == std::string::npos ? actual : actual.substr(barra + 1);
    // "dir/" or "dir/." name a folder, never a file to make; one that is not there is missing
    // (a folder that is there was told above).
    if (d.nombre.empty() || d.nombre == "." || d.nombre == "..") return d.existe ? EISDIR : ENOENT;
    return 0;
}

// The first line of a small file of /proc, or empty.
std::string firstLineOf(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[128];
    ssize_t n;
    do n = ::read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {};
    std::string line(text, static_cast<size_t>(n));
    return line.substr(0, line.find('\n'));
}

// Only what may stand in a file name and cannot be taken for the separators around it.
std::string nameSafe(std::string_view text) {
    std::string safe;
    for (const char c : text.substr(0, 64)) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return safe;
}

std::string findHostTag() {
    // The boot id tells this machine from every other one sharing the folder, and this boot from
    // the ones before; the host name where there is none.
    std::string tag = nameSafe(firstLineOf("/proc/sys/kernel/random/boot_id"));
    if (tag.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) tag = nameSafe(host);
        if (tag.empty()) tag = "host";
    }
    // Containers on one machine share its boot id but not their process numbers: a number dead
    // here may be alive in another one.
    char link[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n > 0) {
        std::string digits;
        for (ssize_t i = 0; i < n; ++i)
            if (link[i] >= '0' && link[i] <= '9') digits += link[i];
        if (!digits.empty()) tag += "-" + digits;
    }
    return tag;
}

// A hidden name beside the destination, unique to this process and call: the destination's name
// (cut short where the whole would be too long a name), this machine, this process and a count.
std::string nombreTemporal(const Destino& d) {
    static std::atomic<unsigned> contador{0};
    const std::string cola = "." + hiddenNameHostTag() + "." + std::to_string(::getpid()) + "-" +
                             std::to_string(contador.fetch_add(1)) + ".tmp";
    std::string nombre = d.nombre;
    const size_t sitio = NAME_MAX > cola.size() + 2 ? NAME_MAX - cola.size() - 1 : 1;
    if (nombre.size() > sitio) {
        nombre.resize(sitio);
        // Not in the middle of a UTF-8 character.
        while (nombre.size() > 1 && (static_cast<unsigned char>(nombre.back()) & 0xC0) == 0x80)
            nombre.pop_back();
        if (!nombre.empty() && static_cast<unsigned char>(nombre.back()) >= 0xC0) nombre.pop_back();
    }
    return d.carpeta + "/." + nombre + cola;
}

// The process number in `name` when it is a hidden name this machine's processes give; 0 when it
// is not one (nor one of init's, which never ends).
pid_t leftoverProcess(std::string_view name, std::string_view ours) {
    const long long pid = detail::hiddenNameProcess(name, ours);
    return pid > 1 ? static_cast<pid_t>(pid) : 0;
}

// The new file takes the old one's permission bits and, where we may give it, its owner. An owner
// we may not give is no failure: the file is then ours. (glibc's fortified headers want fchown's
// result read: a cast to void does not quiet that.)
void heredarDeLaAnterior(int fd, const Destino& d) {
    if (!d.existe) return;
    if (d.st.st_uid != ::geteuid() || d.st.st_gid != ::getegid()) {
        if (::fchown(fd, d.st.st_uid, d.st.st_gid) != 0) {
        }
    }
    (void)::fchmod(fd, d.st.st_mode & 0777);
}

// --- hidden names: removed by SIGINT, SIGTERM and SIGHUP too -----------------------------------

// What the signal handler may see: fixed slots, written before they are marked as used.
constexpr int kRanuras = 64;
struct Ranura {
    bool ocupada = false;               // held by a write (under gMutexSenales)
    std::atomic<bool> usada{false};     // `ruta` is to be removed by a signal
    std::atomic<bool> retirada{false};  // a signal removed it, and the process went on
    char ruta[PATH_MAX + 1] = {};
};
Ranura gRanuras[kRanuras];

std::mutex gMutexSenales;
int gTemporalesVivos = 0;
constexpr int kSenales[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kNumSenales = 3;
struct sigaction gAnteriores[kNumSenales];
bool gInstalada[kNumSenales] = {};

extern "C" void alRecibirSenal(int senal, siginfo_t* info, void* contexto) {
    for (Ranura& r : gRanuras) {
        if (!r.usada.load(std::memory_order_acquire)) continue;
        if (::unlink(r.ruta) == 0) r.retirada.store(true, std::memory_order_relaxed);
    }
    int i = 0;
    while (i + 1 < kNumSenales && kSenales[i] != senal) ++i;
    const struct sigaction& anterior = gAnteriores[i];
    if (anterior.sa_flags & SA_SIGINFO) {
        anterior.sa_sigaction(senal, info, contexto);
    } else if (anterior.sa_handler == SIG_DFL) {
        // The signal is blocked while this runs: it ends the process once we return.
        (void)::sigaction(senal, &anterior, nullptr);
        (void)::raise(senal);
    } else if (anterior.sa_handler != SIG_IGN) {
        anterior.sa_handler(senal);
    }
}

void instalarManejadores() {
    for (int i = 0; i < kNumSenales; ++i) {
        struct sigaction actual {};
        if (::sigaction(kSenales[i], nullptr, &actual) != 0) continue;
        // A signal the program ignores ends nothing: the write goes on and cleans up itself.
        if (!(actual.sa_flags & SA_SIGINFO) && actual.sa_handler == SIG_IGN) continue;
        gAnteriores[i] = actual;
        struct sigaction nueva {};
        nueva.sa_sigaction = alRecibirSenal;
        nueva.sa_flags = SA_SIGINFO | SA_RESTART;
        sigfillset(&nueva.sa_mask);
        gInstalada[i] = ::sigaction(kSenales[i], &nueva, nullptr) == 0;
    }
}

void restaurarManejadores() {
    for (int i = 0; i < kNumSenales; ++i) {
        if (!gInstalada[i]) continue;
        gInstalada[i] = false;
        struct sigaction actual {};
        // Someone who installed a handler after us keeps it.
        if (::sigaction(kSenales[i], nullptr, &actual) == 0 && (actual.sa_flags & SA_SIGINFO) &&
            actual.sa_sigaction == alRecibirSenal)
            (void)::sigaction(kSenales[i], &gAnteriores[i], nullptr);
    }
}

// Keeps a hidden name in a slot while it may exist, so that a signal that ends the process
// removes it first. The name is taken before the file is made or linked under it: a signal
// between the two must not leave the file behind (the names carry this machine and our process
// number, so nobody else's file can go).
class TemporalRegistrado {
  public:
    TemporalRegistrado() {
        std::lock_guard lock(gMutexSenales);
        for (Ranura& r : gRanuras) {
            if (r.ocupada) continue;
            r.ocupada = true;
            r.retirada.store(false, std::memory_order_relaxed);
            ranura_ = &r;
            break;
        }
        if (ranura_ && gTemporalesVivos++ == 0) instalarManejadores();
    }
    ~TemporalRegistrado() {
        if (!ranura_) return;
        std::lock_guard lock(gMutexSenales);
        ranura_->usada.store(false, std::memory_order_release);
        ranura_->ocupada = false;
        if (--gTemporalesVivos == 0) restaurarManejadores();
    }
    TemporalRegistrado(const TemporalRegistrado&) = delete;
    TemporalRegistrado& operator=(const TemporalRegistrado&) = delete;

    // The name the handler removes from now on (a handler seeing half of it removes nothing).
    void nombrar(const std::string& ruta) {
        if (!ranura_) return;
        ranura_->usada.store(false, std::memory_order_release);
        if (ruta.size() > PATH_MAX) return;
        std::memcpy(ranura_->ruta, ruta.c_str(), ruta.size() + 1);
        ranura_->usada.store(true, std::memory_order_release);
    }

    // Whether a signal whose handler let the process go on removed the file under the name: the
    // write was interrupted, which its failing rename would otherwise call a missing file.
    bool retirado() const { return ranura_ && ranura_->retirada.load(std::memory_order_relaxed); }

  private:
    Ranura* ranura_ = nullptr;
};

int escribirConNombre(const Destino& d, std::span<const Trozo> trozos) {
    TemporalRegistrado registro;
    std::string temporal;
    int fdTemporal = -1;
    for (int intento = 0; intento < 100 && fdTemporal < 0; ++intento) {
        temporal = nombreTemporal(d);
        registro.nombrar(temporal);
        fdTemporal = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // A folder that takes no new file fails the write: the old file is never written in
        // place.
        if (fdTemporal < 0 && errno != EEXIST) return errno;
    }
    if (fdTemporal < 0) return EEXIST;
    Descriptor fd(fdTemporal);
    heredarDeLaAnterior(fd.get(), d);
    // No fsync: the rename makes the replacement all or nothing for the program's own failures,
    // and waiting for the disk would cost more than the segmentation of a large photograph.
    int error = escribirTrozos(fd.get(), trozos);
    const int cerrado = fd.cerrar();
    if (!error) error = cerrado;
    if (!error && ::rename(temporal.c_str(), d.ruta.c_str()) != 0) error = errno;
    if (error) (void)::unlink(temporal.c_str());
    return error && registro.retirado() ? EINTR : error;
}

// Gives the complete unnamed file a hidden name beside the destination, held in `registro`
// from before it exists. 0, the error, or -1 when this system cannot name it at all (no /proc
// and no privilege to link by descriptor).
int nombrarSinNombre(int fd, const Destino& d, TemporalRegistrado& registro,
                     std::string& temporal) {
    char porProc[64];
    std::snprintf(porProc, sizeof porProc, "/proc/self/fd/%d", fd);
    for (int intento = 0; intento < 100; ++intento) {
        temporal = nombreTemporal(d);
        registro.nombrar(temporal);
        if (::linkat(AT_FDCWD, porProc, AT_FDCWD, temporal.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno == EEXIST) continue;
        const int errorProc = errno;
        if (::linkat(fd, "", AT_FDCWD, temporal.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno == EEXIST) continue;
        if (errorProc == ENOENT && (errno == ENOENT || errno == EPERM)) return -1;
        return errorProc == ENOENT ? errno : errorProc;
    }
    return EEXIST;
}

}  // namespace

int comprobarDestino(const std::string& ruta) {
    Destino d;
    const int error = resolverDestino(ruta, d);
    // Only what no write could get past; a missing folder is the write's own error to report.
    return error == EISDIR || error == kDestinoNoRegular || error == ELOOP ? error : 0;
}

int escribirArchivo(const std::string& ruta, std::initializer_list<Trozo> trozos) {
    return escribirArchivo(ruta, std::span<const Trozo>(trozos.begin(), trozos.size()));
}

// The new file is written unnamed in the destination's folder (O_TMPFILE), so a crash while
// writing leaves nothing; once complete it is linked under a hidden name and renamed over the
// destination. Where the file system has no unnamed files, a named temporary does the same.
int escribirArchivo(const std::string& ruta, std::span<const Trozo> trozos) {
    Destino d;
    if (const int error = resolverDestino(ruta, d)) return error;
    removeLeftoversOfDeadProcesses(d.carpeta);
    if (gForzarConNombre.load()) return escribirConNombre(d, trozos);

    const int fdSinNombre = ::open(d.carpeta.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fdSinNombre < 0) {
        // EOPNOTSUPP: the file system has none; EISDIR, EINVAL: the kernel predates them.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return escribirConNombre(d, trozos);
        return errno;
    }
    Descriptor fd(fdSinNombre);
    heredarDeLaAnterior(fd.get(), d);
    if (const int error = escribirTrozos(fd.get(), trozos)) return error;
    std::string temporal;
    int error = 0;
    {
        TemporalRegistrado registro;
        const int nombrado = nombrarSinNombre(fd.get(), d, registro, temporal);
        if (nombrado == -1) error = -1;
        if (nombrado > 0) return nombrado;
        if (!error) {
            error = fd.cerrar();
            if (!error && ::rename(temporal.c_str(), d.ruta.c_str()) != 0) error = errno;
            if (error) (void)::unlink(temporal.c_str());
            if (error && registro.retirado()) error = EINTR;
        }
    }
    return error == -1 ? escribirConNombre(d, trozos) : error;
}

const std::string& hiddenNameHostTag() {
    static const std::string tag = findHostTag();
    return tag;
}

void removeLeftoversOfDeadProcesses(const std::string& carpeta) {
    DIR* dir = ::opendir(carpeta.c_str());
    if (!dir) return;
    std::string ours = ".";
    ours += hiddenNameHostTag();
    ours += '.';
    while (const dirent* e = ::readdir(dir)) {
        const pid_t pid = leftoverProcess(e->d_name, ours);
        // A process alive, or one we may not signal (alive too): its file is in use.
        if (pid == 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        (void)::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

std::wstring textoDelSistema(int error) {
    char memoria[256];
    // The GNU strerror_r: thread-safe, and it returns the text, which need not be in `memoria`.
    const char* texto = ::strerror_r(error, memoria, sizeof memoria);
    std::wstring ancho;
    if (desdeUtf8(texto, ancho)) return ancho;
    // A locale of another charset: its bytes, one character each, rather than nothing.
    for (const char* p = texto; *p != '\0'; ++p) ancho += static_cast<unsigned char>(*p);
    return ancho;
}

std::wstring textoErrorEscritura(int error) {
    // Not the system's error: the destination is a pipe, a device or a socket.
    if (error == kDestinoNoRegular)
        return L"no es un archivo normal (es una tubería, un dispositivo o un socket)";
    return textoDelSistema(error);
}

void forzarTemporalConNombre(bool forzar) {
    gForzarConNombre.store(forzar);
}

}  // namespace tesel
