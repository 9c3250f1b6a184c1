#include "document/ImagenBMP.h"

#include "document/Descriptor.h"
#include "document/EscrituraArchivo.h"
#include "document/Memoria.h"
#include "document/Utf8.h"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>

#include "engine/ImagenCUDA.h"

// The headers are copied byte for byte between file and structs.
static_assert(std::endian::native == std::endian::little);

// Where a load reads its bytes from: an open file or a whole file held in memory.
class FuenteBMP {
  public:
    virtual ~FuenteBMP() = default;
    virtual uint64_t longitud() const = 0;
    // Reads exactly n bytes from position pos; false if the source cannot deliver them all.
    virtual bool leer(uint64_t pos, unsigned char* destino, size_t n) = 0;
};

namespace {

namespace bmp = tesel::bmp;

// Why a file is refused, in the words the user sees; those about its sizes and where its rows
// are belong to the layout (BmpLayout.h).
constexpr const wchar_t* kNoSeAbre = L"No se puede abrir el archivo.";
constexpr const wchar_t* kNoSeLee = L"No se puede leer el archivo.";
constexpr const wchar_t* kNoEsBMP = L"El archivo no es una imagen BMP.";
constexpr const wchar_t* kComprimida =
    L"La imagen BMP está comprimida; solo se admiten imágenes sin comprimir.";
constexpr const wchar_t* kNo24Bits = L"La imagen BMP no es de 24 bits por píxel.";
constexpr const wchar_t* kCabeceraNoAdmitida =
    L"La cabecera de la imagen BMP tiene un formato no admitido.";

using Rechazo = CargaBMP::Rechazo;

CargaBMP rechazo(std::wstring motivo, Rechazo tipo = Rechazo::Roto, int error = 0) {
    return CargaBMP{false, std::move(motivo), tipo, error};
}

// Info header sizes of 24-bit files as image editors write them; the first 40 bytes of each are
// the 40-byte header.
bool tamanoCabeceraAdmitido(uint32_t biSize) {
    return biSize == 40 || biSize == 52 || biSize == 56 || biSize == 108 || biSize == 124;
}

// OS/2's info headers: 12 bytes (OS/2 1.x, with 16-bit sizes), 16 to 64 bytes (OS/2 2.x, 16 being
// its shortest form). Their fields past the first few are not where the 40-byte header has
// them, so nothing else in the header says anything true about such a file.
bool cabeceraOS2(uint32_t biSize) {
    return biSize == 12 || biSize == 16 || biSize == 64;
}

std::wstring textoOS2(uint32_t biSize) {
    return L"La imagen BMP tiene una cabecera de OS/2 de " + std::to_wstring(biSize) +
           L" bytes; solo se admiten las cabeceras de Windows.";
}

// Reads exactly n bytes at pos; 0, or the error number.
int leerTodo(int fd, uint64_t pos, unsigned char* destino, size_t n) {
    while (n > 0) {
        const size_t trozo = std::min<size_t>(n, size_t{1} << 30);
        const long long r = tesel::gpu::host::readAt(fd, destino, trozo, pos);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return EIO;  // the file shrank since it was measured
        destino += r;
        pos += static_cast<uint64_t>(r);
        n -= static_cast<size_t>(r);
    }
    return 0;
}

class FuenteArchivo final : public FuenteBMP {
  public:
    FuenteArchivo(int fd, uint64_t longitud) : fd_(fd), longitud_(longitud) {}
    uint64_t longitud() const override { return longitud_; }
    // A large read goes in pieces side by side: from the page cache a read is a copy, and the
    // copy and the first touch of the block's fresh pages then run on several cores. The pieces
    // start on 2 MiB boundaries of the block, so no two readers fault in the same page.
    bool leer(uint64_t pos, unsigned char* destino, size_t n) override {
        constexpr size_t kPagina = size_t{2} << 20;
        const int lectores = static_cast<int>(std::min<size_t>(
            {n / (2 * kPagina), 8, static_cast<size_t>(tesel::gpu::cpuThreads())}));
        int error = 0;
        if (lectores <= 1) {
            error = leerTodo(fd_, pos, destino, n);
        } else {
            const auto inicio = reinterpret_cast<uintptr_t>(destino);
            const size_t trozo = (n / lectores + kPagina - 1) / kPagina * kPagina;
            auto corte = [&](int k) -> size_t {  // where piece k starts, from the block's start
                if (k == 0) return 0;
                const uintptr_t a = (inicio + k * trozo) / kPagina * kPagina;
                return std::min<size_t>(a - inicio, n);
            };
            std::atomic<int> primero{0};
            tesel::gpu::forEachPart(lectores, [&](int k, int) {
                const size_t a = corte(k), b = k + 1 == lectores ? n : corte(k + 1);
                if (b <= a) return;
                if (const int e = leerTodo(fd_, pos + a, destino + a, b - a)) {
                    int ninguno = 0;
                    primero.compare_exchange_strong(ninguno, e);
                }
            });
            error = primero.load();
        }
        if (error) errno = error;
        return error == 0;
    }

  private:
    int fd_;
    uint64_t longitud_;
};

class FuenteMemoria final : public FuenteBMP {
  public:
    FuenteMemoria(const unsigned char* datos, size_t n) : datos_(datos), n_(n) {}
    uint64_t longitud() const override { return n_; }
    bool leer(uint64_t pos, unsigned char* destino, size_t n) override {
        if (pos > n_ || n > n_ - pos) {
            errno = EIO;
            return false;
        }
        if (n > 0) std::memcpy(destino, datos_ + pos, n);
        return true;
    }

  private:
    const unsigned char* datos_;
    size_t n_;
};

// Large images are split and merged by every core the CPU device uses; small ones are not worth
// waking them.
int hilosPara(size_t pixeles) {
    return pixeles >= (size_t{1} << 20) ? tesel::gpu::cpuThreads() : 1;
}

}  // namespace

ImagenBMP::ImagenBMP() : engine(std::make_unique<ImagenCUDA>()) {}

ImagenBMP::~ImagenBMP() {
    bmpData.reset();
    pixelRows = nullptr;
    planeR.reset();
    planeG.reset();
    planeB.reset();
    infoHeader.reset();
    engine.reset();
}

namespace {

// What the headers say of a file the record can load.
struct Plan {
    BitmapInfoHeader info{};
    uint64_t longitud = 0;
    uint64_t inicioPixeles = 0;
    uint64_t areaPixeles = 0;
    uint32_t tamanoDatos = 0;  // the record's block: the file after its file header
    int32_t relleno = 0;
};

// Every check is made against the file's real length, before anything is allocated.
CargaBMP examinar(FuenteBMP& fuente, Plan& plan) {
    const uint64_t longitud = fuente.longitud();

    // What a short file lacks reads as zeros, so the format tests see the same values whatever
    // the file's length.
    unsigned char cabeceras[bmp::kFileHeaderSize + bmp::kInfoHeaderSize] = {};
    if (!fuente.leer(0, cabeceras, std::min<uint64_t>(longitud, sizeof cabeceras)))
        return rechazo(kNoSeLee, Rechazo::Sistema, errno);
    BitmapFileHeader archivo;
    std::memcpy(&archivo, cabeceras, bmp::kFileHeaderSize);
    BitmapInfoHeader& info = plan.info;
    std::memcpy(&info, cabeceras + bmp::kFileHeaderSize, bmp::kInfoHeaderSize);

    if (archivo.bfType != bmp::kSignature) return rechazo(kNoEsBMP, Rechazo::OtroFormato);
    // The header's size comes first: in a shorter header the fields tested next are pixels.
    if (longitud >= bmp::kFileHeaderSize + 4 && cabeceraOS2(info.biSize))
        return rechazo(textoOS2(info.biSize), Rechazo::OtroFormato);
    if (longitud < bmp::kFileHeaderSize + bmp::kInfoHeaderSize)
        return rechazo(bmp::kHeadersMissing);
    if (info.biCompression != 0) return rechazo(kComprimida, Rechazo::OtroFormato);
    if (info.biBitCount != 24) return rechazo(kNo24Bits, Rechazo::OtroFormato);

    if (!tamanoCabeceraAdmitido(info.biSize))
        return rechazo(kCabeceraNoAdmitida, Rechazo::OtroFormato);
    const uint64_t finCabeceras = uint64_t{bmp::kFileHeaderSize} + info.biSize;
    if (longitud < finCabeceras) return rechazo(bmp::kHeadersMissing);
    if (!bmp::fitsRecordBlock(longitud - bmp::kFileHeaderSize)) return rechazo(bmp::kFileTooLarge);

    const int64_t ancho = info.biWidth;
    const int64_t alto = info.biHeight;
    if (alto < 0) return rechazo(bmp::kTopDown, Rechazo::OtroFormato);
    if (const wchar_t* motivo = bmp::sizeRefusal(ancho, alto)) return rechazo(motivo);

    const uint64_t inicioPixeles = archivo.bfOffBits;
    if (inicioPixeles < finCabeceras) return rechazo(bmp::kPixelsInHeaders);
    if (inicioPixeles >= longitud) return rechazo(bmp::kPixelsPastEnd);
    const uint64_t areaPixeles = longitud - inicioPixeles;
    if (areaPixeles < bmp::pixelAreaSize(ancho, alto)) return rechazo(bmp::kRowsMissing);

    plan.longitud = longitud;
    plan.inicioPixeles = inicioPixeles;
    plan.areaPixeles = areaPixeles;
    plan.tamanoDatos = static_cast<uint32_t>(longitud - bmp::kFileHeaderSize);
    plan.relleno = bmp::rowPadding(ancho);
    return CargaBMP{true, {}};
}

// The open file, or -1 with `fallo` saying why.
int abrirParaLeer(const std::wstring& path, uint64_t& longitud, CargaBMP& fallo) {
    std::string ruta;
    if (!tesel::aUtf8Estricto(path, ruta)) {
        fallo = rechazo(kNoSeAbre, Rechazo::Sistema, EINVAL);
        return -1;
    }
    // Non-blocking, so that naming a pipe does not hang the program before it is refused.
    tesel::Descriptor fd(tesel::gpu::host::openForReading(ruta));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        fallo = rechazo(kNoSeAbre, Rechazo::Sistema, errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fallo = rechazo(kNoSeAbre, Rechazo::Sistema, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return -1;
    }
    longitud = static_cast<uint64_t>(st.st_size);
    return fd.soltar();
}

// The headers of a file, its pixels left unread.
CabeceraBMP examinarFuente(FuenteBMP& fuente) {
    CabeceraBMP c;
    try {
        Plan plan;
        c.carga = examinar(fuente, plan);
        if (c.carga) {
            c.ancho = plan.info.biWidth;
            c.alto = plan.info.biHeight;
            c.longitud = plan.longitud;
        }
    } catch (const std::bad_alloc&) {
        c.carga = rechazo(tesel::textoFaltaMemoria(tesel::kParaCargar, 0), Rechazo::Memoria);
    }
    return c;
}

// The headers of an open file of `longitud` bytes.
CabeceraBMP examinarAbierto(int fd, uint64_t longitud) {
    FuenteArchivo fuente(fd, longitud);
    return examinarFuente(fuente);
}

}  // namespace

CabeceraBMP examinarBMP(const unsigned char* datos, size_t n) {
    FuenteMemoria fuente(datos, datos == nullptr ? 0 : n);
    return examinarFuente(fuente);
}

CabeceraBMP examinarBMP(const std::wstring& ruta) {
    CabeceraBMP c;
    try {
        uint64_t longitud = 0;
        const tesel::Descriptor fd(abrirParaLeer(ruta, longitud, c.carga));
        if (fd.get() < 0) return c;
        return examinarAbierto(fd.get(), longitud);
    } catch (const std::bad_alloc&) {
        c.carga = rechazo(tesel::textoFaltaMemoria(tesel::kParaCargar, 0), Rechazo::Memoria);
    }
    return c;
}

namespace {

// The length of an open regular file, or false with `fallo` saying why.
bool longitudDe(int fd, uint64_t& longitud, CargaBMP& fallo) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fallo = rechazo(kNoSeLee, Rechazo::Sistema, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        fallo = rechazo(kNoSeLee, Rechazo::Sistema, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return false;
    }
    longitud = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace

CabeceraBMP examinarBMP(int fd) {
    CabeceraBMP c;
    uint64_t longitud = 0;
    if (!longitudDe(fd, longitud, c.carga)) return c;
    return examinarAbierto(fd, longitud);
}

CargaBMP ImagenBMP::loadBMPFromDescriptor(int fd) {
    try {
        uint64_t longitud = 0;
        CargaBMP fallo;
        if (!longitudDe(fd, longitud, fallo)) return fallo;
        tesel::gpu::host::adviseSequential(fd);
        FuenteArchivo fuente(fd, longitud);
        return cargar(fuente);
    } catch (const std::bad_alloc&) {
        return rechazo(tesel::textoFaltaMemoria(tesel::kParaCargar, 0), Rechazo::Memoria);
    }
}

CargaBMP ImagenBMP::loadBMP(const std::wstring& path) {
    try {
        uint64_t longitud = 0;
        CargaBMP fallo;
        const tesel::Descriptor fd(abrirParaLeer(path, longitud, fallo));
        if (fd.get() < 0) return fallo;
        tesel::gpu::host::adviseSequential(fd.get());
        FuenteArchivo fuente(fd.get(), longitud);
        return cargar(fuente);
    } catch (const std::bad_alloc&) {
        return rechazo(tesel::textoFaltaMemoria(tesel::kParaCargar, 0), Rechazo::Memoria);
    }
}

CargaBMP ImagenBMP::loadBMPFromMemory(const unsigned char* data, size_t size) {
    try {
        FuenteMemoria fuente(data, data == nullptr ? 0 : size);
        return cargar(fuente);
    } catch (const std::bad_alloc&) {
        return rechazo(tesel::textoFaltaMemoria(tesel::kParaCargar, 0), Rechazo::Memoria);
    }
}

// The new blocks are built aside: a refused file leaves the record exactly as it was.
CargaBMP ImagenBMP::cargar(FuenteBMP& fuente) {
    Plan plan;
    if (CargaBMP examen = examinar(fuente, plan); !examen) return examen;
    // The block is the file's length, the old image is still held while it is filled. The
    // block of the image before that one is filled again when it has this very size.
    std::unique_ptr<unsigned char[]> datos;
    std::unique_ptr<BitmapInfoHeader> info;
    if (bloqueLibre_ && bloqueLibreTamano_ == plan.tamanoDatos) {
        datos = std::move(bloqueLibre_);
        bloqueLibreTamano_ = 0;
    } else if (std::wstring falta = tesel::motivoFaltaMemoria(tesel::kParaCargar, plan.tamanoDatos);
               !falta.empty()) {
        return rechazo(std::move(falta), Rechazo::Memoria);
    }
    try {
        if (!datos) datos = std::make_unique_for_overwrite<unsigned char[]>(plan.tamanoDatos);
        info = std::make_unique<BitmapInfoHeader>(plan.info);
    } catch (const std::bad_alloc&) {
        guardarBloqueLibre(std::move(datos), plan.tamanoDatos);
        return rechazo(tesel::textoFaltaMemoria(tesel::kParaCargar, plan.tamanoDatos),
                       Rechazo::Memoria);
    }

    // The record always holds a 40-byte info header with its pixel rows right after it, so a
    // file saved from it is well formed whatever header the source had.
    info->biSize = bmp::kInfoHeaderSize;
    info->biSizeImage = static_cast<uint32_t>(plan.areaPixeles);
    std::memcpy(datos.get(), info.get(), bmp::kInfoHeaderSize);
    unsigned char* filas = datos.get() + bmp::kInfoHeaderSize;
    if (!fuente.leer(plan.inicioPixeles, filas, plan.areaPixeles)) {
        const int error = errno;
        guardarBloqueLibre(std::move(datos), plan.tamanoDatos);
        return rechazo(kNoSeLee, Rechazo::Sistema, error);
    }
    // The block is the file's length, the rows may sit further on in the file; nothing reads
    // the rest, but it holds no stray memory either.
    std::memset(filas + plan.areaPixeles, 0,
                plan.tamanoDatos - bmp::kInfoHeaderSize - plan.areaPixeles);

    infoHeader = std::move(info);
    std::swap(bmpData, datos);
    guardarBloqueLibre(std::move(datos), bmpDataSize);
    bmpDataSize = plan.tamanoDatos;
    pixelRows = filas;
    rowPadding = plan.relleno;
    avisoDibujoMostrado_ = false;
    return CargaBMP{true, {}};
}

// Fresh memory is mapped page by page as the file is read into it, and the C library returns a
// large block to the system when it is freed: always, past 32 MiB or where the environment sets
// its thresholds, as a Dask nanny does for its workers. A batch of photographs of one size then
// paid for a new mapping on every load. Up to that size one block is kept; a larger one is
// returned, as before.
void ImagenBMP::guardarBloqueLibre(std::unique_ptr<unsigned char[]> bloque, uint32_t tamano) {
    constexpr uint32_t kMayorGuardado = uint32_t{32} << 20;
    if (!bloque || tamano > kMayorGuardado) return;
    bloqueLibre_ = std::move(bloque);
    bloqueLibreTamano_ = tamano;
}

void ImagenBMP::vaciar() {
    bloqueLibre_.reset();
    bloqueLibreTamano_ = 0;
    bmpData.reset();
    pixelRows = nullptr;
    bmpDataSize = 0;
    infoHeader.reset();
    rowPadding = 0;
    planeR.reset();
    planeG.reset();
    planeB.reset();
    planesAncho = planesAlto = 0;
    avisoDibujoMostrado_ = false;
}

int ImagenBMP::saveBMP(const std::wstring& path) {
    ultimoErrorGuardar_ = 0;
    if (!tieneImagen() || !infoHeader) return 0;
    try {
        std::string ruta;
        if (!tesel::aUtf8Estricto(path, ruta)) return 0;

        const BitmapFileHeader archivo = bmp::fileHeaderFor(infoHeader->biSizeImage);
        const BitmapInfoHeader info = cabeceraParaGuardar();
        ultimoErrorGuardar_ = tesel::escribirArchivo(
            ruta, {{reinterpret_cast<const unsigned char*>(&archivo), bmp::kFileHeaderSize},
                   {reinterpret_cast<const unsigned char*>(&info), bmp::kInfoHeaderSize},
                   {pixelRows, infoHeader->biSizeImage}});
    } catch (const std::bad_alloc&) {
        ultimoErrorGuardar_ = ENOMEM;
    }
    return ultimoErrorGuardar_ == 0 ? 1 : 0;
}

BitmapInfoHeader ImagenBMP::cabeceraParaGuardar() const {
    // A file of one plane and no colour table, as its 24 bits per pixel demand: readers refuse
    // other values. The record keeps what the file it came from said.
    BitmapInfoHeader info = *infoHeader;
    info.biPlanes = 1;
    info.biClrUsed = 0;
    info.biClrImportant = 0;
    return info;
}

int ImagenBMP::drawImage(ContextoDibujo& dc) {
    if (!tieneImagen()) return 1;
    const BitmapInfoHeader& info = *infoHeader;
    const int dibujadas = dc.setDIBitsToDevice(10, 10, info.biWidth, info.biHeight, 0, 0, 0,
                                               info.biHeight, pixelRows, info);
    if (dibujadas == 0) {
        // The view draws on every repaint: one message per image, not one per repaint.
        if (!avisoDibujoMostrado_) {
            avisoDibujoMostrado_ = true;
            dc.mostrarMensaje(L"Error en SetDIBitsToDevice");
        }
        return 1;
    }
    return 0;
}

PlanosImagen ImagenBMP::planos() const {
    if (!planeR || !planeG || !planeB || planesAncho <= 0 || planesAlto <= 0 ||
        planesAncho != ancho() || planesAlto != alto())
        return {};
    return {planesAncho, planesAlto, planeR.get(), planeG.get(), planeB.get()};
}

int ImagenBMP::splitChannels() {
    if (!tieneImagen() || ancho() <= 0 || alto() <= 0) return 0;
    const auto w = static_cast<size_t>(ancho());
    const auto h = static_cast<size_t>(alto());
    const size_t paso = rowStride();
    // Planes of this very size are written over rather than made again: fresh memory costs more
    // to touch than the copy into it.
    if (!planeR || !planeG || !planeB || planesAncho != ancho() || planesAlto != alto()) {
        // The old planes go first: they are of no use to this image, and memory may only hold
        // one set.
        planeR.reset();
        planeG.reset();
        planeB.reset();
        planesAncho = planesAlto = 0;
        try {
            planeR = std::make_unique_for_overwrite<unsigned char[]>(w * h);
            planeG = std::make_unique_for_overwrite<unsigned char[]>(w * h);
            planeB = std::make_unique_for_overwrite<unsigned char[]>(w * h);
        } catch (const std::bad_alloc&) {
            planeR.reset();
            planeG.reset();
            planeB.reset();
            return 0;
        }
        planesAncho = ancho();
        planesAlto = alto();
    }
    const unsigned char* const filas = pixelRows;
    unsigned char* const r = planeR.get();
    unsigned char* const g = planeG.get();
    unsigned char* const b = planeB.get();
    const long long altoFilas = static_cast<long long>(h);
    tesel::gpu::parallelRanges(
        altoFilas, hilosPara(w * h), [&](long long desdeFila, long long hastaFila) {
            for (long long y = desdeFila; y < hastaFila; ++y) {
                // Rows are stored bottom-up.
                const unsigned char* __restrict__ fila =
                    filas + (h - 1 - static_cast<size_t>(y)) * paso;
                unsigned char* __restrict__ pr = r + static_cast<size_t>(y) * w;
                unsigned char* __restrict__ pg = g + static_cast<size_t>(y) * w;
                unsigned char* __restrict__ pb = b + static_cast<size_t>(y) * w;
                for (size_t x = 0; x < w; ++x) {
                    pb[x] = fila[3 * x];
                    pg[x] = fila[3 * x + 1];
                    pr[x] = fila[3 * x + 2];
                }
            }
        });
    return 0;
}

int ImagenBMP::mergeChannels(unsigned char* destino) {
    if (!tieneImagen() || ancho() <= 0 || alto() <= 0) return 0;
    // Planes left from an image of another size would be read past their end.
    if (!planeR || !planeG || !planeB || planesAncho != ancho() || planesAlto != alto()) return 0;
    const auto w = static_cast<size_t>(ancho());
    const auto h = static_cast<size_t>(alto());
    const size_t paso = rowStride();
    // The padding of every row and whatever follows the last row are cleared.
    unsigned char* const filas = destino ? destino : pixelRows;
    const size_t filasBytes = paso * h;
    std::memset(filas + filasBytes, 0, infoHeader->biSizeImage - filasBytes);
    const unsigned char* const r = planeR.get();
    const unsigned char* const g = planeG.get();
    const unsigned char* const b = planeB.get();
    const size_t relleno = static_cast<size_t>(bmp::rowPadding(ancho()));
    const long long altoFilas = static_cast<long long>(h);
    tesel::gpu::parallelRanges(
        altoFilas, hilosPara(w * h), [&](long long desdeFila, long long hastaFila) {
            for (long long y = desdeFila; y < hastaFila; ++y) {
                unsigned char* __restrict__ fila = filas + (h - 1 - static_cast<size_t>(y)) * paso;
                const unsigned char* __restrict__ pr = r + static_cast<size_t>(y) * w;
                const unsigned char* __restrict__ pg = g + static_cast<size_t>(y) * w;
                const unsigned char* __restrict__ pb = b + static_cast<size_t>(y) * w;
                for (size_t x = 0; x < w; ++x) {
                    fila[3 * x] = pb[x];
                    fila[3 * x + 1] = pg[x];
                    fila[3 * x + 2] = pr[x];
                }
                std::memset(fila + 3 * w, 0, relleno);
            }
        });
    return 0;
}
