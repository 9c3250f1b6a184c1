#include "document/FormatosImagen.h"

#include "document/Descriptor.h"
#include "document/EscrituraArchivo.h"
#include "document/ModuloFormatos.h"
#include "document/Utf8.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#ifndef TESEL_MODULO_FORMATOS
#error "TESEL_MODULO_FORMATOS must name the module's file"
#endif
#ifndef TESEL_MODULO_FORMATOS_INSTALADO
#error "TESEL_MODULO_FORMATOS_INSTALADO must give the module's place from the programs' folder"
#endif
#if !defined(TESEL_MODULO_FORMATOS_COMPILADO) || !defined(TESEL_ARBOL_COMPILACION)
#error "TESEL_ARBOL_COMPILACION and TESEL_MODULO_FORMATOS_COMPILADO must name the build tree"
#endif

namespace tesel {
namespace {

constexpr const wchar_t* kNoSeAbre = L"No se puede abrir el archivo.";
constexpr const wchar_t* kNoSeLee = L"No se puede leer el archivo.";
constexpr const wchar_t* kNoSeEscribe = L"No se puede escribir el archivo.";
constexpr const wchar_t* kSinModulo =
    L"No se pueden leer ni escribir imágenes de otros formatos: falta el módulo de formatos de "
    L"imagen.";
constexpr const wchar_t* kFormatoNoAdmitido =
    L"El archivo no es una imagen de un formato admitido.";
constexpr const wchar_t* kBMPNoAdmitida = L"La imagen BMP es de una clase que no se puede leer.";
constexpr const wchar_t* kDatosNoValidos =
    L"El archivo está dañado o incompleto: no se pueden leer los datos de la imagen.";
constexpr const wchar_t* kDemasiadoGrande =
    L"La imagen es demasiado grande para la memoria de que se dispone.";
constexpr const wchar_t* kDemasiadosPixeles = L"La imagen tiene demasiados píxeles.";
constexpr const wchar_t* kSinImagen = L"No hay ninguna imagen cargada.";
constexpr const wchar_t* kSufijoDesconocido =
    L"El nombre del archivo tiene un sufijo que no corresponde a ningún formato de imagen "
    L"admitido (.bmp, .png, .tif, .tiff, .jpg, .jpeg, .webp).";
constexpr const wchar_t* kFalloCodificar = L"No se ha podido codificar la imagen.";

// The resolution every converted picture states: what the programs' own photographs hold, so
// that a PNG made from one of them loads to the very record the BMP does.
constexpr int32_t kPixelesPorMetro = 3780;

// How much memory one picture may take while it is read. Until the memory check of the record
// gives its own figure, half the machine's memory.
uint64_t memoriaPermitida() {
    const long paginas = ::sysconf(_SC_PHYS_PAGES);
    const long tamPagina = ::sysconf(_SC_PAGESIZE);
    if (paginas <= 0 || tamPagina <= 0) return uint64_t{1} << 32;
    return static_cast<uint64_t>(paginas) * static_cast<uint64_t>(tamPagina) / 2;
}

// --- The module ---------------------------------------------------------------------------

std::atomic<const TeselModuloFormatos*> gEnlazado{nullptr};

// The folder of the program (or library) this code was linked into, symbolic links resolved.
std::string carpetaPropia() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&carpetaPropia), &info) == 0 || info.dli_fname == nullptr)
        return {};
    // The main program is named as it was started, perhaps relative to a folder left since.
    const char* nombre = info.dli_fname[0] == '/' ? info.dli_fname : "/proc/self/exe";
    char* real = ::realpath(nombre, nullptr);
    if (real == nullptr) return {};
    std::string ruta = real;
    std::free(real);
    ruta.resize(ruta.rfind('/') + 1);
    return ruta;
}

struct ModuloAbierto {
    const TeselModuloFormatos* modulo = nullptr;
    std::string error;
};

// Beside the program (a package that keeps its parts together), where the installed programs
// find it, and, for programs of a build tree, the module that tree built.
ModuloAbierto abrirModulo() {
    ModuloAbierto r;
    const std::string carpeta = carpetaPropia();
    std::vector<std::string> lugares = {carpeta + TESEL_MODULO_FORMATOS,
                                        carpeta + TESEL_MODULO_FORMATOS_INSTALADO};
    // Only a program of the build tree takes the module of the build tree: an installed one
    // must not pick up whatever a developer built last.
    const std::string compilado = TESEL_MODULO_FORMATOS_COMPILADO;
    if (!compilado.empty() && !carpeta.empty() && carpeta.starts_with(TESEL_ARBOL_COMPILACION "/"))
        lugares.push_back(compilado);
    for (const std::string& lugar : lugares) {
        void* h = ::dlopen(lugar.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            if (const char* e = ::dlerror()) r.error = e;
            continue;
        }
        auto entrada =
            reinterpret_cast<TeselEntradaModuloFormatos>(::dlsym(h, TESEL_ENTRADA_MODULO_FORMATOS));
        const TeselModuloFormatos* m = entrada ? entrada() : nullptr;
        if (m != nullptr && m->version == kVersionModuloFormatos) {
            r.modulo = m;  // kept open for the process's life
            return r;
        }
        r.error = lugar + ": no es un módulo de formatos de esta versión";
        ::dlclose(h);
    }
    return r;
}

const ModuloAbierto& moduloAbierto() {
    static const ModuloAbierto abierto = abrirModulo();
    return abierto;
}

const TeselModuloFormatos* modulo() {
    if (const TeselModuloFormatos* m = gEnlazado.load(std::memory_order_acquire)) return m;
    return moduloAbierto().modulo;
}

// --- Reading ------------------------------------------------------------------------------

CargaBMP rechazo(const wchar_t* motivo, CargaBMP::Rechazo tipo, int error = 0) {
    return CargaBMP{false, motivo, tipo, error};
}

struct Bytes {
    std::unique_ptr<unsigned char[]> datos;
    size_t n = 0;
};

// The whole file. A regular file is read at the length it has; a pipe until its end, as long as
// what it brings could still be a picture that fits in memory. 0 or the error number; `abierto`
// tells whether the open went through.
int leerArchivo(const std::string& ruta, Bytes& salida, bool& abierto) {
    // Opened without blocking, so that a pipe without a writer yet does not hang the open.
    Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    abierto = fd.get() >= 0;
    if (!abierto) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    abierto = !S_ISDIR(st.st_mode);
    if (!abierto) return EISDIR;
    if (S_ISREG(st.st_mode)) {
        const auto n = static_cast<size_t>(st.st_size);
        (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        salida.datos = std::make_unique_for_overwrite<unsigned char[]>(std::max<size_t>(n, 1));
        size_t leidos = 0;
        while (leidos < n) {
            const ssize_t r =
                ::pread(fd.get(), salida.datos.get() + leidos,
                        std::min<size_t>(n - leidos, size_t{1} << 30), static_cast<off_t>(leidos));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return errno;
            if (r == 0) break;  // it shrank since it was measured: what is there is the file
            leidos += static_cast<size_t>(r);
        }
        salida.n = leidos;
        return 0;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
        abierto = false;
        return EINVAL;
    }
    const int banderas = ::fcntl(fd.get(), F_GETFL);
    if (banderas < 0 || ::fcntl(fd.get(), F_SETFL, banderas & ~O_NONBLOCK) != 0) return errno;
    const uint64_t tope = memoriaPermitida();
    std::vector<unsigned char> leido;
    size_t usado = 0;
    for (;;) {
        if (leido.size() - usado < (size_t{1} << 16)) {
            if (leido.size() >= tope) return EFBIG;
            leido.resize(std::max<size_t>(leido.size() * 2, size_t{1} << 20));
        }
        const ssize_t r = ::read(fd.get(), leido.data() + usado, leido.size() - usado);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) break;
        usado += static_cast<size_t>(r);
    }
    salida.datos = std::make_unique_for_overwrite<unsigned char[]>(std::max<size_t>(usado, 1));
    std::memcpy(salida.datos.get(), leido.data(), usado);
    salida.n = usado;
    return 0;
}

// The bytes of a canonical 24-bit BMP file that the module fills with the decoded rows.
struct DestinoBMP {
    std::unique_ptr<unsigned char[]> archivo;
    size_t n = 0;
    const wchar_t* motivo = nullptr;  // why the picture was refused
};

unsigned char* reservarBMP(void* contexto, int ancho, int alto, size_t* paso) {
    auto& d = *static_cast<DestinoBMP*>(contexto);
    if (ancho <= 0 || alto <= 0) {
        d.motivo = kDatosNoValidos;
        return nullptr;
    }
    const uint64_t filas = (3 * static_cast<uint64_t>(ancho) + 3) / 4 * 4;
    const uint64_t area = filas * static_cast<uint64_t>(alto);
    // The record's own bounds: fewer than 2^31 pixels, and sizes its 32-bit fields hold.
    if (static_cast<uint64_t>(ancho) * static_cast<uint64_t>(alto) >= (uint64_t{1} << 31) ||
        area > UINT32_MAX - 54) {
        d.motivo = kDemasiadosPixeles;
        return nullptr;
    }
    d.n = static_cast<size_t>(54 + area);
    d.archivo = std::make_unique_for_overwrite<unsigned char[]>(d.n);
    const BitmapFileHeader archivo{0x4D42, static_cast<uint32_t>(d.n), 0, 0, 54};
    BitmapInfoHeader info{};
    info.biSize = 40;
    info.biWidth = ancho;
    info.biHeight = alto;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = static_cast<uint32_t>(area);
    info.biXPelsPerMeter = info.biYPelsPerMeter = kPixelesPorMetro;
    std::memcpy(d.archivo.get(), &archivo, sizeof archivo);
    std::memcpy(d.archivo.get() + sizeof archivo, &info, sizeof info);
    *paso = static_cast<size_t>(filas);
    return d.archivo.get() + 54;
}

}  // namespace

void usarModuloFormatos(const TeselModuloFormatos* m) {
    gEnlazado.store(m, std::memory_order_release);
}

bool moduloFormatosDisponible(std::wstring* motivo) {
    if (modulo() != nullptr) return true;
    if (motivo != nullptr) {
        std::wstring detalle;
        if (!desdeUtf8(moduloAbierto().error, detalle)) detalle.clear();
        *motivo = kSinModulo;
        if (!detalle.empty()) *motivo += L" (" + detalle + L")";
    }
    return false;
}

CargaBMP cargarImagenDeMemoria(ImagenBMP& imagen, const unsigned char* datos, size_t n) {
    CargaBMP comoBMP = imagen.loadBMPFromMemory(datos, n);
    if (comoBMP || comoBMP.rechazo != CargaBMP::Rechazo::OtroFormato) return comoBMP;

    const TeselModuloFormatos* m = modulo();
    if (m == nullptr) {
        std::wstring motivo;
        moduloFormatosDisponible(&motivo);
        return CargaBMP{false, motivo, CargaBMP::Rechazo::Sistema, 0};
    }
    DestinoBMP destino;
    char detalle[256] = {};
    const int r = m->decodificar(datos, n, memoriaPermitida(), reservarBMP, &destino, detalle,
                                 sizeof detalle);
    switch (r) {
        case kModuloHecho:
            break;
        case kModuloNoReconocido: {
            const bool esBMP = n >= 2 && datos[0] == 'B' && datos[1] == 'M';
            return rechazo(esBMP ? kBMPNoAdmitida : kFormatoNoAdmitido,
                           CargaBMP::Rechazo::OtroFormato);
        }
        case kModuloDestinoRechazado:
            return rechazo(destino.motivo ? destino.motivo : kDemasiadoGrande,
                           CargaBMP::Rechazo::Roto);
        case kModuloDemasiadoGrande:
            return rechazo(kDemasiadoGrande, CargaBMP::Rechazo::Roto);
        default:
            return rechazo(kDatosNoValidos, CargaBMP::Rechazo::Roto);
    }
    return imagen.loadBMPFromMemory(destino.archivo.get(), destino.n);
}

CargaBMP cargarImagen(ImagenBMP& imagen, const std::string& ruta) {
    Bytes bytes;
    bool abierto = false;
    if (const int e = leerArchivo(ruta, bytes, abierto))
        return rechazo(abierto ? kNoSeLee : kNoSeAbre, CargaBMP::Rechazo::Sistema, e);
    return cargarImagenDeMemoria(imagen, bytes.datos.get(), bytes.n);
}

CargaBMP cargarImagen(ImagenBMP& imagen, const std::wstring& ruta) {
    std::string utf8;
    if (!aUtf8Estricto(ruta, utf8)) return rechazo(kNoSeAbre, CargaBMP::Rechazo::Sistema, EINVAL);
    return cargarImagen(imagen, utf8);
}

// --- Formats and writing ------------------------------------------------------------------

namespace {

std::string minusculas(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

const char* nombreQt(FormatoImagen f) {
    switch (f) {
        case FormatoImagen::PNG:
            return "png";
        case FormatoImagen::TIFF:
            return "tiff";
        case FormatoImagen::JPEG:
            return "jpeg";
        case FormatoImagen::WebP:
            return "webp";
        case FormatoImagen::BMP:
            break;
    }
    return "bmp";
}

// The quality each writer gets: JPEG at 95; the others as their writers choose, except WebP,
// which at 100 is lossless (a segmented picture is flat colour, which lossy WebP smears).
int calidadDe(FormatoImagen f) {
    switch (f) {
        case FormatoImagen::JPEG:
            return 95;
        case FormatoImagen::WebP:
            return 100;
        default:
            return -1;
    }
}

unsigned char* reservarBytes(void* contexto, size_t n) {
    auto& v = *static_cast<std::vector<unsigned char>*>(contexto);
    v.resize(n);
    return v.data();
}

// A file states the record's resolution, or the canonical one when the record states none.
bool codificarConModulo(const unsigned char* filas, size_t paso, int ancho, int alto, bool gris,
                        int32_t ppmX, int32_t ppmY, FormatoImagen formato,
                        std::vector<unsigned char>& bytes, std::wstring& motivo) {
    const TeselModuloFormatos* m = modulo();
    if (m == nullptr) {
        moduloFormatosDisponible(&motivo);
        return false;
    }
    char detalle[256] = {};
    bytes.clear();
    const int r =
        m->codificar(filas, paso, ancho, alto, gris ? 1 : 0, ppmX > 0 ? ppmX : kPixelesPorMetro,
                     ppmY > 0 ? ppmY : kPixelesPorMetro, nombreQt(formato), calidadDe(formato),
                     reservarBytes, &bytes, detalle, sizeof detalle);
    if (r == kModuloHecho) return true;
    bytes.clear();
    motivo = kFalloCodificar;
    return false;
}

Guardado escribir(const std::string& ruta, const std::vector<unsigned char>& bytes) {
    const int e = escribirArchivo(ruta, {{bytes.data(), bytes.size()}});
    if (e != 0) return Guardado{false, kNoSeEscribe, e};
    return Guardado{true, {}, 0};
}

}  // namespace

std::optional<FormatoImagen> formatoPorNombreCorto(std::string_view nombre) {
    const std::string n = minusculas(nombre);
    if (n == "bmp") return FormatoImagen::BMP;
    if (n == "png") return FormatoImagen::PNG;
    if (n == "tif" || n == "tiff") return FormatoImagen::TIFF;
    if (n == "jpg" || n == "jpeg") return FormatoImagen::JPEG;
    if (n == "webp") return FormatoImagen::WebP;
    return std::nullopt;
}

std::optional<FormatoImagen> formatoPorNombre(std::string_view ruta) {
    const size_t barra = ruta.rfind('/');
    const std::string_view nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
    const size_t punto = nombre.rfind('.');
    // ".profile" names a file without a suffix, as "foto" does.
    if (punto == std::string_view::npos || punto == 0) return FormatoImagen::BMP;
    return formatoPorNombreCorto(nombre.substr(punto + 1));
}

const char* sufijoDe(FormatoImagen formato) {
    switch (formato) {
        case FormatoImagen::PNG:
            return ".png";
        case FormatoImagen::TIFF:
            return ".tif";
        case FormatoImagen::JPEG:
            return ".jpg";
        case FormatoImagen::WebP:
            return ".webp";
        case FormatoImagen::BMP:
            break;
    }
    return ".bmp";
}

bool codificarImagen(const ImagenBMP& imagen, FormatoImagen formato,
                     std::vector<unsigned char>& bytes, std::wstring& motivo) {
    if (!imagen.tieneImagen() || !imagen.infoHeader) {
        motivo = kSinImagen;
        return false;
    }
    const BitmapInfoHeader& info = *imagen.infoHeader;
    if (formato == FormatoImagen::BMP) {
        // The record's own file: its header as held, behind a file header that says where the
        // rows start.
        const BitmapFileHeader archivo{0x4D42, info.biSizeImage + 54, 0, 0, 54};
        bytes.resize(54 + static_cast<size_t>(info.biSizeImage));
        std::memcpy(bytes.data(), &archivo, 14);
        std::memcpy(bytes.data() + 14, &info, 40);
        std::memcpy(bytes.data() + 54, imagen.pixelRows, info.biSizeImage);
        return true;
    }
    const size_t paso = 3 * static_cast<size_t>(info.biWidth) + imagen.rowPadding;
    return codificarConModulo(imagen.pixelRows, paso, info.biWidth, info.biHeight, false,
                              info.biXPelsPerMeter, info.biYPelsPerMeter, formato, bytes, motivo);
}

Guardado guardarImagen(ImagenBMP& imagen, const std::string& ruta, FormatoImagen formato) {
    if (!imagen.tieneImagen()) return Guardado{false, kSinImagen, 0};
    std::wstring ancha;
    if (formato == FormatoImagen::BMP && desdeUtf8(ruta, ancha)) {
        if (imagen.saveBMP(ancha) == 1) return Guardado{true, {}, 0};
        return Guardado{false, kNoSeEscribe, imagen.errorAlGuardar()};
    }
    // A name that is no text (the record takes only text) and the other formats.
    std::vector<unsigned char> bytes;
    std::wstring motivo;
    if (!codificarImagen(imagen, formato, bytes, motivo)) return Guardado{false, motivo, 0};
    return escribir(ruta, bytes);
}

Guardado guardarImagen(ImagenBMP& imagen, const std::string& ruta) {
    const std::optional<FormatoImagen> formato = formatoPorNombre(ruta);
    if (!formato) return Guardado{false, kSufijoDesconocido, 0};
    return guardarImagen(imagen, ruta, *formato);
}

Guardado guardarImagen(ImagenBMP& imagen, const std::wstring& ruta) {
    std::string utf8;
    if (!aUtf8Estricto(ruta, utf8)) return Guardado{false, kNoSeEscribe, EINVAL};
    return guardarImagen(imagen, utf8);
}

namespace detalle {
bool codificarGris(const unsigned char* filas, size_t paso, int ancho, int alto,
                   std::vector<unsigned char>& bytes, std::wstring& motivo) {
    return codificarConModulo(filas, paso, ancho, alto, true, 0, 0, FormatoImagen::PNG, bytes,
                              motivo);
}
}  // namespace detalle

}  // namespace tesel
