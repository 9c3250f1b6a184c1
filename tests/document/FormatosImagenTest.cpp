// Photographs in other formats become the same 24-bit record a BMP does; pictures are written in
// the format their name asks for. The files are made here, with Qt's writers or by hand for the
// BMP kinds Qt does not write, so every expected pixel is known.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "document/EscrituraArchivo.h"
#include "document/FormatosImagen.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "tests/document/BmpBuilder.h"
#include "tests/support/ArchivosHostiles.h"

namespace {

using tesel::FormatoImagen;
using Rechazo = CargaBMP::Rechazo;
using Bytes = std::vector<unsigned char>;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Width 23 (padding 3 bytes a row) and height 17: neither is square nor a multiple of anything,
// so a row or column out of place, a flip or a turn shows.
constexpr int kW = 23;
constexpr int kH = 17;

Rgb patron(int x, int y) {
    return {(x * 11 + y * 3) % 256, (x * 5 + y * 13 + 40) % 256, (x * 7 + y * 17 + 90) % 256};
}

// A picture whose pixels hold the pattern, in the Qt format given.
QImage imagenPatron(QImage::Format formato, int w = kW, int h = kH) {
    QImage rgb(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = patron(x, y);
            rgb.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    return rgb.convertToFormat(formato);
}

Bytes codificarQt(const QImage& imagen, const char* formato,
                  const std::function<void(QImageWriter&)>& ajustar = {}) {
    QByteArray salida;
    QBuffer buffer(&salida);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter escritor(&buffer, formato);
    if (ajustar) ajustar(escritor);
    EXPECT_TRUE(escritor.write(imagen)) << formato << ": " << escritor.errorString().toStdString();
    return Bytes(salida.begin(), salida.end());
}

// The record's pixel at (x, y), y from the top row.
Rgb pixelDe(const ImagenBMP& imagen, int x, int y) {
    const size_t paso = 3 * static_cast<size_t>(imagen.ancho()) + imagen.rowPadding;
    const unsigned char* p = imagen.pixelRows + (imagen.alto() - 1 - y) * paso + 3 * x;
    return {p[2], p[1], p[0]};
}

// The record as every converted picture leaves it: a canonical 40-byte header over bottom-up
// rows whose padding is zero.
void esperarRegistroCanonico(const ImagenBMP& imagen, int w, int h) {
    ASSERT_TRUE(imagen.tieneImagen());
    const BitmapInfoHeader& info = *imagen.infoHeader;
    const uint32_t paso = static_cast<uint32_t>(3 * w + w % 4);
    EXPECT_EQ(info.biSize, 40u);
    EXPECT_EQ(info.biWidth, w);
    EXPECT_EQ(info.biHeight, h);
    EXPECT_EQ(info.biPlanes, 1);
    EXPECT_EQ(info.biBitCount, 24);
    EXPECT_EQ(info.biCompression, 0u);
    EXPECT_EQ(info.biSizeImage, paso * static_cast<uint32_t>(h));
    EXPECT_EQ(info.biXPelsPerMeter, 3780);
    EXPECT_EQ(info.biYPelsPerMeter, 3780);
    EXPECT_EQ(info.biClrUsed, 0u);
    EXPECT_EQ(info.biClrImportant, 0u);
    EXPECT_EQ(imagen.rowPadding, w % 4);
    for (int y = 0; y < h; ++y)
        for (uint32_t i = 3 * static_cast<uint32_t>(w); i < paso; ++i)
            ASSERT_EQ(imagen.pixelRows[y * paso + i], 0) << "padding of stored row " << y;
}

// --- Hand-made BMP kinds that Qt's writer does not make --------------------------------------

void u16(Bytes& f, size_t at, uint32_t v) {
    f[at] = static_cast<unsigned char>(v);
    f[at + 1] = static_cast<unsigned char>(v >> 8);
}
void u32(Bytes& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A BMP of `bits` per pixel and a 40-byte header (or `cabecera` bytes), pixels from `pixel`
// written as the kind stores them; `abajoArriba` false stores the top row first.
Bytes bmpDeBits(int bits, bool abajoArriba, const std::function<uint32_t(int, int)>& pixel,
                uint32_t compresion = 0, const Bytes& mascaras = {}) {
    const size_t paso = (static_cast<size_t>(kW) * bits / 8 + 3) / 4 * 4;
    const size_t inicio = 54 + mascaras.size();
    Bytes f(inicio + paso * kH, 0);
    for (size_t i = 0; i < mascaras.size(); ++i) f[54 + i] = mascaras[i];
    f[0] = 'B';
    f[1] = 'M';
    u32(f, 2, static_cast<uint32_t>(f.size()));
    u32(f, 10, static_cast<uint32_t>(inicio));
    u32(f, 14, 40);
    u32(f, 18, kW);
    u32(f, 22, abajoArriba ? kH : static_cast<uint32_t>(-kH));
    u16(f, 26, 1);
    u16(f, 28, static_cast<uint32_t>(bits));
    u32(f, 30, compresion);
    for (int y = 0; y < kH; ++y) {
        const size_t fila = inicio + paso * static_cast<size_t>(abajoArriba ? kH - 1 - y : y);
        for (int x = 0; x < kW; ++x) {
            const uint32_t v = pixel(x, y);
            for (int b = 0; b < bits / 8; ++b)
                f[fila + static_cast<size_t>(x) * bits / 8 + b] =
                    static_cast<unsigned char>(v >> (8 * b));
        }
    }
    return f;
}

// An 8-bit palette of 64 colours; pixel (x, y) takes colour (x + 2y) mod 64.
Rgb colorPaleta(int i) {
    return {i * 4, 255 - i * 3, (i * 37) % 256};
}
int indicePaleta(int x, int y) {
    return (x + 2 * y) % 64;
}

Bytes paletaBMP(size_t bytesPorColor) {
    Bytes p(64 * bytesPorColor, 0);
    for (int i = 0; i < 64; ++i) {
        const Rgb c = colorPaleta(i);
        p[i * bytesPorColor] = static_cast<unsigned char>(c.b);
        p[i * bytesPorColor + 1] = static_cast<unsigned char>(c.g);
        p[i * bytesPorColor + 2] = static_cast<unsigned char>(c.r);
    }
    return p;
}

// An 8-bit BMP compressed with RLE8: each row as one run of two equal pixels and the rest as an
// absolute run, so both kinds of run are read.
Bytes bmpRLE8() {
    Bytes datos;
    for (int y = kH - 1; y >= 0; --y) {  // bottom row first
        // Pixels 0 and 1 of every row are given the same index, and read as one run.
        datos.push_back(2);
        datos.push_back(static_cast<unsigned char>(indicePaleta(0, y)));
        datos.push_back(0);  // absolute run of the 21 others
        datos.push_back(kW - 2);
        for (int x = 2; x < kW; ++x)
            datos.push_back(static_cast<unsigned char>(indicePaleta(x, y)));
        if ((kW - 2) % 2) datos.push_back(0);  // runs end on a word boundary
        datos.push_back(0);                    // end of line
        datos.push_back(0);
    }
    datos.push_back(0);
    datos.push_back(1);  // end of bitmap
    const Bytes paleta = paletaBMP(4);
    Bytes f(54 + paleta.size() + datos.size(), 0);
    f[0] = 'B';
    f[1] = 'M';
    u32(f, 10, static_cast<uint32_t>(54 + paleta.size()));
    u32(f, 14, 40);
    u32(f, 18, kW);
    u32(f, 22, kH);
    u16(f, 26, 1);
    u16(f, 28, 8);
    u32(f, 30, 1);  // BI_RLE8
    u32(f, 34, static_cast<uint32_t>(datos.size()));
    u32(f, 46, 64);
    for (size_t i = 0; i < paleta.size(); ++i) f[54 + i] = paleta[i];
    for (size_t i = 0; i < datos.size(); ++i) f[54 + paleta.size() + i] = datos[i];
    u32(f, 2, static_cast<uint32_t>(f.size()));
    return f;
}

// A BMP of 1 or 4 bits a pixel with a colour table of 2 or 16 of the palette's colours;
// pixel (x, y) takes colour indicePaleta(x, y) mod 2^bits. With `rle4`, 4 bits compressed with
// RLE4: each row one absolute run, then an end of line.
Bytes bmpPocosBits(int bits, bool rle4 = false) {
    const int colores = 1 << bits;
    const size_t paso = (static_cast<size_t>(kW) * bits + 31) / 32 * 4;
    Bytes datos;
    for (int y = kH - 1; y >= 0; --y) {  // bottom row first
        Bytes fila(paso, 0);
        for (int x = 0; x < kW; ++x) {
            const int i = indicePaleta(x, y) % colores;
            const int bit = x * bits;
            fila[bit / 8] |= static_cast<unsigned char>(i << (8 - bits - bit % 8));
        }
        if (!rle4) {
            datos.insert(datos.end(), fila.begin(), fila.end());
            continue;
        }
        datos.push_back(0);
        datos.push_back(kW);  // an absolute run of the whole row: 12 bytes, a whole word
        datos.insert(datos.end(), fila.begin(), fila.begin() + (kW + 1) / 2);
        datos.push_back(0);
        datos.push_back(0);
    }
    if (rle4) {
        datos.push_back(0);
        datos.push_back(1);
    }
    const Bytes paleta = paletaBMP(4);
    const size_t tabla = 4 * static_cast<size_t>(colores);
    Bytes f(54 + tabla + datos.size(), 0);
    f[0] = 'B';
    f[1] = 'M';
    u32(f, 10, static_cast<uint32_t>(54 + tabla));
    u32(f, 14, 40);
    u32(f, 18, kW);
    u32(f, 22, kH);
    u16(f, 26, 1);
    u16(f, 28, static_cast<uint32_t>(bits));
    u32(f, 30, rle4 ? 2 : 0);
    u32(f, 34, static_cast<uint32_t>(datos.size()));
    u32(f, 46, static_cast<uint32_t>(colores));
    std::copy_n(paleta.begin(), tabla, f.begin() + 54);
    std::copy(datos.begin(), datos.end(), f.begin() + 54 + static_cast<long>(tabla));
    u32(f, 2, static_cast<uint32_t>(f.size()));
    return f;
}

// The palette's 64 colours as a GIF's colour table.
Bytes paletaGIF() {
    Bytes p;
    for (int i = 0; i < 64; ++i) {
        const Rgb c = colorPaleta(i);
        p.insert(p.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                           static_cast<unsigned char>(c.b)});
    }
    return p;
}

// A 24-bit BMP with the 12-byte OS/2 header.
Bytes bmpOS2() {
    const size_t paso = (3 * kW + 3) / 4 * 4;
    Bytes f(26 + paso * kH, 0);
    f[0] = 'B';
    f[1] = 'M';
    u32(f, 2, static_cast<uint32_t>(f.size()));
    u32(f, 10, 26);
    u32(f, 14, 12);
    u16(f, 18, kW);
    u16(f, 20, kH);
    u16(f, 22, 1);
    u16(f, 24, 24);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Rgb c = patron(x, y);
            unsigned char* p = &f[26 + paso * (kH - 1 - y) + 3 * x];
            p[0] = static_cast<unsigned char>(c.b);
            p[1] = static_cast<unsigned char>(c.g);
            p[2] = static_cast<unsigned char>(c.r);
        }
    return f;
}

uint32_t bgr(const Rgb& c) {
    return static_cast<uint32_t>(c.b) | static_cast<uint32_t>(c.g) << 8 |
           static_cast<uint32_t>(c.r) << 16;
}

// The 16-bit samples of the 16-bit cases: none a multiple of 257, some just either side of a
// half, so that truncation or another rounding shows.
quint16 muestra16(int x, int y, int c) {
    static const quint16 kValores[] = {0,     1,     128,   129,   385,   386,   32767,
                                       32768, 40000, 65407, 65408, 65534, 65535, 12345};
    return kValores[(x + 3 * y + 5 * c) % std::size(kValores)];
}
int redondeo257(quint16 v) {
    return static_cast<int>(std::lround(v / 257.0));
}

QImage imagen16(bool gris) {
    QImage im(kW, kH, gris ? QImage::Format_Grayscale16 : QImage::Format_RGBA64);
    for (int y = 0; y < kH; ++y) {
        if (gris) {
            auto* s = reinterpret_cast<quint16*>(im.scanLine(y));
            for (int x = 0; x < kW; ++x) s[x] = muestra16(x, y, 0);
        } else {
            auto* s = reinterpret_cast<QRgba64*>(im.scanLine(y));
            for (int x = 0; x < kW; ++x)
                s[x] = QRgba64::fromRgba64(muestra16(x, y, 0), muestra16(x, y, 1),
                                           muestra16(x, y, 2), 65535);
        }
    }
    return im;
}

// Qt's own decoding of a file, with its orientation applied: what a lossy file must give.
QImage decodificadoPorQt(const Bytes& archivo) {
    QByteArray datos(reinterpret_cast<const char*>(archivo.data()),
                     static_cast<qsizetype>(archivo.size()));
    QBuffer buffer(&datos);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lector(&buffer);
    lector.setAutoTransform(true);
    return lector.read().convertToFormat(QImage::Format_ARGB32);
}

struct CasoFormato {
    const char* nombre;
    std::function<Bytes()> archivo;
    int ancho = kW, alto = kH;
    // The colour expected at (x, y); empty: the file's own decoding by Qt.
    std::function<Rgb(int, int)> esperado;
};

std::vector<CasoFormato> casos() {
    const auto elPatron = [](int x, int y) { return patron(x, y); };
    const auto gris = [](int x, int y) {
        const int v = patron(x, y).g;
        return Rgb{v, v, v};
    };
    const auto conPaleta = [](int x, int y) { return colorPaleta(indicePaleta(x, y)); };
    QImage paleta(kW, kH, QImage::Format_Indexed8);
    paleta.setColorCount(64);
    for (int i = 0; i < 64; ++i) {
        const Rgb c = colorPaleta(i);
        paleta.setColor(i, qRgb(c.r, c.g, c.b));
    }
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) paleta.setPixel(x, y, static_cast<uint>(indicePaleta(x, y)));
    QImage grises(kW, kH, QImage::Format_Grayscale8);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) grises.scanLine(y)[x] = static_cast<uchar>(patron(x, y).g);
    // Alpha from opaque to fully transparent: the colours stay as stored.
    QImage alfa(kW, kH, QImage::Format_ARGB32);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Rgb c = patron(x, y);
            alfa.setPixel(x, y, qRgba(c.r, c.g, c.b, (x * 37 + y * 11) % 256));
        }

    return {
        {"PNG", [] { return codificarQt(imagenPatron(QImage::Format_RGB888), "png"); }, kW, kH,
         elPatron},
        {"PNG with alpha", [alfa] { return codificarQt(alfa, "png"); }, kW, kH, elPatron},
        {"PNG grey", [grises] { return codificarQt(grises, "png"); }, kW, kH, gris},
        {"PNG 8-bit palette", [paleta] { return codificarQt(paleta, "png"); }, kW, kH, conPaleta},
        {"PNG 16-bit", [] { return codificarQt(imagen16(false), "png"); }, kW, kH,
         [](int x, int y) {
             return Rgb{redondeo257(muestra16(x, y, 0)), redondeo257(muestra16(x, y, 1)),
                        redondeo257(muestra16(x, y, 2))};
         }},
        {"PNG 16-bit grey", [] { return codificarQt(imagen16(true), "png"); }, kW, kH,
         [](int x, int y) {
             const int v = redondeo257(muestra16(x, y, 0));
             return Rgb{v, v, v};
         }},
        {"TIFF", [] { return codificarQt(imagenPatron(QImage::Format_RGB32), "tiff"); }, kW, kH,
         elPatron},
        // Qt's TIFF writer stores alpha premultiplied, so the colours of the file are the
        // pattern times alpha: the reader's straight colours are what the record must hold.
        {"TIFF with alpha", [alfa] { return codificarQt(alfa, "tiff"); }, kW, kH, {}},
        // Stored as the pattern, tagged "turn 90° clockwise to show": the record holds it turned.
        {"TIFF orientation tag",
         [] {
             return codificarQt(imagenPatron(QImage::Format_RGB32), "tiff", [](QImageWriter& w) {
                 w.setTransformation(QImageIOHandler::TransformationRotate90);
             });
         },
         kH, kW, [](int x, int y) { return patron(y, kH - 1 - x); }},
        {"JPEG",
         [] { return codificarQt(imagenPatron(QImage::Format_RGB32), "jpeg"); },
         kW,
         kH,
         {}},
        {"JPEG grey", [grises] { return codificarQt(grises, "jpeg"); }, kW, kH, {}},
        {"WebP lossless",
         [] {
             return codificarQt(imagenPatron(QImage::Format_RGB32), "webp",
                                [](QImageWriter& w) { w.setQuality(100); });
         },
         kW, kH, elPatron},
        {"WebP lossy",
         [] { return codificarQt(imagenPatron(QImage::Format_RGB32), "webp"); },
         kW,
         kH,
         {}},
        {"BMP 8-bit palette", [paleta] { return codificarQt(paleta, "bmp"); }, kW, kH, conPaleta},
        {"BMP 8-bit RLE", [] { return bmpRLE8(); }, kW, kH,
         [](int x, int y) { return colorPaleta(indicePaleta(x == 1 ? 0 : x, y)); }},
        {"BMP 32-bit",
         [] { return bmpDeBits(32, true, [](int x, int y) { return bgr(patron(x, y)); }); }, kW, kH,
         elPatron},
        {"BMP 32-bit with alpha mask",
         [] {
             // The rest of a 108-byte (V4) header: four masks, the colour space "sRGB".
             Bytes mascaras(68, 0);
             u32(mascaras, 16, 0x73524742);
             u32(mascaras, 0, 0x00FF0000);
             u32(mascaras, 4, 0x0000FF00);
             u32(mascaras, 8, 0x000000FF);
             u32(mascaras, 12, 0xFF000000);
             Bytes f = bmpDeBits(
                 32, true,
                 [](int x, int y) { return bgr(patron(x, y)) | uint32_t(x * 9 % 256) << 24; }, 3,
                 mascaras);
             u32(f, 14, 108);
             return f;
         },
         kW, kH, elPatron},
        // 5-5-5: expected as Qt decodes it (the 5-bit scaling is the reader's).
        {"BMP 16-bit",
         [] {
             return bmpDeBits(16, true, [](int x, int y) {
                 const Rgb c = patron(x, y);
                 return uint32_t(c.r >> 3) << 10 | uint32_t(c.g >> 3) << 5 | uint32_t(c.b >> 3);
             });
         },
         kW,
         kH,
         {}},
        {"BMP 24-bit top-down",
         [] { return bmpDeBits(24, false, [](int x, int y) { return bgr(patron(x, y)); }); }, kW,
         kH, elPatron},
        {"BMP OS/2 header", [] { return bmpOS2(); }, kW, kH, elPatron},
        {"BMP 1-bit", [] { return bmpPocosBits(1); }, kW, kH,
         [](int x, int y) { return colorPaleta(indicePaleta(x, y) % 2); }},
        {"BMP 4-bit", [] { return bmpPocosBits(4); }, kW, kH,
         [](int x, int y) { return colorPaleta(indicePaleta(x, y) % 16); }},
        {"BMP 4-bit RLE", [] { return bmpPocosBits(4, true); }, kW, kH,
         [](int x, int y) { return colorPaleta(indicePaleta(x, y) % 16); }},
        {"JPEG progressive",
         [] {
             return codificarQt(imagenPatron(QImage::Format_RGB32), "jpeg",
                                [](QImageWriter& w) { w.setProgressiveScanWrite(true); });
         },
         kW,
         kH,
         {}},
        {"GIF", [] { return tesel::test::gif(kW, kH, paletaGIF(), indicePaleta); }, kW, kH,
         conPaleta},
        {"PPM", [] { return codificarQt(imagenPatron(QImage::Format_RGB32), "ppm"); }, kW, kH,
         elPatron},
        {"PGM", [grises] { return codificarQt(grises, "pgm"); }, kW, kH, gris},
        {"BigTIFF",
         [] {
             Bytes muestras;
             for (int y = 0; y < kH; ++y)
                 for (int x = 0; x < kW; ++x)
                     muestras.push_back(static_cast<unsigned char>(patron(x, y).g));
             return tesel::test::tiffGris(kW, kH, muestras, true);
         },
         kW, kH, gris},
    };
}

TEST(ImageFileFormats, EveryKindOpensAsTheSameCanonicalRecord) {
    for (const CasoFormato& caso : casos()) {
        SCOPED_TRACE(caso.nombre);
        const Bytes archivo = caso.archivo();
        ImagenBMP imagen;
        // The record alone does not take any of these.
        ASSERT_EQ(imagen.loadBMPFromMemory(archivo.data(), archivo.size()).rechazo,
                  Rechazo::OtroFormato);
        const CargaBMP carga = tesel::cargarImagenDeMemoria(imagen, archivo.data(), archivo.size());
        ASSERT_TRUE(carga) << std::string(carga.motivo.begin(), carga.motivo.end());
        ASSERT_NO_FATAL_FAILURE(esperarRegistroCanonico(imagen, caso.ancho, caso.alto));
        const QImage qt = caso.esperado ? QImage() : decodificadoPorQt(archivo);
        for (int y = 0; y < caso.alto; ++y)
            for (int x = 0; x < caso.ancho; ++x) {
                const Rgb esperado =
                    caso.esperado
                        ? caso.esperado(x, y)
                        : Rgb{qRed(qt.pixel(x, y)), qGreen(qt.pixel(x, y)), qBlue(qt.pixel(x, y))};
                ASSERT_EQ(pixelDe(imagen, x, y), esperado) << "at " << x << ", " << y;
            }
    }
}

}  // namespace

namespace {

Bytes leerArchivo(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string texto(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

// A folder of its own for each test, removed at its end.
class Carpeta {
  public:
    Carpeta() {
        std::string plantilla =
            (std::filesystem::temp_directory_path() / "tesel-formatos-XXXXXX").string();
        ruta_ = ::mkdtemp(plantilla.data());
    }
    ~Carpeta() { std::filesystem::remove_all(ruta_); }
    std::string operator/(const std::string& nombre) const { return ruta_ + "/" + nombre; }
    std::vector<std::string> nombres() const {
        std::vector<std::string> n;
        for (const auto& e : std::filesystem::directory_iterator(ruta_))
            n.push_back(e.path().filename().string());
        return n;
    }

  private:
    std::string ruta_;
};

void escribirBytes(const std::string& ruta, const Bytes& b) {
    std::ofstream(ruta, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes filasDe(const ImagenBMP& imagen) {
    return Bytes(imagen.pixelRows, imagen.pixelRows + imagen.infoHeader->biSizeImage);
}

TEST(ImageFileFormats, APngOfABmpSegmentsToExactlyTheBmpsResult) {
    const std::string bmp = std::string(TESEL_SOURCE_DIR) + "/data/coffee_600x400.bmp";
    QImage foto;
    ASSERT_TRUE(foto.load(QString::fromStdString(bmp)));
    const Bytes png = codificarQt(foto, "png");

    ImagenBMP desdeBMP, desdePNG;
    ASSERT_TRUE(tesel::cargarImagen(desdeBMP, bmp));
    ASSERT_TRUE(tesel::cargarImagenDeMemoria(desdePNG, png.data(), png.size()));
    // The project's photographs carry the canonical header: the records are the same bytes.
    ASSERT_EQ(std::memcmp(desdeBMP.infoHeader.get(), desdePNG.infoHeader.get(), 40), 0);
    ASSERT_EQ(filasDe(desdeBMP), filasDe(desdePNG));
    ASSERT_TRUE(segmentarImagen(desdeBMP).ok());
    ASSERT_TRUE(segmentarImagen(desdePNG).ok());
    EXPECT_EQ(filasDe(desdeBMP), filasDe(desdePNG));
}

TEST(ImageFileFormats, TheKindIsToldByTheContentNotTheName) {
    Carpeta carpeta;
    const Bytes png = codificarQt(imagenPatron(QImage::Format_RGB32), "png");
    const Bytes bmp = tesel::test::buildBmp({});
    escribirBytes(carpeta / "realmente-png.bmp", png);
    escribirBytes(carpeta / "realmente-bmp.png", bmp);
    ImagenBMP imagen;
    ASSERT_TRUE(tesel::cargarImagen(imagen, carpeta / "realmente-png.bmp"));
    EXPECT_EQ(imagen.ancho(), kW);
    ASSERT_TRUE(tesel::cargarImagen(imagen, carpeta / "realmente-bmp.png"));
    EXPECT_EQ(imagen.ancho(), 3);
    // Read by the record itself: its header as the file has it, resolution included.
    EXPECT_EQ(imagen.infoHeader->biXPelsPerMeter, 2835);
}

constexpr const wchar_t* kFaltanFilas = L"El archivo está incompleto: faltan filas de píxeles.";
constexpr const wchar_t* kFaltanCabeceras =
    L"El archivo está incompleto: faltan las cabeceras de la imagen.";
constexpr const wchar_t* kDanado =
    L"El archivo está dañado o incompleto: no se pueden leer los datos de la imagen.";
constexpr const wchar_t* kDemasiados = L"La imagen tiene demasiados píxeles.";

TEST(ImageFileFormats, RefusalsSayWhyAndLeaveTheRecordAsItWas) {
    const Bytes bmp = tesel::test::buildBmp({.biWidth = 5, .biHeight = 4});
    const Bytes png = codificarQt(imagenPatron(QImage::Format_RGB32), "png");
    const Bytes jpeg = codificarQt(imagenPatron(QImage::Format_RGB32), "jpeg");
    const Bytes tiff = codificarQt(imagenPatron(QImage::Format_RGB32), "tiff");
    const Bytes bmp8 = codificarQt(imagenPatron(QImage::Format_Indexed8), "bmp");
    auto cortado = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    ImagenBMP registro;
    const Bytes cortoBMP = cortado(bmp, bmp.size() - 5);
    const CargaBMP delRegistro = registro.loadBMPFromMemory(cortoBMP.data(), cortoBMP.size());
    ASSERT_EQ(delRegistro.rechazo, Rechazo::Roto);

    struct Caso {
        const char* nombre;
        Bytes archivo;
        Rechazo rechazo;
        std::wstring motivo;  // empty: any
    } casos[] = {
        // A 24-bit BMP cut short stays the record's refusal, in the record's words.
        {"24-bit BMP cut short", cortoBMP, Rechazo::Roto, delRegistro.motivo},
        // Every other kind cut short: the same words (see EveryKindCutShort... below).
        {"PNG cut short", cortado(png, png.size() / 2), Rechazo::Roto, kFaltanFilas},
        // A picture this small is half headers (its tables; the colour table of the BMP).
        {"JPEG cut short", cortado(jpeg, jpeg.size() / 2), Rechazo::Roto, kFaltanCabeceras},
        // Qt's writer puts the directory after the strips.
        {"TIFF cut short", cortado(tiff, tiff.size() / 2), Rechazo::Roto, kFaltanCabeceras},
        {"8-bit BMP cut short", cortado(bmp8, bmp8.size() / 2), Rechazo::Roto, kFaltanCabeceras},
        {"8-bit BMP cut in its rows", cortado(bmp8, bmp8.size() - 8), Rechazo::Roto, kFaltanFilas},
        // A 24-bit file relabelled as 8 bits: its colour table runs into its rows, and the
        // rows the reader reads after it run past the file's end.
        {"8-bit BMP whose colour table runs into its rows",
         [] {
             Bytes ocho = tesel::test::buildBmp({.biWidth = 42, .biHeight = 10});
             ocho[28] = 8;
             return ocho;
         }(),
         Rechazo::Roto, kFaltanFilas},
        {"PNG with a damaged byte in its pixel data",
         [&] {
             Bytes b = png;
             b[b.size() - 20] ^= 0x55;  // inside the last IDAT: its checksum no longer holds
             return b;
         }(),
         Rechazo::Roto, kDanado},
        {"PNG cut inside its header", cortado(png, 20), Rechazo::Roto, kFaltanCabeceras},
        {"PNG whose data inflates to fewer rows than it has",
         tesel::test::pngQueDice(png, kW, 4 * kH), Rechazo::Roto, kDanado},
        {"text", Bytes{'h', 'o', 'l', 'a', '\n'}, Rechazo::OtroFormato,
         L"El archivo no es una imagen de un formato admitido."},
        {"empty", Bytes{}, Rechazo::OtroFormato, {}},
        {"BM and nothing else", Bytes{'B', 'M', 0, 0}, Rechazo::Roto, {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ImagenBMP imagen;
        ASSERT_TRUE(tesel::cargarImagenDeMemoria(imagen, bmp.data(), bmp.size()));
        // The readers' own complaints (libpng's on the standard error stream among them) are
        // not the program's messages: the refusal says it all.
        ::testing::internal::CaptureStderr();
        const CargaBMP carga =
            tesel::cargarImagenDeMemoria(imagen, caso.archivo.data(), caso.archivo.size());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(carga);
        EXPECT_EQ(carga.rechazo, caso.rechazo) << texto(carga.motivo);
        EXPECT_FALSE(carga.motivo.empty());
        if (!caso.motivo.empty()) {
            EXPECT_EQ(carga.motivo, caso.motivo);
        }
        // Still the image loaded before.
        EXPECT_EQ(imagen.ancho(), 5);
        EXPECT_EQ(filasDe(imagen), Bytes(bmp.begin() + 54, bmp.end()));
    }
}

// A PNG whose header claims w × h over the few rows of a small picture: its size is in the
// header, its pixels are not in the file.
Bytes pngQueDice(uint32_t w, uint32_t h) {
    return tesel::test::pngQueDice(codificarQt(imagenPatron(QImage::Format_RGB32), "png"), w, h);
}

// Before a pixel is decoded, a file tells its picture's size (turned as its orientation tag
// says) and what the record will hold; loading it afterwards gives what cargarImagen gives.
TEST(ImageFileFormats, AFileTellsItsSizeBeforeItIsDecoded) {
    Carpeta carpeta;
    for (const CasoFormato& caso : casos()) {
        SCOPED_TRACE(caso.nombre);
        const Bytes bytes = caso.archivo();
        escribirBytes(carpeta / "foto", bytes);
        tesel::ArchivoImagen archivo(carpeta / "foto");
        ASSERT_TRUE(archivo.examen()) << texto(archivo.examen().motivo);
        EXPECT_EQ(archivo.ancho(), caso.ancho);
        EXPECT_EQ(archivo.alto(), caso.alto);
        const uint64_t paso = (3 * static_cast<uint64_t>(caso.ancho) + 3) / 4 * 4;
        EXPECT_EQ(archivo.longitudRegistro(), 54 + paso * static_cast<uint64_t>(caso.alto));
        EXPECT_EQ(archivo.bytesRetenidos(), bytes.size());
        ImagenBMP imagen, igual;
        ASSERT_TRUE(archivo.cargar(imagen));
        EXPECT_EQ(archivo.bytesRetenidos(), 0u);
        ASSERT_TRUE(tesel::cargarImagenDeMemoria(igual, bytes.data(), bytes.size()));
        EXPECT_EQ(filasDe(imagen), filasDe(igual));
    }

    // A BMP of the record's kind: the record holds the whole file but its 14-byte header, and
    // nothing of it is held in memory before the load.
    const Bytes bmp = tesel::test::buildBmp({.biWidth = 5, .biHeight = 4});
    escribirBytes(carpeta / "foto.bmp", bmp);
    tesel::ArchivoImagen archivo(carpeta / "foto.bmp");
    ASSERT_TRUE(archivo.examen());
    EXPECT_EQ(archivo.ancho(), 5);
    EXPECT_EQ(archivo.alto(), 4);
    EXPECT_EQ(archivo.longitudRegistro(), bmp.size());
    EXPECT_EQ(archivo.bytesRetenidos(), 0u);
    ImagenBMP imagen;
    ASSERT_TRUE(archivo.cargar(imagen));
    EXPECT_EQ(filasDe(imagen), Bytes(bmp.begin() + 54, bmp.end()));

    // 30000 × 30000 pixels said by a file of a few hundred bytes: known without decoding, and
    // the load then fails on the data, not on an allocation.
    escribirBytes(carpeta / "grande.png", pngQueDice(30000, 30000));
    tesel::ArchivoImagen grande(carpeta / "grande.png");
    ASSERT_TRUE(grande.examen()) << texto(grande.examen().motivo);
    EXPECT_EQ(grande.ancho(), 30000);
    EXPECT_EQ(grande.alto(), 30000);
    EXPECT_EQ(grande.cargar(imagen).motivo, kDanado);
    // 60000 × 60000 is more than the record holds: refused by the examination, in the words the
    // decoded picture would get.
    escribirBytes(carpeta / "enorme.png", pngQueDice(60000, 60000));
    EXPECT_EQ(tesel::ArchivoImagen(carpeta / "enorme.png").examen().motivo, kDemasiados);
}

// What the examination refuses is what loading refuses, in the same words.
TEST(ImageFileFormats, AnExaminedFileIsRefusedAsItsLoadWouldBe) {
    Carpeta carpeta;
    const Bytes bmp = tesel::test::buildBmp({.biWidth = 5, .biHeight = 4});
    const struct {
        const char* nombre;
        Bytes archivo;
    } casos[] = {
        {"24-bit BMP cut short", Bytes(bmp.begin(), bmp.end() - 5)},
        {"text", Bytes{'h', 'o', 'l', 'a', '\n'}},
        {"BM and nothing else", Bytes{'B', 'M', 0, 0}},
        {"empty", Bytes{}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        escribirBytes(carpeta / "f", caso.archivo);
        ImagenBMP imagen;
        const CargaBMP carga =
            tesel::cargarImagenDeMemoria(imagen, caso.archivo.data(), caso.archivo.size());
        ASSERT_FALSE(carga);
        tesel::ArchivoImagen archivo(carpeta / "f");
        const CargaBMP examen = archivo.examen().ok ? archivo.cargar(imagen) : archivo.examen();
        EXPECT_EQ(examen.rechazo, carga.rechazo);
        EXPECT_EQ(examen.motivo, carga.motivo);
    }
    tesel::ArchivoImagen falta(carpeta / "no-existe.png");
    EXPECT_EQ(falta.examen().rechazo, Rechazo::Sistema);
    EXPECT_EQ(falta.examen().error, ENOENT);
    // The reason the user reads gives the system's own words after the program's.
    EXPECT_EQ(tesel::textoRechazo(falta.examen()),
              L"No se puede abrir el archivo: " + tesel::textoDelSistema(ENOENT));
}

// A pipe (standard input, say) is read to its end, and tells its size from what was read: a
// PNG from its reader, a BMP from the record's own examination of its headers.
TEST(ImageFileFormats, APipeIsReadToItsEnd) {
    const Bytes png = codificarQt(imagenPatron(QImage::Format_RGB32), "png");
    const Bytes bmp = tesel::test::buildBmp({.biWidth = 5, .biHeight = 4});
    for (const Bytes* bytes : {&png, &bmp}) {
        int tubo[2];
        ASSERT_EQ(::pipe(tubo), 0);
        std::thread escritor([&] {
            size_t hecho = 0;
            while (hecho < bytes->size()) {
                const ssize_t r = ::write(tubo[1], bytes->data() + hecho, bytes->size() - hecho);
                if (r <= 0) break;
                hecho += static_cast<size_t>(r);
            }
            ::close(tubo[1]);
        });
        tesel::ArchivoImagen archivo = tesel::ArchivoImagen::deDescriptor(tubo[0]);
        escritor.join();
        ::close(tubo[0]);
        ASSERT_TRUE(archivo.examen());
        ImagenBMP imagen, igual;
        ASSERT_TRUE(archivo.cargar(imagen));
        ASSERT_TRUE(tesel::cargarImagenDeMemoria(igual, bytes->data(), bytes->size()));
        EXPECT_EQ(filasDe(imagen), filasDe(igual));
        EXPECT_EQ(archivo.ancho(), bytes == &png ? kW : 5);
    }
}

// An RLE8 file whose rows end early (an end of line after 5 of 42 pixels) is whole, and Qt's
// reader leaves the rest of each row unwritten without a word. What it leaves is the same on
// every load, not whatever the memory held before.
TEST(ImageFileFormats, WhatAReaderLeavesUnwrittenIsTheSameOnEveryLoad) {
    Bytes ocho = tesel::test::bmpQueDice(8, 42, 10, 54 + 1024);
    tesel::test::ponerLE(ocho, 30, 1, 4);  // BI_RLE8
    for (int y = 0; y < 10; ++y) ocho.insert(ocho.end(), {5, static_cast<unsigned char>(y), 0, 0});
    ocho.insert(ocho.end(), {0, 1});
    tesel::test::ponerLE(ocho, 2, ocho.size(), 4);
    std::vector<Bytes> filas;
    for (const unsigned char basura : {0x00, 0xAB, 0x5C}) {
        // Memory of the sizes the reader asks for, left dirty where its next blocks come from.
        for (size_t n : {size_t{440}, size_t{448}, size_t{1680}, size_t{1792}, size_t{4096}}) {
            std::vector<void*> bloques;
            for (int k = 0; k < 16; ++k) {
                void* p = std::malloc(n);
                std::memset(p, basura, n);
                bloques.push_back(p);
            }
            for (void* p : bloques) std::free(p);
        }
        ImagenBMP imagen;
        const CargaBMP carga = tesel::cargarImagenDeMemoria(imagen, ocho.data(), ocho.size());
        ASSERT_TRUE(carga) << texto(carga.motivo);
        filas.push_back(filasDe(imagen));
    }
    EXPECT_EQ(filas[1], filas[0]);
    EXPECT_EQ(filas[2], filas[0]);
}

TEST(ImageFileFormats, FilesThatCannotBeReadGiveTheSystemsErrorNumber) {
    Carpeta carpeta;
    ImagenBMP imagen;
    CargaBMP carga = tesel::cargarImagen(imagen, carpeta / "no-existe.png");
    EXPECT_EQ(carga.rechazo, Rechazo::Sistema);
    EXPECT_EQ(carga.error, ENOENT);
    carga = tesel::cargarImagen(imagen, carpeta / "");
    EXPECT_EQ(carga.rechazo, Rechazo::Sistema);
    EXPECT_EQ(carga.error, EISDIR);
    EXPECT_FALSE(imagen.tieneImagen());
}

TEST(ImageFileFormats, NamesThatAreNoTextOpenAndSave) {
    Carpeta carpeta;
    const std::string nombre = carpeta / "foto-\xff\xfe.png";
    escribirBytes(nombre, codificarQt(imagenPatron(QImage::Format_RGB32), "png"));
    ImagenBMP imagen;
    ASSERT_TRUE(tesel::cargarImagen(imagen, nombre));
    ASSERT_TRUE(tesel::guardarImagen(imagen, carpeta / "salida-\xff.bmp"));
    const Bytes escrito = leerArchivo(carpeta / "salida-\xff.bmp");
    ASSERT_EQ(escrito.size(), 54 + imagen.infoHeader->biSizeImage);
    EXPECT_EQ(Bytes(escrito.begin() + 54, escrito.end()), filasDe(imagen));
}

// The format Qt's reader finds in a file.
std::string formatoLeido(const Bytes& archivo) {
    QByteArray datos(reinterpret_cast<const char*>(archivo.data()),
                     static_cast<qsizetype>(archivo.size()));
    QBuffer buffer(&datos);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).format().toStdString();
}

TEST(ImageFileFormats, PicturesAreWrittenInTheFormatTheirSuffixNames) {
    Carpeta carpeta;
    ImagenBMP imagen;
    const Bytes fuente = tesel::test::buildBmp({.biWidth = kW, .biHeight = kH});
    ASSERT_TRUE(imagen.loadBMPFromMemory(fuente.data(), fuente.size()));
    // What the record itself writes; the BMP encoded in memory is the same file.
    const std::string registro = carpeta / "registro.bmp";
    ASSERT_EQ(imagen.saveBMP(std::wstring(registro.begin(), registro.end())), 1);
    const Bytes delRegistro = leerArchivo(registro);
    Bytes enMemoria;
    std::wstring motivo;
    ASSERT_TRUE(tesel::codificarImagen(imagen, FormatoImagen::BMP, enMemoria, motivo));
    ASSERT_EQ(enMemoria, delRegistro);

    const struct {
        const char* nombre;
        const char* formato;  // as Qt's reader names it
        bool sinPerdida;
    } casos[] = {
        {"a.bmp", "bmp", true},     {"sin-sufijo", "bmp", true}, {".oculto", "bmp", true},
        {"a.BMP", "bmp", true},     {"a.png", "png", true},      {"a.PNG", "png", true},
        {"a.tif", "tiff", true},    {"a.tiff", "tiff", true},    {"a.jpg", "jpeg", false},
        {"a.jpeg", "jpeg", false},  {"a.JPG", "jpeg", false},    {"a.webp", "webp", true},
        {"x.png.bmp", "bmp", true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const tesel::Guardado g = tesel::guardarImagen(imagen, carpeta / caso.nombre);
        ASSERT_TRUE(g) << texto(g.motivo);
        const Bytes escrito = leerArchivo(carpeta / caso.nombre);
        EXPECT_EQ(formatoLeido(escrito), caso.formato);
        if (std::string(caso.formato) == "bmp") {
            EXPECT_EQ(escrito, delRegistro);
        }
        if (std::string(caso.formato) == "jpeg") {  // quality 95, as Qt's writer makes it
            EXPECT_EQ(escrito, codificarQt(decodificadoPorQt(delRegistro), "jpeg",
                                           [](QImageWriter& w) { w.setQuality(95); }));
        }
        ImagenBMP leido;
        ASSERT_TRUE(tesel::cargarImagenDeMemoria(leido, escrito.data(), escrito.size()));
        ASSERT_EQ(leido.ancho(), kW);
        ASSERT_EQ(leido.alto(), kH);
        if (caso.sinPerdida) {
            EXPECT_EQ(filasDe(leido), filasDe(imagen));
        }
    }
    const size_t escritos = carpeta.nombres().size();
    for (const char* nombre : {"a.gif", "a.txt", "a.jpe", "a."}) {
        SCOPED_TRACE(nombre);
        const tesel::Guardado g = tesel::guardarImagen(imagen, carpeta / nombre);
        EXPECT_FALSE(g);
        EXPECT_EQ(g.error, 0);
        EXPECT_FALSE(g.motivo.empty());
    }
    EXPECT_EQ(carpeta.nombres().size(), escritos) << "a refused name wrote a file";
}

TEST(ImageFileFormats, FormatNamesAndSuffixes) {
    using tesel::formatoPorNombre;
    using tesel::formatoPorNombreCorto;
    EXPECT_EQ(formatoPorNombreCorto("PNG"), FormatoImagen::PNG);
    EXPECT_EQ(formatoPorNombreCorto("tif"), FormatoImagen::TIFF);
    EXPECT_EQ(formatoPorNombreCorto("jpeg"), FormatoImagen::JPEG);
    EXPECT_EQ(formatoPorNombreCorto("webp"), FormatoImagen::WebP);
    EXPECT_EQ(formatoPorNombreCorto("bmp"), FormatoImagen::BMP);
    EXPECT_EQ(formatoPorNombreCorto("gif"), std::nullopt);
    EXPECT_EQ(formatoPorNombreCorto(""), std::nullopt);
    EXPECT_EQ(formatoPorNombre("carpeta.png/foto"), FormatoImagen::BMP);
    EXPECT_EQ(formatoPorNombre("carpeta.d/foto.Tiff"), FormatoImagen::TIFF);
    for (FormatoImagen f : {FormatoImagen::BMP, FormatoImagen::PNG, FormatoImagen::TIFF,
                            FormatoImagen::JPEG, FormatoImagen::WebP})
        EXPECT_EQ(formatoPorNombre(std::string("x") + tesel::sufijoDe(f)), f);
}

}  // namespace

namespace {

// 6000 × 6000 takes 144 MB as Qt decodes it, over Qt's own bound of 128 MB.
TEST(ImageFileFormats, PhotographsLargerThanQtsDefaultBoundOpen) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "a big case: the optimised build runs it";
#endif
    QImage grande(6000, 6000, QImage::Format_RGB32);
    grande.fill(qRgb(12, 34, 56));
    grande.setPixel(5999, 0, qRgb(200, 100, 50));
    // The fastest compression Qt's PNG writer has: the test is about the reading.
    const Bytes png = codificarQt(grande, "png", [](QImageWriter& w) { w.setQuality(90); });
    ImagenBMP imagen;
    const CargaBMP carga = tesel::cargarImagenDeMemoria(imagen, png.data(), png.size());
    ASSERT_TRUE(carga) << texto(carga.motivo);
    EXPECT_EQ(imagen.ancho(), 6000);
    EXPECT_EQ(imagen.alto(), 6000);
    EXPECT_EQ(pixelDe(imagen, 0, 0), (Rgb{12, 34, 56}));
    EXPECT_EQ(pixelDe(imagen, 5999, 0), (Rgb{200, 100, 50}));
}

}  // namespace

namespace {

// Every kind the readers take, cut short anywhere, is refused as incomplete in the 24-bit
// reader's words, from memory and from a file (where the examination refuses it before it is
// decoded), with nothing of the readers' own on the standard error stream.
TEST(ImageFileFormats, EveryKindCutShortIsRefusedAsIncomplete) {
    Carpeta carpeta;
    for (const CasoFormato& caso : casos()) {
        const Bytes entero = caso.archivo();
        for (const size_t n : tesel::test::cortes(entero.size())) {
            SCOPED_TRACE(std::string(caso.nombre) + " cut to " + std::to_string(n) + " of " +
                         std::to_string(entero.size()) + " bytes");
            const Bytes corto(entero.begin(), entero.begin() + static_cast<long>(n));
            ImagenBMP imagen;
            ::testing::internal::CaptureStderr();
            const CargaBMP carga = tesel::cargarImagenDeMemoria(imagen, corto.data(), corto.size());
            escribirBytes(carpeta / "corto", corto);
            const tesel::ArchivoImagen archivo(carpeta / "corto");
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(carga.rechazo, Rechazo::Roto);
            EXPECT_TRUE(carga.motivo == kFaltanFilas || carga.motivo == kFaltanCabeceras)
                << texto(carga.motivo);
            EXPECT_EQ(archivo.examen().motivo, carga.motivo);
            EXPECT_FALSE(imagen.tieneImagen());
        }
    }
}

// A few bytes whose header claims a picture larger than the record holds, in every format: the
// examination refuses it from the header, and a load from memory with the same words, before
// anything is decoded (their rows alone would take gigabytes).
TEST(ImageFileFormats, HeaderBombsOfEveryFormatAreRefusedBeforeDecoding) {
    const Bytes jpeg = codificarQt(imagenPatron(QImage::Format_RGB32), "jpeg");
    const Bytes progresivo = codificarQt(imagenPatron(QImage::Format_RGB32), "jpeg",
                                         [](QImageWriter& w) { w.setProgressiveScanWrite(true); });
    const Bytes unos(64, 1);
    const struct {
        const char* nombre;
        Bytes archivo;
        std::wstring motivo;
    } casos[] = {
        {"PNG 46000 × 46000", pngQueDice(46000, 46000), kDemasiados},
        {"JPEG 38000 × 38000", tesel::test::jpegQueDice(jpeg, 38000, 38000), kDemasiados},
        {"progressive JPEG 60000 × 40000", tesel::test::jpegQueDice(progresivo, 60000, 40000),
         kDemasiados},
        {"TIFF 60000 × 60000", tesel::test::tiffGris(60000, 60000, unos), kDemasiados},
        {"BigTIFF 60000 × 60000", tesel::test::tiffGris(60000, 60000, unos, true), kDemasiados},
        {"GIF 65535 × 65535", tesel::test::gif(4, 4, paletaGIF(), indicePaleta, 65535, 65535),
         kDemasiados},
        // Sizes Qt's readers of these kinds tell nothing of, beyond their own bounds: the rows
        // the header promises are what the file lacks.
        {"PPM 40000 × 40000", tesel::test::ppmQueDice(40000, 40000, unos), kFaltanFilas},
        {"8-bit BMP 40000 × 40000", tesel::test::bmpQueDice(8, 40000, 40000, 2102), kFaltanFilas},
        // Within what the record holds: the rows it promises are not in its 2,102 bytes.
        {"8-bit BMP 10000 × 10000", tesel::test::bmpQueDice(8, 10000, 10000, 2102), kFaltanFilas},
        {"1-bit BMP 30000 × 30000", tesel::test::bmpQueDice(1, 30000, 30000, 200), kFaltanFilas},
        {"TIFF 30000 × 30000", tesel::test::tiffGris(30000, 30000, unos), kFaltanFilas},
    };
    Carpeta carpeta;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        escribirBytes(carpeta / "bomba", caso.archivo);
        ::testing::internal::CaptureStderr();
        const tesel::ArchivoImagen archivo(carpeta / "bomba");
        ImagenBMP imagen;
        const CargaBMP carga =
            tesel::cargarImagenDeMemoria(imagen, caso.archivo.data(), caso.archivo.size());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(archivo.examen().rechazo, Rechazo::Roto);
        EXPECT_EQ(archivo.examen().motivo, caso.motivo);
        EXPECT_EQ(carga.motivo, caso.motivo);
    }
}

// Writes `bytes` into the write end of a pipe or a FIFO, as much of them as the reader takes,
// after `espera`; then closes it.
std::thread escritor(int fd, Bytes bytes, std::chrono::milliseconds espera = {}) {
    return std::thread([fd, bytes = std::move(bytes), espera] {
        std::this_thread::sleep_for(espera);
        size_t hecho = 0;
        while (hecho < bytes.size()) {
            const ssize_t r = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
            if (r <= 0) break;  // the reader has gone
            hecho += static_cast<size_t>(r);
        }
        ::close(fd);
    });
}

// A FIFO is waited for until its writer comes, not read as empty; a stream is refused as soon
// as its first bytes tell it is no picture or a picture no record holds, and is not read on.
TEST(ImageFileFormats, StreamsAreWaitedForAndReadWithABound) {
    ::signal(SIGPIPE, SIG_IGN);  // a writer whose reader has gone gets EPIPE
    Carpeta carpeta;
    const std::string fifo = carpeta / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Bytes png = codificarQt(imagenPatron(QImage::Format_RGB32), "png");
    std::thread tarde([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        escritor(fd, png).join();
    });
    ImagenBMP imagen;
    const CargaBMP carga = tesel::cargarImagen(imagen, fifo);
    tarde.join();
    ASSERT_TRUE(carga) << texto(carga.motivo);
    EXPECT_EQ(imagen.ancho(), kW);

    // 64 MiB of zeros, and a PNG bomb followed by as much: each refused after its first bytes,
    // the writer left with most of it unwritten.
    Bytes ceros(size_t{64} << 20, 0), bomba = pngQueDice(46000, 46000);
    bomba.resize(size_t{64} << 20);
    const struct {
        const char* nombre;
        const Bytes& bytes;
        std::wstring motivo;
    } casos[] = {
        {"zeros", ceros, L"El archivo no es una imagen de un formato admitido."},
        {"a PNG bomb", bomba, kDemasiados},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        int tubo[2];
        ASSERT_EQ(::pipe(tubo), 0);
        std::thread t = escritor(tubo[1], caso.bytes);
        tesel::ArchivoImagen archivo = tesel::ArchivoImagen::deDescriptor(tubo[0]);
        ::close(tubo[0]);
        t.join();
        EXPECT_EQ(archivo.examen().motivo, caso.motivo);
        EXPECT_EQ(archivo.bytesRetenidos(), 0u);
    }
}

}  // namespace
