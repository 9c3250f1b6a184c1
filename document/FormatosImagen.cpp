#include "document/FormatosImagen.h"

#include "document/BmpLayout.h"
#include "document/Descriptor.h"
#include "document/EscrituraArchivo.h"
#include "document/ImageHeaders.h"
#include "document/Memoria.h"
#include "document/ModuloFormatos.h"
#include "document/Utf8.h"
#include "engine/LimitesSegmentacion.h"
#include "platform/gpu/HostSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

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
constexpr const wchar_t* kSinImagen = L"No hay ninguna imagen cargada.";
constexpr const wchar_t* kSufijoDesconocido =
    L"El nombre del archivo tiene un sufijo que no corresponde a ningún formato de imagen "
    L"admitido (.bmp, .png, .tif, .tiff, .jpg, .jpeg, .webp).";
constexpr const wchar_t* kFalloCodificar = L"No se ha podido codificar la imagen.";
constexpr const wchar_t* kExcedeLector =
    L"La imagen es más grande de lo que admite el lector de su formato.";

// The largest files a stream is read to: a BMP the record may hold (its block, the file after
// the 14-byte header, counted in 32 bits), and what the image module takes (a Qt byte array).
constexpr uint64_t kMayorBMP = uint64_t{UINT32_MAX} + bmp::kFileHeaderSize;
constexpr uint64_t kMayorOtro = INT_MAX;
// What of a stream is read before the readers are asked whether it is a picture at all: more
// than any of them looks at to tell its kind.
constexpr size_t kPrincipio = size_t{64} << 10;

// The resolution every converted picture states: what the programs' own photographs hold, so
// that a PNG made from one of them loads to the very record the BMP does.
constexpr int32_t kPixelesPorMetro = bmp::kPixelsPerMetre;

// How much memory one picture may take while it is read: what this process may still have.
uint64_t memoriaPermitida() {
    return memoriaDisponible();
}

// --- The module ---------------------------------------------------------------------------

std::atomic<const TeselModuloFormatos*> gEnlazado{nullptr};

// The folder of the program (or library) this code was linked into, symbolic links resolved.
std::string carpetaPropia() {
    return gpu::host::ownFolder();
}

// Qt's first thread must outlast every use of Qt. The process's main thread does; a thread of a
// batch or of the Python module may end first, so then a thread of our own, that never ends and
// does nothing else, is Qt's first.
void atarQtAUnHiloQueDura(const TeselModuloFormatos& m) {
    if (gpu::host::onFirstThread()) {
        m.prepararHilo();
        return;
    }
    std::promise<void> atado;
    std::future<void> esperar = atado.get_future();
    try {
        std::thread([&m, atado = std::move(atado)]() mutable {
            m.prepararHilo();
            atado.set_value();
            gpu::host::idleForever();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had (no address space for its stack, or no process left): the file
        // that asked is refused for memory, and a later one tries again.
        throw std::bad_alloc();
    }
    esperar.wait();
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
        std::string error;
        void* h = gpu::host::openLibrary(lugar, error);
        if (h == nullptr) {
            if (!error.empty()) r.error = error;
            continue;
        }
        auto entrada = reinterpret_cast<TeselEntradaModuloFormatos>(
            gpu::host::librarySymbol(h, TESEL_ENTRADA_MODULO_FORMATOS));
        const TeselModuloFormatos* m = entrada ? entrada() : nullptr;
        if (m != nullptr && m->version == kVersionModuloFormatos) {
            r.modulo = m;  // kept open for the process's life
            atarQtAUnHiloQueDura(*m);
            return r;
        }
        r.error = lugar + ": no es un módulo de formatos de esta versión";
        gpu::host::closeLibrary(h);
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

// Reads the regular file `fd` of `n` bytes into `salida`, at the length it has. 0 or the error
// number.
int leerArchivoEntero(int fd, size_t n, std::vector<unsigned char>& salida) {
    gpu::host::adviseSequential(fd);
    salida.resize(n);
    size_t leidos = 0;
    while (leidos < n) {
        const long long r = gpu::host::readAt(
            fd, salida.data() + leidos, std::min<size_t>(n - leidos, size_t{1} << 30), leidos);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) break;  // it shrank since it was measured: what is there is the file
        leidos += static_cast<size_t>(r);
    }
    salida.resize(leidos);
    return 0;
}

// The bytes of a canonical 24-bit BMP file that the module fills with the decoded rows.
struct DestinoBMP {
    std::unique_ptr<unsigned char[]> archivo;
    size_t n = 0;
    const wchar_t* motivo = nullptr;  // why the picture was refused
    std::wstring faltaMemoria;        // or the memory it needs and cannot have
};

unsigned char* reservarBMP(void* contexto, int ancho, int alto, size_t* paso) {
    auto& d = *static_cast<DestinoBMP*>(contexto);
    if (ancho <= 0 || alto <= 0) {
        d.motivo = kDatosNoValidos;
        return nullptr;
    }
    const uint64_t area = bmp::pixelAreaSize(ancho, alto);
    // The record's own bounds, as the header was checked against them.
    if (const wchar_t* motivo = bmp::decodedSizeRefusal(ancho, alto)) {
        d.motivo = motivo;
        return nullptr;
    }
    d.n = static_cast<size_t>(bmp::kPixelOffset + area);
    // Called from the module's C code: nothing may be thrown through it.
    try {
        // The file, and the record's copy of it that follows.
        d.faltaMemoria = motivoFaltaMemoria(kParaCargar, 2 * uint64_t{d.n});
        if (!d.faltaMemoria.empty()) return nullptr;
        d.archivo = std::make_unique_for_overwrite<unsigned char[]>(d.n);
    } catch (const std::bad_alloc&) {
        d.faltaMemoria = textoFaltaMemoria(kParaCargar, 2 * uint64_t{d.n});
        return nullptr;
    }
    bmp::writeHeaders(d.archivo.get(), bmp::canonicalInfoHeader(ancho, alto));
    *paso = static_cast<size_t>(bmp::rowStride(ancho));
    return d.archivo.get() + bmp::kPixelOffset;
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

namespace {

bool esBMP(const unsigned char* datos, size_t n) {
    return n >= 2 && datos[0] == 'B' && datos[1] == 'M';
}

// What the header of a file the record does not read tells before a pixel of it is decoded:
// whether any reader takes it, whether the file holds all its headers promise, and the size of
// its picture (`ancho` × `alto`, left as they are when the header does not tell it), which must
// be one the record holds. `entero`: the whole file (else its first bytes, from a stream).
CargaBMP examinarOtroFormato(const TeselModuloFormatos& m, const unsigned char* datos, size_t n,
                             bool entero, int& ancho, int& alto) {
    int w = 0, h = 0;
    char detalle[256] = {};
    const int r = m.medir(datos, n, &w, &h, detalle, sizeof detalle);
    if (r == kModuloNoReconocido)
        return rechazo(esBMP(datos, n) ? kBMPNoAdmitida : kFormatoNoAdmitido,
                       CargaBMP::Rechazo::OtroFormato);
    const headers::Promise promesa =
        entero ? headers::completeness(datos, n) : headers::Promise::NotKnown;
    if (promesa == headers::Promise::HeadersCut)
        return rechazo(bmp::kHeadersMissing, CargaBMP::Rechazo::Roto);
    if (r == kModuloHecho && w > 0 && h > 0) {
        if (const wchar_t* motivo = bmp::decodedSizeRefusal(w, h))
            return rechazo(motivo, CargaBMP::Rechazo::Roto);
        ancho = w;
        alto = h;
    }
    if (promesa == headers::Promise::RowsCut)
        return rechazo(bmp::kRowsMissing, CargaBMP::Rechazo::Roto);
    return CargaBMP{true, {}};
}

CargaBMP sinModulo() {
    std::wstring motivo;
    moduloFormatosDisponible(&motivo);
    return CargaBMP{false, motivo, CargaBMP::Rechazo::Sistema, 0};
}

// `examinado`: examinarOtroFormato has passed the data already.
CargaBMP cargarDeMemoria(ImagenBMP& imagen, const unsigned char* datos, size_t n,
                         bool examinado = false) {
    CargaBMP comoBMP = imagen.loadBMPFromMemory(datos, n);
    if (comoBMP || comoBMP.rechazo != CargaBMP::Rechazo::OtroFormato) return comoBMP;

    const TeselModuloFormatos* m = modulo();
    if (m == nullptr) return sinModulo();
    if (!examinado) {
        int w = 0, h = 0;
        if (CargaBMP examen = examinarOtroFormato(*m, datos, n, true, w, h); !examen) return examen;
        MedidaImagen medida{w, h, bmp::kPixelOffset + bmp::pixelAreaSize(w, h), 0, true};
        if (CargaBMP limites = limitesImagen(medida); !limites) return limites;
    }
    DestinoBMP destino;
    char detalle[256] = {};
    const int r = m->decodificar(datos, n, memoriaPermitida(), reservarBMP, &destino, detalle,
                                 sizeof detalle);
    switch (r) {
        case kModuloHecho:
            break;
        case kModuloNoReconocido:
            return rechazo(esBMP(datos, n) ? kBMPNoAdmitida : kFormatoNoAdmitido,
                           CargaBMP::Rechazo::OtroFormato);
        case kModuloIncompleto:
            return rechazo(bmp::kRowsMissing, CargaBMP::Rechazo::Roto);
        case kModuloExcedeLector:
            return rechazo(kExcedeLector, CargaBMP::Rechazo::Roto);
        case kModuloDestinoRechazado:
            if (!destino.faltaMemoria.empty())
                return CargaBMP{false, destino.faltaMemoria, CargaBMP::Rechazo::Memoria, 0};
            return rechazo(destino.motivo ? destino.motivo : kDemasiadoGrande,
                           CargaBMP::Rechazo::Roto);
        case kModuloDemasiadoGrande:
            return rechazo(kDemasiadoGrande, CargaBMP::Rechazo::Roto);
        default:
            return rechazo(kDatosNoValidos, CargaBMP::Rechazo::Roto);
    }
    return imagen.loadBMPFromMemory(destino.archivo.get(), destino.n);
}

// An allocation that fails on the way is a refusal for memory, as the record's own are.
CargaBMP sinMemoria() {
    return CargaBMP{false, textoFaltaMemoria(kParaCargar, 0), CargaBMP::Rechazo::Memoria, 0};
}

}  // namespace

CargaBMP cargarImagenDeMemoria(ImagenBMP& imagen, const unsigned char* datos, size_t n) {
    try {
        return cargarDeMemoria(imagen, datos, n);
    } catch (const std::bad_alloc&) {
        return sinMemoria();
    }
}

// --- Files examined before they are loaded ------------------------------------------------

ArchivoImagen::ArchivoImagen() = default;

ArchivoImagen::ArchivoImagen(ArchivoImagen&& otro) noexcept
    : examen_(std::move(otro.examen_)),
      fd_(std::exchange(otro.fd_, -1)),
      bytes_(std::move(otro.bytes_)),
      ancho_(otro.ancho_),
      alto_(otro.alto_),
      longitudRegistro_(otro.longitudRegistro_) {}

ArchivoImagen& ArchivoImagen::operator=(ArchivoImagen&& otro) noexcept {
    if (this != &otro) {
        if (fd_ >= 0) ::close(fd_);
        examen_ = std::move(otro.examen_);
        fd_ = std::exchange(otro.fd_, -1);
        bytes_ = std::move(otro.bytes_);
        ancho_ = otro.ancho_;
        alto_ = otro.alto_;
        longitudRegistro_ = otro.longitudRegistro_;
    }
    return *this;
}

ArchivoImagen::~ArchivoImagen() {
    if (fd_ >= 0) ::close(fd_);
}

ArchivoImagen::ArchivoImagen(const std::string& ruta) {
    try {
        // Opened without blocking, so that a FIFO without a writer yet does not hang the open
        // (it is waited for as it is read) and a device does not wait for a carrier.
        Descriptor fd(gpu::host::openForReading(ruta));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            examen_ = rechazo(kNoSeAbre, CargaBMP::Rechazo::Sistema, errno);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            examen_ = rechazo(kNoSeAbre, CargaBMP::Rechazo::Sistema, EISDIR);
            return;
        }
        const bool regular = S_ISREG(st.st_mode);
        const bool fifo = S_ISFIFO(st.st_mode);
        if (!regular && !fifo && !S_ISCHR(st.st_mode)) {
            examen_ = rechazo(kNoSeAbre, CargaBMP::Rechazo::Sistema, EINVAL);
            return;
        }
        if (!regular) {
            // A FIFO stays non-blocking and is waited for with poll: a read before its writer
            // has come would be an end of file. A device is read as it blocks.
            if (!fifo) {
                if (!gpu::host::makeBlocking(fd.get())) {
                    examen_ = rechazo(kNoSeLee, CargaBMP::Rechazo::Sistema, errno);
                    return;
                }
            }
            if (CargaBMP leido = leerFlujo(fd.get(), fifo); !leido) {
                std::vector<unsigned char>().swap(bytes_);
                examen_ = std::move(leido);
                return;
            }
            examinarContenido(false);
            return;
        }
        const CabeceraBMP cabecera = examinarBMP(fd.get());
        if (cabecera.carga) {
            // The record reads it from the file itself when it is loaded.
            examen_ = cabecera.carga;
            ancho_ = cabecera.ancho;
            alto_ = cabecera.alto;
            longitudRegistro_ = cabecera.longitud;
            fd_ = fd.soltar();
            return;
        }
        if (cabecera.carga.rechazo != CargaBMP::Rechazo::OtroFormato) {
            examen_ = cabecera.carga;
            return;
        }
        const auto longitud = static_cast<uint64_t>(st.st_size);
        // More than the image module takes is refused before it is read.
        if (longitud > kMayorOtro) {
            examen_ = rechazo(bmp::kFileTooLarge, CargaBMP::Rechazo::Roto);
            return;
        }
        if (std::wstring falta = motivoFaltaMemoria(kParaCargar, longitud); !falta.empty()) {
            examen_ = CargaBMP{false, std::move(falta), CargaBMP::Rechazo::Memoria, 0};
            return;
        }
        if (const int e = leerArchivoEntero(fd.get(), static_cast<size_t>(longitud), bytes_)) {
            bytes_.clear();
            examen_ = rechazo(kNoSeLee, CargaBMP::Rechazo::Sistema, e);
            return;
        }
        // A BMP the record does not read, or no BMP at all.
        examinarContenido(true);
    } catch (const std::bad_alloc&) {
        bytes_.clear();
        examen_ = sinMemoria();
    }
}

ArchivoImagen ArchivoImagen::deDescriptor(int fd) {
    ArchivoImagen a;
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            a.examen_ = rechazo(kNoSeLee, CargaBMP::Rechazo::Sistema, errno);
            return a;
        }
        if (S_ISDIR(st.st_mode)) {
            a.examen_ = rechazo(kNoSeLee, CargaBMP::Rechazo::Sistema, EISDIR);
            return a;
        }
        // A regular file (a redirection) may have been read from already: it is read on from
        // where it stands, to its end. A descriptor handed over non-blocking is waited for.
        const bool sinBloqueo = gpu::host::isNonBlocking(fd);
        if (CargaBMP leido = a.leerFlujo(fd, sinBloqueo); !leido) {
            std::vector<unsigned char>().swap(a.bytes_);
            a.examen_ = std::move(leido);
            return a;
        }
        a.examinarContenido(false);
    } catch (const std::bad_alloc&) {
        a.bytes_.clear();
        a.examen_ = sinMemoria();
    }
    return a;
}

// Reads the stream `fd` to its end into bytes_, within the bounds the class describes; with
// `esperar`, `fd` is non-blocking and waited for. Ok, or the refusal.
CargaBMP ArchivoImagen::leerFlujo(int fd, bool esperar) {
    const uint64_t tope = memoriaPermitida();
    uint64_t mayor = kMayorOtro;  // until its first bytes say it is a BMP
    bool principioVisto = false;
    size_t usado = 0;
    // What its first bytes tell: no picture, or a size no record holds.
    const auto principio = [&]() -> CargaBMP {
        principioVisto = true;
        if (esBMP(bytes_.data(), usado)) return CargaBMP{true, {}};  // the record tells
        const TeselModuloFormatos* m = modulo();
        if (m == nullptr) return CargaBMP{true, {}};
        int w = 0, h = 0;
        return examinarOtroFormato(*m, bytes_.data(), usado, false, w, h);
    };
    for (;;) {
        if (bytes_.size() - usado < (size_t{1} << 16)) {
            // Never past what may be had, the block before and the one it grows into counted
            // together, nor much past the largest file it may be.
            const uint64_t hay = bytes_.size();
            const uint64_t queda = tope > hay ? tope - hay : 0;
            const uint64_t nueva = std::min<uint64_t>(
                {std::max<uint64_t>(2 * hay, 1 << 20), queda, mayor + (uint64_t{1} << 17)});
            if (nueva <= hay + (uint64_t{1} << 16))
                return rechazo(kNoSeLee, CargaBMP::Rechazo::Sistema, EFBIG);
            bytes_.reserve(static_cast<size_t>(nueva));  // exactly that, not what resize picks
            bytes_.resize(static_cast<size_t>(nueva));
        }
        if (esperar) {
            // Until there is something to read or the writer has come and gone.
            if (!gpu::host::waitReadable(fd)) {
                if (errno == EINTR) continue;
                return rechazo(kNoSeLee, CargaBMP::Rechazo::Sistema, errno);
            }
        }
        const ssize_t r = ::read(fd, bytes_.data() + usado, bytes_.size() - usado);
        if (r < 0 && (errno == EINTR || (esperar && errno == EAGAIN))) continue;
        if (r < 0) return rechazo(kNoSeLee, CargaBMP::Rechazo::Sistema, errno);
        if (r == 0) break;
        const bool antes = usado >= 2;
        usado += static_cast<size_t>(r);
        if (!antes && usado >= 2 && esBMP(bytes_.data(), usado)) mayor = kMayorBMP;
        if (usado > mayor) return rechazo(bmp::kFileTooLarge, CargaBMP::Rechazo::Roto);
        if (!principioVisto && usado >= kPrincipio)
            if (CargaBMP dicho = principio(); !dicho) return dicho;
    }
    bytes_.resize(usado);
    bytes_.shrink_to_fit();
    return CargaBMP{true, {}};
}

// The whole file is held. A BMP of the record's kind is left to it, once its headers are
// checked; of any other kind the module tells the size, when the header says it.
void ArchivoImagen::examinarContenido(bool registroLoRechaza) {
    examen_ = CargaBMP{true, {}};
    const bool bmp = esBMP(bytes_.data(), bytes_.size());
    if (bmp && !registroLoRechaza) {
        const CabeceraBMP cabecera = examinarBMP(bytes_.data(), bytes_.size());
        if (cabecera.carga) {
            ancho_ = cabecera.ancho;
            alto_ = cabecera.alto;
            longitudRegistro_ = cabecera.longitud;
            return;
        }
        if (cabecera.carga.rechazo != CargaBMP::Rechazo::OtroFormato) {
            examen_ = cabecera.carga;
            return;
        }
    }
    const TeselModuloFormatos* m = modulo();
    if (m == nullptr) {
        examen_ = sinModulo();
        return;
    }
    decodificada_ = true;
    int w = 0, h = 0;
    examen_ = examinarOtroFormato(*m, bytes_.data(), bytes_.size(), true, w, h);
    if (!examen_ || w <= 0 || h <= 0) return;  // else decoding will tell
    ancho_ = w;
    alto_ = h;
    longitudRegistro_ = bmp::kPixelOffset + bmp::pixelAreaSize(w, h);
}

uint64_t ArchivoImagen::bytesRetenidos() const {
    return bytes_.capacity();
}

MedidaImagen ArchivoImagen::medida() const {
    return MedidaImagen{ancho_, alto_, longitudRegistro_, bytesRetenidos(), decodificada_};
}

CargaBMP ArchivoImagen::limites(const UsoImagen& uso) const {
    if (!examen_) return CargaBMP{true, {}};
    return limitesImagen(medida(), uso);
}

CargaBMP limitesImagen(const MedidaImagen& m, const UsoImagen& uso) {
    if (m.ancho <= 0 || m.alto <= 0) return CargaBMP{true, {}};
    if (m.decodificada)
        if (const wchar_t* motivo = bmp::decodedSizeRefusal(m.ancho, m.alto))
            return rechazo(motivo, CargaBMP::Rechazo::Roto);
    if (uso.segmentar)
        if (std::wstring motivo = motivoRechazoTamano(m.ancho, m.alto); !motivo.empty())
            return CargaBMP{false, std::move(motivo), CargaBMP::Rechazo::Roto, 0};
    // The load: the record's block, and for a decoded picture the file held, the picture as the
    // reader decodes it (4 bytes a pixel) and the file of the record's kind it becomes.
    const uint64_t registro =
        m.longitudRegistro > bmp::kFileHeaderSize ? m.longitudRegistro - bmp::kFileHeaderSize : 0;
    uint64_t carga = m.retenidos + registro;
    if (m.decodificada) {
        const uint64_t pixeles =
            uint64_t{4} * static_cast<uint64_t>(m.ancho) * static_cast<uint64_t>(m.alto);
        carga = m.retenidos + m.longitudRegistro + std::max(pixeles, m.longitudRegistro);
    }
    const wchar_t* para = kParaCargar;
    uint64_t necesaria = carga;
    if (uso.segmentar) {
        const MemoriaImagen run = memoriaImagen(m.ancho, m.alto, m.longitudRegistro,
                                                dispositivoEnEsteEquipo(), uso.conRegiones);
        para = kParaSegmentar;
        necesaria = std::max(carga, run.total() + m.retenidos);
    }
    std::wstring falta = uso.pedirMemoria ? uso.pedirMemoria(para, necesaria, uso.reutilizable)
                                          : motivoFaltaMemoria(para, necesaria, uso.reutilizable);
    if (!falta.empty()) return CargaBMP{false, std::move(falta), CargaBMP::Rechazo::Memoria, 0};
    return CargaBMP{true, {}};
}

CargaBMP ArchivoImagen::cargar(ImagenBMP& imagen) {
    if (!examen_) return examen_;
    CargaBMP r;
    if (fd_ >= 0) {
        r = imagen.loadBMPFromDescriptor(fd_);
        ::close(std::exchange(fd_, -1));
    } else {
        try {
            r = cargarDeMemoria(imagen, bytes_.data(), bytes_.size(), decodificada_);
        } catch (const std::bad_alloc&) {
            r = sinMemoria();
        }
        std::vector<unsigned char>().swap(bytes_);
    }
    examen_ = CargaBMP{false, kSinImagen, CargaBMP::Rechazo::Sistema, 0};  // loaded once only
    return r;
}

CargaBMP cargarImagen(ImagenBMP& imagen, const std::string& ruta) {
    ArchivoImagen archivo(ruta);
    if (CargaBMP limites = archivo.limites(); !limites) return limites;
    return archivo.cargar(imagen);
}

std::wstring textoRechazo(const CargaBMP& carga) {
    if (carga.error == 0) return carga.motivo;
    std::wstring texto = carga.motivo;
    if (!texto.empty() && texto.back() == L'.') texto.pop_back();
    return texto + L": " + textoDelSistema(carga.error);
}

std::wstring textoFallo(const Guardado& guardado) {
    if (guardado.error == 0) return guardado.motivo;
    std::wstring texto = guardado.motivo;
    if (!texto.empty() && texto.back() == L'.') texto.pop_back();
    return texto + L": " + textoErrorEscritura(guardado.error);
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
bool codificarConModulo(const unsigned char* filas, size_t paso, int ancho, int alto, int gris,
                        int32_t ppmX, int32_t ppmY, FormatoImagen formato,
                        std::vector<unsigned char>& bytes, std::wstring& motivo) {
    const TeselModuloFormatos* m = modulo();
    if (m == nullptr) {
        moduloFormatosDisponible(&motivo);
        return false;
    }
    char detalle[256] = {};
    bytes.clear();
    const int r = m->codificar(filas, paso, ancho, alto, gris, ppmX > 0 ? ppmX : kPixelesPorMetro,
                               ppmY > 0 ? ppmY : kPixelesPorMetro, nombreQt(formato),
                               calidadDe(formato), reservarBytes, &bytes, detalle, sizeof detalle);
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
        // The record's own file: its header as it saves it, behind a file header that says
        // where the rows start.
        bytes.resize(bmp::kPixelOffset + static_cast<size_t>(info.biSizeImage));
        bmp::writeHeaders(bytes.data(), imagen.cabeceraParaGuardar());
        std::memcpy(bytes.data() + bmp::kPixelOffset, imagen.pixelRows, info.biSizeImage);
        return true;
    }
    return codificarConModulo(imagen.pixelRows, imagen.rowStride(), info.biWidth, info.biHeight, 0,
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
    return codificarConModulo(filas, paso, ancho, alto, 1, 0, 0, FormatoImagen::PNG, bytes, motivo);
}
bool codificarGris16(const uint16_t* filas, size_t paso, int ancho, int alto,
                     std::vector<unsigned char>& bytes, std::wstring& motivo) {
    return codificarConModulo(reinterpret_cast<const unsigned char*>(filas), paso, ancho, alto, 2,
                              0, 0, FormatoImagen::PNG, bytes, motivo);
}
}  // namespace detalle

}  // namespace tesel
