// The image module: Qt's image readers and writers (PNG, JPEG, TIFF, WebP, every BMP kind, …)
// behind the plain interface of ModuloFormatos.h. Only this file includes QtGui.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QThread>
#include <QtGlobal>

#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "document/ModuloFormatos.h"

namespace {

// What Qt's readers and writers say on their own (libpng's "Read Error", say) is theirs to tell
// through our results, not on the program's standard error stream: while a call of this module
// runs on a thread, what Qt says there is kept; everything else goes where it went before.
thread_local QString* tlDichoPorQt = nullptr;
QtMessageHandler gManejadorAnterior = nullptr;

void manejador(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
    if (tlDichoPorQt != nullptr) {
        if (!tlDichoPorQt->isEmpty()) tlDichoPorQt->append(QStringLiteral("; "));
        tlDichoPorQt->append(texto);
        return;
    }
    if (gManejadorAnterior != nullptr) {
        gManejadorAnterior(tipo, contexto, texto);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(tipo, contexto, texto)));
}

// libtiff, under Qt's TIFF reader, writes its errors and warnings to the standard error stream
// unless it is given handlers of its own: the library the reader will use is reached here and
// given ours, which keep what it says as Qt's messages are kept.
void avisoTiff(const char* modulo, const char* formato, va_list argumentos) {
    char texto[512];
    std::vsnprintf(texto, sizeof texto, formato, argumentos);
    const QString linea =
        modulo ? QString::fromUtf8(modulo) + QStringLiteral(": ") + QString::fromUtf8(texto)
               : QString::fromUtf8(texto);
    // Outside a call of this module nobody asked libtiff anything: its words have no reader.
    if (tlDichoPorQt == nullptr) return;
    if (!tlDichoPorQt->isEmpty()) tlDichoPorQt->append(QStringLiteral("; "));
    tlDichoPorQt->append(linea);
}

void ponerManejadoresTiff() {
    using Manejador = void (*)(const char*, const char*, va_list);
    using Poner = Manejador (*)(Manejador);
#ifdef _WIN32
    for (const wchar_t* nombre : {L"libtiff-6.dll", L"tiff.dll"}) {
        // Kept loaded: the reader's plugin links this very library, and the handlers are its.
        HMODULE tiff = ::LoadLibraryW(nombre);
        if (tiff == nullptr) continue;
        auto buscar = [tiff](const char* f) { return (void*)::GetProcAddress(tiff, f); };
#else
    for (const char* nombre : {"libtiff.so.6", "libtiff.so.5"}) {
        // Kept loaded: the reader's plugin links this very library, and the handlers are its.
        void* tiff = ::dlopen(nombre, RTLD_LAZY | RTLD_LOCAL);
        if (tiff == nullptr) continue;
        auto buscar = [tiff](const char* f) { return ::dlsym(tiff, f); };
#endif
        auto errores = reinterpret_cast<Poner>(buscar("TIFFSetErrorHandler"));
        auto avisos = reinterpret_cast<Poner>(buscar("TIFFSetWarningHandler"));
        if (errores) errores(avisoTiff);
        if (avisos) avisos(avisoTiff);
        return;
    }
}

// Only a TIFF file needs it (and libtiff loaded): a classic one or a BigTIFF, which Qt's reader
// takes too.
void callarTiff(const unsigned char* datos, size_t n) {
    const bool tiff =
        n >= 4 && (std::memcmp(datos, "II*\0", 4) == 0 || std::memcmp(datos, "MM\0*", 4) == 0 ||
                   std::memcmp(datos, "II+\0", 4) == 0 || std::memcmp(datos, "MM\0+", 4) == 0);
    static std::once_flag hecho;
    if (tiff) std::call_once(hecho, ponerManejadoresTiff);
}

class LoQueDiceQt {
  public:
    LoQueDiceQt() {
        static std::once_flag instalado;
        std::call_once(instalado, [] { gManejadorAnterior = qInstallMessageHandler(manejador); });
        anterior_ = tlDichoPorQt;
        tlDichoPorQt = &dicho_;
    }
    ~LoQueDiceQt() { tlDichoPorQt = anterior_; }
    const QString& texto() const { return dicho_; }
    LoQueDiceQt(const LoQueDiceQt&) = delete;
    LoQueDiceQt& operator=(const LoQueDiceQt&) = delete;

  private:
    QString dicho_;
    QString* anterior_ = nullptr;
};

// libpng, under Qt's PNG reader, writes its fatal errors ("libpng error: Read Error") straight
// to the standard error stream: Qt gives it no error handler of its own. Every fault that leads
// there is found here first, and the file is then refused without being handed to the reader:
// a file cut short, a damaged critical chunk, chunks out of their order, a header whose values
// libpng refuses, and picture data that does not inflate to the rows the header promises (bad
// deflate data, too little of it, a row with no valid filter).
struct Png {
    const unsigned char* datos;
    size_t n;
    uint32_t u32(size_t en) const {
        return static_cast<uint32_t>(datos[en]) << 24 | static_cast<uint32_t>(datos[en + 1]) << 16 |
               static_cast<uint32_t>(datos[en + 2]) << 8 | datos[en + 3];
    }
};

bool esLetra(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The filter bytes of the rows the inflated data holds, checked as the data comes: one before
// every row of every pass (Adam7's seven when interlaced), a value 0 to 4.
class FilasPng {
  public:
    FilasPng(uint32_t w, uint32_t h, unsigned bitsPixel, bool entrelazada) {
        static constexpr unsigned kPasos[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                  {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                  {0, 1, 1, 2}};
        for (int p = 0; p < (entrelazada ? 7 : 1); ++p) {
            const unsigned x0 = entrelazada ? kPasos[p][0] : 0, y0 = entrelazada ? kPasos[p][1] : 0;
            const unsigned dx = entrelazada ? kPasos[p][2] : 1, dy = entrelazada ? kPasos[p][3] : 1;
            const uint64_t ancho = w > x0 ? (uint64_t{w} - x0 + dx - 1) / dx : 0;
            const uint64_t alto = h > y0 ? (uint64_t{h} - y0 + dy - 1) / dy : 0;
            if (ancho == 0 || alto == 0) continue;
            pasos_[numPasos_++] = {1 + (ancho * bitsPixel + 7) / 8, alto};
            total_ += pasos_[numPasos_ - 1].fila * alto;
        }
    }
    uint64_t total() const { return total_; }
    // The next `n` bytes of the inflated data; false on a row with no valid filter.
    bool tomar(const unsigned char* d, size_t n) {
        while (n > 0 && paso_ < numPasos_) {
            if (enFila_ == 0 && d[0] > 4) return false;
            const uint64_t resto = pasos_[paso_].fila - enFila_;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(resto, n));
            d += k;
            n -= k;
            enFila_ += k;
            if (enFila_ == pasos_[paso_].fila) {
                enFila_ = 0;
                if (++fila_ == pasos_[paso_].filas) {
                    fila_ = 0;
                    ++paso_;
                }
            }
        }
        return true;
    }

  private:
    struct Paso {
        uint64_t fila = 0, filas = 0;  // bytes of a row, filter byte included, and rows
    };
    Paso pasos_[7];
    int numPasos_ = 0, paso_ = 0;
    uint64_t total_ = 0, fila_ = 0, enFila_ = 0;
};

// The bits a pixel takes for a colour type and bit depth libpng takes; 0 for any other pair.
unsigned bitsPorPixel(unsigned tipo, unsigned bits) {
    const auto es = [bits](std::initializer_list<unsigned> v) {
        return std::find(v.begin(), v.end(), bits) != v.end();
    };
    switch (tipo) {
        case 0:
            return es({1, 2, 4, 8, 16}) ? bits : 0;
        case 2:
            return es({8, 16}) ? 3 * bits : 0;
        case 3:
            return es({1, 2, 4, 8}) ? bits : 0;
        case 4:
            return es({8, 16}) ? 2 * bits : 0;
        case 6:
            return es({8, 16}) ? 4 * bits : 0;
        default:
            return 0;
    }
}

// The picture data, the first run of IDAT chunks from `en`, inflated as libpng inflates it:
// it must give every row, each with a valid filter, and then end, its checksum right, before the
// run of chunks does (libpng reads the stream to its end once it has the rows, and fails on
// what it finds there). Data inflated past the last row is not looked at.
bool datosPngEnteros(const Png& p, size_t en, FilasPng& filas) {
    z_stream z{};
    if (::inflateInit(&z) != Z_OK) return true;  // nothing to check with: the reader will tell
    unsigned char salida[1 << 16];
    uint64_t dados = 0;
    bool malo = false, fin = false;
    while (!malo && !fin && en + 12 <= p.n && std::memcmp(p.datos + en + 4, "IDAT", 4) == 0) {
        const uint32_t longitud = p.u32(en);
        z.next_in = const_cast<unsigned char*>(p.datos + en + 8);
        z.avail_in = longitud;
        en += 12 + longitud;
        for (;;) {
            z.next_out = salida;
            z.avail_out = sizeof salida;
            const int r = ::inflate(&z, Z_NO_FLUSH);
            const size_t k = static_cast<size_t>(z.next_out - salida);
            const size_t filasAqui = static_cast<size_t>(
                std::min<uint64_t>(k, filas.total() - std::min(dados, filas.total())));
            malo = !filas.tomar(salida, filasAqui) ||
                   (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR);
            dados += k;
            fin = r == Z_STREAM_END;
            // Or this chunk is used up, with nothing inflated left inside zlib.
            if (malo || fin || r == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
        }
    }
    ::inflateEnd(&z);
    return !malo && fin && dados >= filas.total();
}

int validarPng(const unsigned char* datos, size_t n) {
    static constexpr unsigned char kFirma[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n < 8 || std::memcmp(datos, kFirma, 8) != 0) return kModuloHecho;  // not a PNG: not ours
    const Png p{datos, n};
    uint32_t w = 0, h = 0;
    unsigned bitsPixel = 0, tipo = 0;
    bool entrelazada = false, conPaleta = false, conDatos = false;
    for (size_t en = 8;;) {
        if (n - en < 12) return kModuloIncompleto;  // cut short before IEND
        const uint32_t longitud = p.u32(en);
        if (longitud > 0x7FFFFFFFu) return kModuloDatosNoValidos;
        if (n - en - 12 < longitud) return kModuloIncompleto;
        const unsigned char* nombre = datos + en + 4;
        if (!esLetra(nombre[0]) || !esLetra(nombre[1]) || !esLetra(nombre[2]) ||
            !esLetra(nombre[3]))
            return kModuloDatosNoValidos;
        const bool critico = (nombre[0] & 0x20) == 0;  // upper case: a chunk a reader must read
        const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), nombre, longitud + 4);
        if (critico && crc != p.u32(en + 8 + longitud)) return kModuloDatosNoValidos;
        const auto es = [nombre](const char* t) { return std::memcmp(nombre, t, 4) == 0; };
        if (en == 8) {
            // IHDR first, with values libpng takes: a size within its limits of a million
            // pixels a side, a colour type and bit depth that go together, the one compression
            // and filter method, no interlacing or Adam7's.
            if (!es("IHDR") || longitud != 13) return kModuloDatosNoValidos;
            w = p.u32(en + 8);
            h = p.u32(en + 12);
            tipo = datos[en + 17];
            bitsPixel = bitsPorPixel(tipo, datos[en + 16]);
            if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || bitsPixel == 0 ||
                datos[en + 18] != 0 || datos[en + 19] != 0 || datos[en + 20] > 1)
                return kModuloDatosNoValidos;
            if (w > 1000000 || h > 1000000) return kModuloExcedeLector;
            entrelazada = datos[en + 20] == 1;
        } else if (es("IHDR")) {
            return kModuloDatosNoValidos;
        } else if (es("PLTE")) {
            if (conPaleta && !conDatos) return kModuloDatosNoValidos;
            if (tipo == 3 && !conDatos && (longitud % 3 != 0 || longitud > 3 * 256))
                return kModuloDatosNoValidos;
            conPaleta = true;
        } else if (es("IDAT")) {
            if (!conDatos) {
                if (tipo == 3 && !conPaleta) return kModuloDatosNoValidos;
                FilasPng filas(w, h, bitsPixel, entrelazada);
                if (!datosPngEnteros(p, en, filas)) return kModuloDatosNoValidos;
            }
            conDatos = true;
        } else if (es("IEND")) {
            return conDatos ? kModuloHecho : kModuloDatosNoValidos;
        } else if (critico) {
            return kModuloDatosNoValidos;  // a critical chunk libpng does not know
        }
        en += 12 + longitud;
    }
}

// What the readers said while decoding that tells a picture they gave whole was not: libjpeg's
// warnings of a file that ends before its picture (the reader then fills the rest in grey),
// of coded data it could not follow, and libtiff's of strips it could not read.
int loQueDijeron(const QString& dicho) {
    if (dicho.contains(QLatin1String("Premature end of JPEG file")) ||
        dicho.contains(QLatin1String("premature end of data segment")) ||
        dicho.contains(QLatin1String("Read error on strip")) ||
        dicho.contains(QLatin1String("Read error on tile")) ||
        dicho.contains(QLatin1String("Read error at scanline")))
        return kModuloIncompleto;
    if (dicho.contains(QLatin1String("Corrupt JPEG data")) &&
        !dicho.contains(QLatin1String("extraneous bytes before marker")))
        return kModuloDatosNoValidos;
    return kModuloHecho;
}

void copiarDetalle(const QString& texto, char* detalle, size_t tam) {
    if (detalle == nullptr || tam == 0) return;
    const QByteArray utf8 = texto.toUtf8();
    const size_t n = std::min(static_cast<size_t>(utf8.size()), tam - 1);
    std::memcpy(detalle, utf8.constData(), n);
    detalle[n] = '\0';
}

// Rounds a 16-bit sample to 8 bits: round(v / 257), which never falls on a half.
inline unsigned char a8Bits(quint16 v) {
    return static_cast<unsigned char>((static_cast<unsigned>(v) + 128) / 257);
}

bool esDe16Bits(QImage::Format f) {
    switch (f) {
        case QImage::Format_RGBX64:
        case QImage::Format_RGBA64:
        case QImage::Format_RGBA64_Premultiplied:
        case QImage::Format_Grayscale16:
        case QImage::Format_RGBX16FPx4:
        case QImage::Format_RGBA16FPx4:
        case QImage::Format_RGBA16FPx4_Premultiplied:
        case QImage::Format_RGBX32FPx4:
        case QImage::Format_RGBA32FPx4:
        case QImage::Format_RGBA32FPx4_Premultiplied:
            return true;
        default:
            return false;
    }
}

// Writes the picture as 24-bit BMP rows. Alpha is dropped, not blended: the colour a pixel
// holds is kept (a premultiplied picture is taken back to its straight colours first).
void aFilas(const QImage& origen, unsigned char* filas, size_t paso) {
    const int w = origen.width(), h = origen.height();
    const size_t util = 3 * static_cast<size_t>(w);
    if (origen.format() == QImage::Format_Grayscale16) {
        for (int y = 0; y < h; ++y) {
            const auto* s = reinterpret_cast<const quint16*>(origen.constScanLine(y));
            unsigned char* d = filas + static_cast<size_t>(h - 1 - y) * paso;
            for (int x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = a8Bits(s[x]);
            std::memset(d + util, 0, paso - util);
        }
        return;
    }
    if (esDe16Bits(origen.format())) {
        const QImage rgba = origen.convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < h; ++y) {
            const auto* s = reinterpret_cast<const QRgba64*>(rgba.constScanLine(y));
            unsigned char* d = filas + static_cast<size_t>(h - 1 - y) * paso;
            for (int x = 0; x < w; ++x) {
                d[3 * x] = a8Bits(s[x].blue());
                d[3 * x + 1] = a8Bits(s[x].green());
                d[3 * x + 2] = a8Bits(s[x].red());
            }
            std::memset(d + util, 0, paso - util);
        }
        return;
    }
    const QImage rgb = origen.convertToFormat(origen.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                       : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        unsigned char* d = filas + static_cast<size_t>(h - 1 - y) * paso;
        for (int x = 0; x < w; ++x) {
            d[3 * x] = static_cast<unsigned char>(qBlue(s[x]));
            d[3 * x + 1] = static_cast<unsigned char>(qGreen(s[x]));
            d[3 * x + 2] = static_cast<unsigned char>(qRed(s[x]));
        }
        std::memset(d + util, 0, paso - util);
    }
}

int decodificar(const unsigned char* datos, size_t n, uint64_t limiteBytes,
                TeselDestinoFilas destino, void* contexto, char* detalle, size_t tamDetalle) {
    const LoQueDiceQt callado;
    if (n > static_cast<size_t>(INT_MAX)) return kModuloDemasiadoGrande;  // QByteArray's bound
    if (const int png = validarPng(datos, n); png != kModuloHecho) return png;
    callarTiff(datos, n);
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(n));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lector(&buffer);
    lector.setAutoTransform(true);
    // Qt's own bound (128 MB) would refuse large photographs that the program handles well.
    lector.setAllocationLimit(static_cast<int>(std::min<uint64_t>(limiteBytes >> 20, INT_MAX)));
    if (!lector.canRead()) {
        copiarDetalle(lector.errorString(), detalle, tamDetalle);
        return kModuloNoReconocido;
    }
    const QSize medida = lector.size();
    if (medida.isValid() &&
        static_cast<uint64_t>(medida.width()) * static_cast<uint64_t>(medida.height()) * 4 >
            limiteBytes)
        return kModuloDemasiadoGrande;
    // Some readers leave part of the picture unwritten without saying so (an 8-bit BMP whose
    // colour table runs into its rows): the picture they read into is zeroed first, so that
    // what they leave is black, the same on every run, not what the memory held before. The
    // memory comes zeroed from calloc, which for a large picture is fresh pages the system
    // zeroes as they are first written: a file that claims a huge size and then fails costs
    // nothing, where clearing the picture by hand wrote every byte of it first.
    QImage imagen;
    QSize tamano = medida;
    if (tamano.height() < 0 && tamano.height() > INT_MIN) tamano.setHeight(-tamano.height());
    const QImage::Format formato = lector.imageFormat();
    if (tamano.isValid() && !tamano.isEmpty() && formato != QImage::Format_Invalid) {
        const int bits = QImage::toPixelFormat(formato).bitsPerPixel();
        const size_t porFila = (static_cast<size_t>(tamano.width()) * bits + 31) / 32 * 4;
        if (bits > 0 && porFila <= static_cast<size_t>(INT_MAX)) {
            if (void* ceros = std::calloc(porFila * static_cast<size_t>(tamano.height()), 1))
                imagen = QImage(static_cast<uchar*>(ceros), tamano.width(), tamano.height(),
                                static_cast<qsizetype>(porFila), formato, std::free, ceros);
        }
    }
    if (!lector.read(&imagen) || imagen.isNull()) {
        copiarDetalle(lector.errorString(), detalle, tamDetalle);
        if (lector.error() == QImageReader::UnsupportedFormatError) return kModuloNoReconocido;
        const int dicho = loQueDijeron(callado.texto());
        return dicho != kModuloHecho ? dicho : kModuloDatosNoValidos;
    }
    if (const int dicho = loQueDijeron(callado.texto()); dicho != kModuloHecho) {
        copiarDetalle(callado.texto(), detalle, tamDetalle);
        return dicho;
    }
    size_t paso = 0;
    unsigned char* filas = destino(contexto, imagen.width(), imagen.height(), &paso);
    if (filas == nullptr) return kModuloDestinoRechazado;
    aFilas(imagen, filas, paso);
    return kModuloHecho;
}

int medir(const unsigned char* datos, size_t n, int* ancho, int* alto, char* detalle,
          size_t tamDetalle) {
    const LoQueDiceQt callado;
    if (n > static_cast<size_t>(INT_MAX)) return kModuloDatosNoValidos;
    // A PNG's size is its IHDR's, read here: libpng, reading on to the picture data, would say
    // its own words of whatever follows (a file not all there yet, from a pipe).
    static constexpr unsigned char kFirmaPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(datos, kFirmaPng, 8) == 0) {
        if (n < 33 || std::memcmp(datos + 12, "IHDR", 4) != 0) return kModuloDatosNoValidos;
        const Png p{datos, n};
        const uint32_t w = p.u32(16), h = p.u32(20);
        if (w == 0 || h == 0 || w > static_cast<uint32_t>(INT_MAX) ||
            h > static_cast<uint32_t>(INT_MAX))
            return kModuloDatosNoValidos;
        *ancho = static_cast<int>(w);
        *alto = static_cast<int>(h);
        return kModuloHecho;
    }
    callarTiff(datos, n);
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(n));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lector(&buffer);
    lector.setAutoTransform(true);
    if (!lector.canRead()) {
        copiarDetalle(lector.errorString(), detalle, tamDetalle);
        return kModuloNoReconocido;
    }
    QSize medida = lector.size();
    // Qt's BMP reader gives a top-down file's height as the file stores it, negative.
    if (medida.height() < 0 && medida.height() > INT_MIN) medida.setHeight(-medida.height());
    if (!medida.isValid() || medida.isEmpty()) {
        copiarDetalle(lector.errorString(), detalle, tamDetalle);
        return kModuloDatosNoValidos;
    }
    // A quarter turn, which the orientation tag may ask for, swaps the sides.
    if (lector.transformation() & QImageIOHandler::TransformationRotate90) medida.transpose();
    *ancho = medida.width();
    *alto = medida.height();
    return kModuloHecho;
}

void prepararHilo() {
    (void)QThread::currentThread();
}

int codificar(const unsigned char* filas, size_t paso, int ancho, int alto, int gris,
              int puntosPorMetroX, int puntosPorMetroY, const char* formato, int calidad,
              TeselDestinoBytes destino, void* contexto, char* detalle, size_t tamDetalle) {
    const LoQueDiceQt callado;
    if (ancho <= 0 || alto <= 0 || paso > static_cast<size_t>(INT_MAX))
        return kModuloFalloEscritura;
    const QByteArray nombre(formato);
    if (!QImageWriter::supportedImageFormats().contains(nombre)) return kModuloFormatoDesconocido;
    // The rows are read in place; mirroring them copies once and puts the top row first.
    const qsizetype pasoQt = static_cast<qsizetype>(paso);
    QImage imagen =
        gris == 2 ? QImage(filas, ancho, alto, pasoQt, QImage::Format_Grayscale16)
        : gris != 0
            ? QImage(filas, ancho, alto, pasoQt, QImage::Format_Grayscale8)
            : QImage(filas, ancho, alto, pasoQt, QImage::Format_BGR888).mirrored(false, true);
    // Otherwise Qt states its own default, which depends on the screen of the program.
    imagen.setDotsPerMeterX(puntosPorMetroX);
    imagen.setDotsPerMeterY(puntosPorMetroY);
    QByteArray salida;
    QBuffer buffer(&salida);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter escritor(&buffer, nombre);
    if (calidad >= 0) escritor.setQuality(calidad);
    if (!escritor.write(imagen)) {
        copiarDetalle(escritor.errorString(), detalle, tamDetalle);
        return kModuloFalloEscritura;
    }
    unsigned char* d = destino(contexto, static_cast<size_t>(salida.size()));
    if (d == nullptr) return kModuloDestinoRechazado;
    std::memcpy(d, salida.constData(), static_cast<size_t>(salida.size()));
    return kModuloHecho;
}

constexpr TeselModuloFormatos kModulo{kVersionModuloFormatos, decodificar, medir, prepararHilo,
                                      codificar};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TeselModuloFormatos* tesel_modulo_formatos(
    void) {
    return &kModulo;
}
