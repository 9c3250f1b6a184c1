// The label map and the region table as files, from a run whose regions are known and from
// regions made up.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "document/ArchivosRegiones.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"
#include "tests/support/MuestrasTIFF.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 61 × 41: columns 0 to 20 red, 21 to 60 blue. Tile column 0 (columns 1 to 20) is all red, tile
// columns 1 and 2 all blue, so the red tiles join into one region (id 1, the first in raster
// order) and the blue ones into another (id 2). Column 60 and row 40 lie outside the conversion
// grid (their planes stay 0, which never joins), column 0 and row 0 outside every tile: they
// have no region (0).
Bytes dosColores() {
    const int w = 61, h = 41, paso = (3 * w + 3) / 4 * 4;
    Bytes f(54 + static_cast<size_t>(paso) * h, 0);
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'B';
    f[1] = 'M';
    u32(2, static_cast<uint32_t>(f.size()));
    u32(10, 54);
    u32(14, 40);
    u32(18, w);
    u32(22, h);
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &f[54 + static_cast<size_t>(h - 1 - y) * paso + 3 * x];
            const bool rojo = x <= 20;
            p[0] = rojo ? 30 : 210;  // blue
            p[1] = 40;
            p[2] = rojo ? 200 : 20;  // red
        }
    return f;
}

RegionesImagen regionesDeDosColores() {
    ImagenBMP imagen;
    const Bytes bmp = dosColores();
    EXPECT_TRUE(imagen.loadBMPFromMemory(bmp.data(), bmp.size()));
    RegionesImagen regiones;
    OpcionesSegmentacion opciones;
    opciones.regiones = &regiones;
    EXPECT_TRUE(segmentarImagen(imagen, {}, opciones).ok());
    return regiones;
}

int etiquetaEsperada(int x, int y) {
    if (y < 1 || y > 39 || x < 1 || x > 59) return 0;
    return x <= 20 ? 1 : 2;
}

Bytes leer(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

class Carpeta {
  public:
    Carpeta() {
        std::string plantilla =
            (std::filesystem::temp_directory_path() / "tesel-regiones-XXXXXX").string();
        ruta_ = ::mkdtemp(plantilla.data());
    }
    ~Carpeta() { std::filesystem::remove_all(ruta_); }
    std::string operator/(const std::string& nombre) const { return ruta_ + "/" + nombre; }

  private:
    std::string ruta_;
};

const char* const kTablaEsperada =
    "label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1\n"
    "1,780,2,200.00,40.00,30.00,1,1,20,39\n"
    "2,1521,4,20.00,40.00,210.00,21,1,59,39\n";

TEST(ArchivosRegiones, TheLabelMapIsASixteenBitGreyPngOfTheIds) {
    const RegionesImagen regiones = regionesDeDosColores();
    Carpeta carpeta;
    ASSERT_TRUE(tesel::guardarMapaEtiquetas(regiones, carpeta / "m.labels.png"));
    const Bytes png = leer(carpeta / "m.labels.png");
    ASSERT_GT(png.size(), 33u);
    // IHDR: 16 bits a sample, colour type 0 (grey), no palette and no alpha.
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(png[24], 16);
    EXPECT_EQ(png[25], 0);

    QByteArray datos(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&datos);
    buffer.open(QIODevice::ReadOnly);
    const QImage mapa = QImageReader(&buffer).read();
    ASSERT_EQ(mapa.format(), QImage::Format_Grayscale16);
    ASSERT_EQ(mapa.width(), 61);
    ASSERT_EQ(mapa.height(), 41);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 61; ++x)
            ASSERT_EQ(reinterpret_cast<const uint16_t*>(mapa.constScanLine(y))[x],
                      etiquetaEsperada(x, y))
                << x << ", " << y;
}

// The samples of a TIFF file's bytes, read back with libtiff: empty when it is no 32-bit
// unsigned grey picture.
std::vector<uint32_t> muestrasTIFF(const Bytes& tiff, int& ancho, int& alto) {
    const std::string ruta = (std::filesystem::temp_directory_path() /
                              ("tesel-mapa-" + std::to_string(::getpid()) + ".tif"))
                                 .string();
    std::ofstream(ruta, std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff.data()),
               static_cast<std::streamsize>(tiff.size()));
    tesel::test::MuestrasTIFF leido = tesel::test::leerMuestrasTIFF(ruta);
    std::filesystem::remove(ruta);
    ancho = leido.ancho;
    alto = leido.alto;
    return std::move(leido.muestras);
}

TEST(ArchivosRegiones, TheTiffLabelMapHoldsEveryIdIn32Bits) {
    const RegionesImagen dos = regionesDeDosColores();
    Carpeta carpeta;
    // The suffix chooses the TIFF, case not minded.
    for (const char* nombre : {"m.tif", "m.TIFF"}) {
        SCOPED_TRACE(nombre);
        ASSERT_TRUE(tesel::guardarMapaEtiquetas(dos, carpeta / nombre));
        int w = 0, h = 0;
        const std::vector<uint32_t> muestras = muestrasTIFF(leer(carpeta / nombre), w, h);
        ASSERT_EQ(w, 61);
        ASSERT_EQ(h, 41);
        ASSERT_EQ(muestras.size(), 61u * 41u);
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 61; ++x)
                ASSERT_EQ(muestras[static_cast<size_t>(y) * 61 + x],
                          static_cast<uint32_t>(etiquetaEsperada(x, y)))
                    << x << ", " << y;
    }

    // Ids beyond 16 bits, in a picture of several strips, the last one short: every one as it
    // is, in its place.
    RegionesImagen muchas;
    muchas.ancho = 1000;
    muchas.alto = 200;
    muchas.mapa.resize(size_t{1000} * 200);
    for (size_t i = 0; i < muchas.mapa.size(); ++i)
        muchas.mapa[i] = static_cast<uint32_t>(i * 2654435761u % 4000000000u);
    std::vector<unsigned char> tiff;
    std::wstring motivo;
    ASSERT_TRUE(tesel::encodeLabelMapTiff(muchas, tiff, motivo)) << tesel::aUtf8(motivo);
    int w = 0, h = 0;
    EXPECT_EQ(muestrasTIFF(tiff, w, h), muchas.mapa);
}

// A 16-bit PNG holds 65,535 ids: with more regions than that the PNG is refused, says how many
// there are and names the TIFF, and nothing is written; the TIFF takes them.
TEST(ArchivosRegiones, MoreRegionsThanAPngHoldsAskForATiff) {
    RegionesImagen regiones;
    regiones.ancho = 65536;
    regiones.alto = 1;
    for (uint32_t id = 1; id <= 65536; ++id) {
        regiones.mapa.push_back(id);
        regiones.tabla.push_back(
            {id, 1, 0, 0, 0, 0, static_cast<int>(id - 1), 0, static_cast<int>(id - 1), 0});
    }
    Carpeta carpeta;
    const tesel::Guardado png = tesel::guardarMapaEtiquetas(regiones, carpeta / "m.png");
    EXPECT_FALSE(png);
    EXPECT_EQ(png.error, 0);
    EXPECT_EQ(tesel::aUtf8(png.motivo),
              "La imagen tiene 65536 regiones y un mapa PNG admite 65.535: guárdelo como .tif.");
    EXPECT_FALSE(std::filesystem::exists(carpeta / "m.png"));
    ASSERT_TRUE(tesel::guardarMapaEtiquetas(regiones, carpeta / "m.tif"));
    int w = 0, h = 0;
    EXPECT_EQ(muestrasTIFF(leer(carpeta / "m.tif"), w, h), regiones.mapa);

    // One region fewer fits.
    regiones.tabla.pop_back();
    regiones.mapa.back() = 0;
    EXPECT_TRUE(tesel::guardarMapaEtiquetas(regiones, carpeta / "m.png"));
}

TEST(ArchivosRegiones, TheSuffixNamesTheLabelMapsFormat) {
    using tesel::LabelMapFormat;
    const struct {
        const char* nombre;
        std::optional<LabelMapFormat> formato;
    } casos[] = {
        {"m.png", LabelMapFormat::PNG},
        {"d/M.PNG", LabelMapFormat::PNG},
        {".png", LabelMapFormat::PNG},
        {"m.tif", LabelMapFormat::TIFF},
        {"m.labels.TiFf", LabelMapFormat::TIFF},
        {"m.jpg", std::nullopt},
        {"m", std::nullopt},
        {"m.tif.bak", std::nullopt},
        {"m.pngx", std::nullopt},
        {"png", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        EXPECT_EQ(tesel::labelMapFormatOf(c.nombre), c.formato);
    }
    EXPECT_EQ(tesel::labelMapFormatNamed("TIF"), LabelMapFormat::TIFF);
    EXPECT_EQ(tesel::labelMapFormatNamed("tiff"), LabelMapFormat::TIFF);
    EXPECT_EQ(tesel::labelMapFormatNamed("png"), LabelMapFormat::PNG);
    EXPECT_EQ(tesel::labelMapFormatNamed("bmp"), std::nullopt);
    EXPECT_STREQ(tesel::labelMapSuffix(LabelMapFormat::TIFF), ".tif");
    EXPECT_STREQ(tesel::labelMapSuffix(LabelMapFormat::PNG), ".png");
}

TEST(ArchivosRegiones, TheRegionTableHasOneRowPerId) {
    const RegionesImagen regiones = regionesDeDosColores();
    EXPECT_EQ(tesel::tablaRegionesCSV(regiones), kTablaEsperada);
    Carpeta carpeta;
    ASSERT_TRUE(tesel::guardarTablaRegiones(regiones, carpeta / "m.regions.csv"));
    const Bytes csv = leer(carpeta / "m.regions.csv");
    EXPECT_EQ(std::string(csv.begin(), csv.end()), kTablaEsperada);
}

// Means as printf's "%.2f" writes them in the C locale, whatever locale the program runs in.
TEST(ArchivosRegiones, MeansHaveTwoDecimalsAndAPointInAnyLocale) {
    RegionesImagen regiones;
    regiones.ancho = regiones.alto = 1;
    const double medias[] = {0.0,     0.005,   0.015,   0.125,    0.135, 2.675, 99.995,
                             1.0 / 3, 2.0 / 3, 254.999, 127.5049, 255.0, 12.345};
    for (double m : medias) regiones.tabla.push_back({1, 1, 1, m, m, m, 0, 0, 0, 0});
    std::string esperada = "label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1\n";
    for (double m : medias) {
        char linea[128];
        std::snprintf(linea, sizeof linea, "1,1,1,%.2f,%.2f,%.2f,0,0,0,0\n", m, m, m);
        esperada += linea;
    }
    // A locale with a decimal comma, where the machine has one.
    const std::string antes = std::setlocale(LC_ALL, nullptr);
    for (const char* otro : {"de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, otro) != nullptr) break;
    const std::string tabla = tesel::tablaRegionesCSV(regiones);
    std::setlocale(LC_ALL, antes.c_str());
    EXPECT_EQ(tabla, esperada);
}

TEST(ArchivosRegiones, NothingIsWrittenWithoutRegions) {
    Carpeta carpeta;
    const RegionesImagen vacias;
    EXPECT_FALSE(tesel::guardarMapaEtiquetas(vacias, carpeta / "m.png"));
    EXPECT_FALSE(tesel::guardarMapaEtiquetas(vacias, carpeta / "m.tif"));
    EXPECT_FALSE(tesel::guardarTablaRegiones(vacias, carpeta / "m.csv"));
    EXPECT_FALSE(std::filesystem::exists(carpeta / "m.png"));
    EXPECT_FALSE(std::filesystem::exists(carpeta / "m.tif"));
    EXPECT_FALSE(std::filesystem::exists(carpeta / "m.csv"));
    const tesel::Guardado g =
        tesel::guardarTablaRegiones(regionesDeDosColores(), carpeta / "no-hay/m.csv");
    EXPECT_FALSE(g);
    EXPECT_EQ(g.error, ENOENT);
}

}  // namespace
