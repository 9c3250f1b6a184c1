#include "Archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "document/Descriptor.h"
#include "document/EscrituraArchivo.h"
#include "document/FormatosImagen.h"
#include "document/Memoria.h"

namespace {

using Tipo = ResultadoArchivo::Tipo;

ResultadoArchivo deCarga(const CargaBMP& carga) {
    if (carga) return {};
    if (carga.rechazo == CargaBMP::Rechazo::Sistema)
        return {carga.error ? Tipo::Sistema : Tipo::SinModulo, carga.motivo, carga.error};
    return {Tipo::Rechazado, carga.motivo, 0};
}

// Loads the file examined once it meets every limit of `uso`: the load's, and for a run on the
// calling thread's device the engine's and the run's memory.
ResultadoArchivo cargarConLimites(ImagenBMP& imagen, tesel::ArchivoImagen& archivo,
                                  tesel::UsoImagen uso) {
    if (uso.segmentar && archivo.ancho() > 0) {
        // The picture before is of no use to the run: what it held is free for this one.
        imagen.vaciar();
        uso.reutilizable = tesel::memoriaQueSueltaElMotor(*imagen.engine);
    }
    if (const CargaBMP limites = archivo.limites(uso); !limites) return deCarga(limites);
    return deCarga(archivo.cargar(imagen));
}

int escribirTodo(int fd, const std::vector<unsigned char>& bytes) {
    for (size_t hecho = 0; hecho < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        hecho += static_cast<size_t>(n);
    }
    return 0;
}

// A destination that is a character device or a pipe has no file to replace: the encoded
// picture is written into it as it is, as to a standard output. Nothing when `ruta` is another
// kind of file (it is then refused as such).
std::optional<ResultadoArchivo> escribirEnFlujo(const ImagenBMP& imagen, const std::string& ruta) {
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return std::nullopt;
    const auto formato = tesel::formatoPorNombre(ruta);
    if (!formato) return std::nullopt;
    std::vector<unsigned char> bytes;
    std::wstring motivo;
    if (!tesel::codificarImagen(imagen, *formato, bytes, motivo))
        return ResultadoArchivo{Tipo::Rechazado, motivo, 0};
    constexpr const wchar_t* kNoSeEscribe = L"No se puede escribir el archivo.";
    tesel::Descriptor fd(::open(ruta.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return ResultadoArchivo{Tipo::Sistema, kNoSeEscribe, errno};
    int error = escribirTodo(fd.get(), bytes);
    if (const int alCerrar = fd.cerrar(); !error) error = alCerrar;
    if (error) return ResultadoArchivo{Tipo::Sistema, kNoSeEscribe, error};
    return ResultadoArchivo{};
}

}  // namespace

ResultadoArchivo leerArchivo(ImagenBMP& imagen, const std::string& ruta, bool paraSegmentar) {
    tesel::ArchivoImagen archivo(ruta);
    if (!archivo.examen()) return deCarga(archivo.examen());
    tesel::UsoImagen uso;
    uso.segmentar = paraSegmentar;
    return cargarConLimites(imagen, archivo, uso);
}

ResultadoArchivo leerParaSegmentar(ImagenBMP& imagen, const std::string& ruta, bool conRegiones,
                                   uint64_t limiteResidente) {
    tesel::ArchivoImagen archivo(ruta);
    if (!archivo.examen()) return deCarga(archivo.examen());
    tesel::UsoImagen uso;
    uso.segmentar = true;
    uso.conRegiones = conRegiones;
    if (limiteResidente > 0)
        uso.pedirMemoria = [limiteResidente](const wchar_t* para, uint64_t necesaria,
                                             uint64_t reutilizable) {
            return tesel::motivoFaltaMemoria(para, necesaria, reutilizable, limiteResidente);
        };
    return cargarConLimites(imagen, archivo, uso);
}

ResultadoArchivo escribirArchivo(ImagenBMP& imagen, const std::string& ruta) {
    const tesel::Guardado g = tesel::guardarImagen(imagen, ruta);
    if (g) return {};
    if (g.error == tesel::kDestinoNoRegular) {
        if (auto flujo = escribirEnFlujo(imagen, ruta)) return *flujo;
        // A socket or a block device: no file to write, and no error of the system's.
        struct stat st {};
        if (::stat(ruta.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return {Tipo::Rechazado,
                    L"No se puede escribir el archivo: " +
                        tesel::textoErrorEscritura(tesel::kDestinoNoRegular) + L".",
                    0};
    }
    return {g.error ? Tipo::Sistema : Tipo::Rechazado, g.motivo, g.error};
}

std::vector<std::string> sufijosDeImagen() {
    std::vector<std::string> sufijos;
    // Each suffix is tried as a name such as "x.png"; unrecognised ones are left out.
    for (const char* s : {"bmp", "png", "jpg", "jpeg", "tif", "tiff", "webp"})
        if (tesel::formatoPorNombre(std::string("x.") + s)) sufijos.emplace_back(s);
    return sufijos;
}

std::optional<std::string> sufijoDelFormato(const std::string& nombre) {
    const auto formato = tesel::formatoPorNombreCorto(nombre);
    // An unknown name reaches Python as None.
    if (!formato) return std::nullopt;
    return std::string(tesel::sufijoDe(*formato));
}
