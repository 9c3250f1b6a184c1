#include "document/ImagenBMP.h"

#include "document/Descriptor.h"
#include "document/EscrituraArchivo.h"
#include "document/Utf8.h"
#include "platform/gpu/Platform.h"

#include <fcntl.h>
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

constexpr uint16_t kTipoBM = 0x4D42;
constexpr uint32_t kCabeceraArchivo = sizeof(BitmapFileHeader);
constexpr uint32_t kCabeceraInfo = sizeof(BitmapInfoHeader);

// Why a file is refused, in the words the user sees.
constexpr const wchar_t* kNoSeAbre = L"No se puede abrir el archivo.";
constexpr const wchar_t* kNoSeLee = L"No se puede leer el archivo.";
constexpr const wchar_t* kNoEsBMP = L"El archivo no es una imagen BMP.";
constexpr const wchar_t* kComprimida =
    L"La imagen BMP está comprimida; solo se admiten imágenes sin comprimir.";
constexpr const wchar_t* kNo24Bits = L"La imagen BMP no es de 24 bits por píxel.";
constexpr const wchar_t* kCabeceraNoAdmitida =
    L"La cabecera de la imagen BMP tiene un formato no admitido.";
constexpr const wchar_t* kFaltanCabeceras =
    L"El archivo está incompleto: faltan las cabeceras de la imagen.";
constexpr const wchar_t* kDemasiadoGrande = L"El archivo es demasiado grande.";
constexpr const wchar_t* kMedidasNoValidas = L"La imagen no tiene un ancho y un alto válidos.";
constexpr const wchar_t* kDeArribaAbajo =
    L"La imagen guarda sus filas de arriba abajo; ese orden no se admite.";
constexpr const wchar_t* kDemasiadosPixeles = L"La imagen tiene demasiados píxeles.";
constexpr const wchar_t* kFilasDemasiadoLargas = L"Las filas de la imagen son demasiado largas.";
constexpr const wchar_t* kPixelesEnCabeceras =
    L"Los píxeles de la imagen empiezan dentro de sus cabeceras.";
constexpr const wchar_t* kPixelesTrasElFinal =
    L"Los píxeles de la imagen empiezan después del final del archivo.";
constexpr const wchar_t* kFaltanFilas = L"El archivo está incompleto: faltan filas de píxeles.";

using Rechazo = CargaBMP::Rechazo;

CargaBMP rechazo(const wchar_t* motivo, Rechazo tipo = Rechazo::Roto, int error = 0) {
    return CargaBMP{false, motivo, tipo, error};
}

// Info header sizes of 24-bit files as image editors write them; the first 40 bytes of each are
// the 40-byte header.
bool tamanoCabeceraAdmitido(uint32_t biSize) {
    return biSize == 40 || biSize == 52 || biSize == 56 || biSize == 108 || biSize == 124;
}

class FuenteArchivo final : public FuenteBMP {
  public:
    FuenteArchivo(int fd, uint64_t longitud) : fd_(fd), longitud_(longitud) {}
    uint64_t longitud() const override { return longitud_; }
    bool leer(uint64_t pos, unsigned char* destino, size_t n) override {
        while (n > 0) {
            const size_t trozo = std::min<size_t>(n, size_t{1} << 30);
            const ssize_t r = pread(fd_, destino, trozo, static_cast<off_t>(pos));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) {  // the file shrank since it was measured
                errno = EIO;
                return false;
            }
            destino += r;
            pos += static_cast<uint64_t>(r);
            n -= static_cast<size_t>(r);
        }
        return true;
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

CargaBMP ImagenBMP::loadBMP(const std::wstring& path) {
    std::string ruta;
    if (!tesel::aUtf8Estricto(path, ruta)) return rechazo(kNoSeAbre, Rechazo::Sistema, EINVAL);
    // Non-blocking, so that naming a pipe does not hang the program before it is refused.
    tesel::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return rechazo(kNoSeAbre, Rechazo::Sistema, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return rechazo(kNoSeAbre, Rechazo::Sistema, errno);
    if (!S_ISREG(st.st_mode))
        return rechazo(kNoSeAbre, Rechazo::Sistema, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    FuenteArchivo fuente(fd.get(), static_cast<uint64_t>(st.st_size));
    return cargar(fuente);
}

CargaBMP ImagenBMP::loadBMPFromMemory(const unsigned char* data, size_t size) {
    FuenteMemoria fuente(data, data == nullptr ? 0 : size);
    return cargar(fuente);
}

// Everything is checked against the file's real length before anything is allocated, and the new
// blocks are built aside: a refused file leaves the record exactly as it was.
CargaBMP ImagenBMP::cargar(FuenteBMP& fuente) {
    const uint64_t longitud = fuente.longitud();

    // What a short file lacks reads as zeros, so the three format tests see the same values
    // whatever the file's length.
    unsigned char cabeceras[kCabeceraArchivo + kCabeceraInfo] = {};
    if (!fuente.leer(0, cabeceras, std::min<uint64_t>(longitud, sizeof cabeceras)))
        return rechazo(kNoSeLee, Rechazo::Sistema, errno);
    BitmapFileHeader archivo;
    std::memcpy(&archivo, cabeceras, kCabeceraArchivo);
    auto info = std::make_unique<BitmapInfoHeader>();
    std::memcpy(info.get(), cabeceras + kCabeceraArchivo, kCabeceraInfo);

    if (archivo.bfType != kTipoBM) return rechazo(kNoEsBMP, Rechazo::OtroFormato);
    if (info->biCompression != 0) return rechazo(kComprimida, Rechazo::OtroFormato);
    if (info->biBitCount != 24) return rechazo(kNo24Bits, Rechazo::OtroFormato);

    if (!tamanoCabeceraAdmitido(info->biSize))
        return rechazo(kCabeceraNoAdmitida, Rechazo::OtroFormato);
    const uint64_t finCabeceras = uint64_t{kCabeceraArchivo} + info->biSize;
    if (longitud < finCabeceras) return rechazo(kFaltanCabeceras);
    if (longitud - kCabeceraArchivo > UINT32_MAX) return rechazo(kDemasiadoGrande);

    const int64_t ancho = info->biWidth;
    const int64_t alto = info->biHeight;
    if (alto < 0) return rechazo(kDeArribaAbajo, Rechazo::OtroFormato);
    if (ancho <= 0 || alto == 0) return rechazo(kMedidasNoValidas);
    if (ancho * alto >= (int64_t{1} << 31)) return rechazo(kDemasiadosPixeles);
    const int64_t relleno = ancho % 4;  // makes 3 × ancho + relleno a multiple of 4
    const int64_t paso = 3 * ancho + relleno;
    if (paso > INT32_MAX) return rechazo(kFilasDemasiadoLargas);

    const uint64_t inicioPixeles = archivo.bfOffBits;
    if (inicioPixeles < finCabeceras) return rechazo(kPixelesEnCabeceras);
    if (inicioPixeles >= longitud) return rechazo(kPixelesTrasElFinal);
    const uint64_t areaPixeles = longitud - inicioPixeles;
    if (areaPixeles < static_cast<uint64_t>(paso * alto)) return rechazo(kFaltanFilas);

    // The record always holds a 40-byte info header with its pixel rows right after it, so a
    // file saved from it is well formed whatever header the source had.
    info->biSize = kCabeceraInfo;
    info->biSizeImage = static_cast<uint32_t>(areaPixeles);
    const auto tamanoDatos = static_cast<uint32_t>(longitud - kCabeceraArchivo);
    auto datos = std::make_unique_for_overwrite<unsigned char[]>(tamanoDatos);
    std::memcpy(datos.get(), info.get(), kCabeceraInfo);
    unsigned char* filas = datos.get() + kCabeceraInfo;
    if (!fuente.leer(inicioPixeles, filas, areaPixeles))
        return rechazo(kNoSeLee, Rechazo::Sistema, errno);
    // The block is the file's length, the rows may sit further on in the file; nothing reads
    // the rest, but it holds no stray memory either.
    std::memset(filas + areaPixeles, 0, tamanoDatos - kCabeceraInfo - areaPixeles);

    infoHeader = std::move(info);
    bmpData = std::move(datos);
    bmpDataSize = tamanoDatos;
    pixelRows = filas;
    rowPadding = static_cast<int32_t>(relleno);
    avisoDibujoMostrado_ = false;
    return CargaBMP{true, {}};
}

int ImagenBMP::saveBMP(const std::wstring& path) {
    ultimoErrorGuardar_ = 0;
    if (!tieneImagen() || !infoHeader) return 0;
    std::string ruta;
    if (!tesel::aUtf8Estricto(path, ruta)) return 0;

    const BitmapFileHeader archivo{kTipoBM, infoHeader->biSizeImage + 54, 0, 0, 54};
    ultimoErrorGuardar_ = tesel::escribirArchivo(
        ruta, {{reinterpret_cast<const unsigned char*>(&archivo), kCabeceraArchivo},
               {reinterpret_cast<const unsigned char*>(infoHeader.get()), kCabeceraInfo},
               {pixelRows, infoHeader->biSizeImage}});
    return ultimoErrorGuardar_ == 0 ? 1 : 0;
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
    const size_t paso = 3 * w + static_cast<size_t>(rowPadding);
    // Planes of this very size are written over rather than made again: fresh memory costs more
    // to touch than the copy into it.
    if (!planeR || !planeG || !planeB || planesAncho != ancho() || planesAlto != alto()) {
        planeR = std::make_unique_for_overwrite<unsigned char[]>(w * h);
        planeG = std::make_unique_for_overwrite<unsigned char[]>(w * h);
        planeB = std::make_unique_for_overwrite<unsigned char[]>(w * h);
        planesAncho = ancho();
        planesAlto = alto();
    }
    const unsigned char* const filas = pixelRows;
    unsigned char* const r = planeR.get();
    unsigned char* const g = planeG.get();
    unsigned char* const b = planeB.get();
    const long long altoFilas = static_cast<long long>(h);
#pragma omp parallel for num_threads(hilosPara(w* h)) schedule(static)
    for (long long y = 0; y < altoFilas; ++y) {
        // Rows are stored bottom-up.
        const unsigned char* __restrict__ fila = filas + (h - 1 - static_cast<size_t>(y)) * paso;
        unsigned char* __restrict__ pr = r + static_cast<size_t>(y) * w;
        unsigned char* __restrict__ pg = g + static_cast<size_t>(y) * w;
        unsigned char* __restrict__ pb = b + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) {
            pb[x] = fila[3 * x];
            pg[x] = fila[3 * x + 1];
            pr[x] = fila[3 * x + 2];
        }
    }
    return 0;
}

int ImagenBMP::mergeChannels() {
    if (!tieneImagen() || ancho() <= 0 || alto() <= 0) return 0;
    // Planes left from an image of another size would be read past their end.
    if (!planeR || !planeG || !planeB || planesAncho != ancho() || planesAlto != alto()) return 0;
    const auto w = static_cast<size_t>(ancho());
    const auto h = static_cast<size_t>(alto());
    const size_t paso = 3 * w + static_cast<size_t>(rowPadding);
    // The padding of every row and whatever follows the last row are cleared.
    const size_t filasBytes = paso * h;
    std::memset(pixelRows + filasBytes, 0, infoHeader->biSizeImage - filasBytes);
    unsigned char* const filas = pixelRows;
    const unsigned char* const r = planeR.get();
    const unsigned char* const g = planeG.get();
    const unsigned char* const b = planeB.get();
    const size_t relleno = static_cast<size_t>(rowPadding);
    const long long altoFilas = static_cast<long long>(h);
#pragma omp parallel for num_threads(hilosPara(w* h)) schedule(static)
    for (long long y = 0; y < altoFilas; ++y) {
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
    return 0;
}
