#include "document/EscrituraArchivo.h"

#include "document/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace tesel {
namespace {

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

int escribirTrozos(int fd, std::initializer_list<Trozo> trozos) {
    for (const Trozo& t : trozos)
        if (const int e = escribirTodo(fd, t.datos, t.n)) return e;
    return 0;
}

// Writes in place: what was written stays on disk if a write fails.
int escribirDirecto(const std::string& destino, std::initializer_list<Trozo> trozos) {
    Descriptor fd(::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return errno;
    const int escrito = escribirTrozos(fd.get(), trozos);
    const int cerrado = fd.cerrar();
    return escrito ? escrito : cerrado;
}

}  // namespace

// Writes the whole file beside the destination and renames it over the destination, so that a
// failed save (disk full, an I/O error) leaves the file the user had untouched.
int escribirArchivo(const std::string& ruta, std::initializer_list<Trozo> trozos) {
    std::string destino = ruta;
    struct stat st {};
    bool existe = ::lstat(destino.c_str(), &st) == 0;
    if (existe && S_ISLNK(st.st_mode)) {
        // Replace the file the link names, not the link.
        char* real = ::realpath(destino.c_str(), nullptr);
        if (real == nullptr) return escribirDirecto(destino, trozos);
        destino = real;
        std::free(real);
        existe = ::stat(destino.c_str(), &st) == 0;
    }
    // Devices, pipes and the like cannot be renamed over; write to them as they are.
    if (existe && !S_ISREG(st.st_mode)) return escribirDirecto(destino, trozos);

    const size_t barra = destino.rfind('/');
    const std::string carpeta = barra == std::string::npos ? "" : destino.substr(0, barra + 1);
    const std::string nombre = barra == std::string::npos ? destino : destino.substr(barra + 1);
    static std::atomic<unsigned> contador{0};
    std::string temporal;
    int fdTemporal = -1;
    for (int intento = 0; intento < 100 && fdTemporal < 0; ++intento) {
        temporal = carpeta + "." + nombre + "." + std::to_string(::getpid()) + "-" +
                   std::to_string(contador.fetch_add(1)) + ".tmp";
        fdTemporal = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fdTemporal < 0 && errno != EEXIST) break;
    }
    // A folder we may not create files in can still hold a file we may write.
    if (fdTemporal < 0) return escribirDirecto(destino, trozos);

    Descriptor fd(fdTemporal);
    if (existe) (void)::fchmod(fd.get(), st.st_mode & 0777);  // keep the replaced file's mode
    // No fsync: the rename makes the replacement all or nothing for the program's own failures,
    // and waiting for the disk would cost more than the whole segmentation of a large photograph.
    int error = escribirTrozos(fd.get(), trozos);
    const int cerrado = fd.cerrar();
    if (!error) error = cerrado;
    if (!error && ::rename(temporal.c_str(), destino.c_str()) != 0) error = errno;
    if (error) ::unlink(temporal.c_str());
    return error;
}

}  // namespace tesel
