// The label map and the region table as files, from a run whose regions are known.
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
#include <string>
#include <vector>

#include "document/ArchivosRegiones.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 61 × 41: columns 0 to 20 red, 21 to 60 blue. Tile column 0 (columns 1 to 20) is all red, tile
// columns 1 and 2 all blue, so the red tiles join under tile 0's label (1) and the blue ones
// under tile 1's (2). Column 60 and row 40 lie outside the conversion grid (their planes stay
// 0, which never joins), column 0 and row 0 outside every tile.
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
    if (y < 1 || y > 39 || x < 1 || x > 59) return 255;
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

TEST(ArchivosRegiones, TheLabelMapIsAnEightBitGreyPngOfTheLabels) {
    const RegionesImagen regiones = regionesDeDosColores();
    Carpeta carpeta;
    ASSERT_TRUE(tesel::guardarMapaEtiquetas(regiones, carpeta / "m.labels.png"));
    const Bytes png = leer(carpeta / "m.labels.png");
    ASSERT_GT(png.size(), 33u);
    // IHDR: 8 bits a sample, colour type 0 (grey), no palette and no alpha.
    EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 0);

    QByteArray datos(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&datos);
    buffer.open(QIODevice::ReadOnly);
    const QImage mapa = QImageReader(&buffer).read();
    ASSERT_EQ(mapa.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(mapa.width(), 61);
    ASSERT_EQ(mapa.height(), 41);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 61; ++x)
            ASSERT_EQ(mapa.constScanLine(y)[x], etiquetaEsperada(x, y)) << x << ", " << y;
}

TEST(ArchivosRegiones, TheRegionTableHasOneRowPerLabel) {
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
    EXPECT_FALSE(tesel::guardarTablaRegiones(vacias, carpeta / "m.csv"));
    EXPECT_FALSE(std::filesystem::exists(carpeta / "m.png"));
    EXPECT_FALSE(std::filesystem::exists(carpeta / "m.csv"));
    const tesel::Guardado g =
        tesel::guardarTablaRegiones(regionesDeDosColores(), carpeta / "no-hay/m.csv");
    EXPECT_FALSE(g);
    EXPECT_EQ(g.error, ENOENT);
}

}  // namespace
