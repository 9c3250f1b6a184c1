// tesel-batch's regions: the regions method through the program, and the label maps it writes
// read back as other programs read them (the PNG with Qt, the TIFF with libtiff), named or in a
// batch, on the standard output, and refused as a PNG when they hold more ids than 16 bits do.
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "document/FormatosImagen.h"
#include "document/ImagenBMP.h"
#include "document/Regiones.h"
#include "document/Segmentacion.h"
#include "tests/cli/Ejecucion.h"
#include "tests/support/MuestrasTIFF.h"

namespace {

namespace fs = std::filesystem;
using tesel::test::Ejecucion;
using tesel::test::escribirArchivo;
using tesel::test::leer;
using tesel::test::leerMuestrasTIFF;

class RegionesLote : public tesel::test::ConCarpeta {};

struct Color {
    unsigned char r, g, b;
    bool operator==(const Color&) const = default;
};

constexpr Color kRojo{200, 30, 30};
constexpr Color kAzul{30, 30, 200};

// A 24-bit BMP of w × h whose pixel (x, y), y down from the top row, is color(x, y).
std::string bmpDe(int w, int h, const std::function<Color(int, int)>& color) {
    const size_t paso = (3 * static_cast<size_t>(w) + 3) / 4 * 4;
    std::string f(54 + paso * h, '\0');
    const auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'B';
    f[1] = 'M';
    u32(2, static_cast<uint32_t>(f.size()));
    u32(10, 54);
    u32(14, 40);
    u32(18, static_cast<uint32_t>(w));
    u32(22, static_cast<uint32_t>(h));
    f[26] = 1;
    f[28] = 24;
    u32(34, static_cast<uint32_t>(paso * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Color c = color(x, y);
            char* p = &f[54 + static_cast<size_t>(h - 1 - y) * paso + 3 * static_cast<size_t>(x)];
            p[0] = static_cast<char>(c.b);
            p[1] = static_cast<char>(c.g);
            p[2] = static_cast<char>(c.r);
        }
    return f;
}

// 801 × 401, the left 400 columns red and the right 401 blue.
Color mitades(int x, int) {
    return x < 400 ? kRojo : kAzul;
}

QImage imagenDe(const fs::path& archivo) {
    const std::string bytes = leer(archivo);
    return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(bytes.size()));
}

// The ids of a 16-bit grey PNG label map, top row first; empty when it is no such picture.
std::vector<uint32_t> idsDelPNG(const fs::path& archivo, int& w, int& h) {
    const QImage mapa = imagenDe(archivo);
    std::vector<uint32_t> ids;
    if (mapa.format() != QImage::Format_Grayscale16) return ids;
    w = mapa.width();
    h = mapa.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ids.push_back(reinterpret_cast<const uint16_t*>(mapa.constScanLine(y))[x]);
    return ids;
}

std::vector<std::string> lineas(const std::string& texto) {
    std::vector<std::string> r;
    std::istringstream in(texto);
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

// The regions of a run of `bmp` in this process, with the defaults of `metodo`.
RegionesImagen regionesEnProceso(const std::string& bmp, SegmentationMethod metodo) {
    ImagenBMP imagen;
    const auto* datos = reinterpret_cast<const unsigned char*>(bmp.data());
    EXPECT_TRUE(imagen.loadBMPFromMemory(datos, bmp.size()));
    RegionesImagen regiones;
    OpcionesSegmentacion opciones;
    opciones.regiones = &regiones;
    EXPECT_TRUE(
        segmentarImagen(imagen, ParametrosSegmentacion::defaultsFor(metodo), opciones).ok());
    return regiones;
}

// Two flat halves segment into exactly two regions, each painted with its own colour: the
// picture comes out as it went in, the label map holds ids 1 and 2 (the first pixel's region
// first), in both formats and on the standard output, and the table has one row for each.
TEST_F(RegionesLote, TheRegionsMethodMakesTwoRegionsOfTwoHalves) {
    const std::string bmp = bmpDe(801, 401, mitades);
    escribirArchivo(dir_ / "mitades.bmp", bmp);
    const std::string entrada = (dir_ / "mitades.bmp").string();
    const Ejecucion r =
        ejecutar({"--method", "regions", "--labels", (dir_ / "m.png").string(), "--regions",
                  (dir_ / "t.csv").string(), entrada, (dir_ / "r.bmp").string()},
                 std::nullopt);
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.errores, "");

    const QImage resultado = imagenDe(dir_ / "r.bmp");
    ASSERT_EQ(resultado.size(), QSize(801, 401));
    std::set<QRgb> colores;
    for (int y = 0; y < 401; ++y)
        for (int x = 0; x < 801; ++x) {
            const QRgb p = resultado.pixel(x, y);
            colores.insert(p);
            const Color esperado = mitades(x, y);
            ASSERT_EQ(p, qRgb(esperado.r, esperado.g, esperado.b)) << x << ", " << y;
        }
    EXPECT_EQ(colores.size(), 2u);

    int w = 0, h = 0;
    const std::vector<uint32_t> ids = idsDelPNG(dir_ / "m.png", w, h);
    ASSERT_EQ(w, 801);
    ASSERT_EQ(h, 401);
    ASSERT_EQ(ids.size(), 801u * 401u);
    for (int y = 0; y < 401; ++y)
        for (int x = 0; x < 801; ++x)
            ASSERT_EQ(ids[static_cast<size_t>(y) * 801 + x], x < 400 ? 1u : 2u) << x << ", " << y;

    // One row per id; every tile's seed lies in one of the two.
    const std::vector<std::string> tabla = lineas(leer(dir_ / "t.csv"));
    ASSERT_EQ(tabla.size(), 3u);
    EXPECT_EQ(tabla[0], "label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1");
    long long bloques = 0;
    const struct {
        const char* inicio;
        const char* final;
    } filas[] = {{"1,160400,", ",200.00,30.00,30.00,0,0,399,400"},
                 {"2,160801,", ",30.00,30.00,200.00,400,0,800,400"}};
    for (int i = 0; i < 2; ++i) {
        const std::string& fila = tabla[1 + i];
        SCOPED_TRACE(fila);
        ASSERT_EQ(fila.rfind(filas[i].inicio, 0), 0u);
        ASSERT_GT(fila.size(), std::strlen(filas[i].final));
        EXPECT_EQ(fila.substr(fila.size() - std::strlen(filas[i].final)), filas[i].final);
        bloques += std::stoll(fila.substr(std::strlen(filas[i].inicio)));
    }
    EXPECT_EQ(bloques, 40 * 20);

    // The TIFF, chosen by its suffix, holds the same ids.
    const Ejecucion tif = ejecutar({"--method", "regions", "--labels", (dir_ / "m.tif").string(),
                                    entrada, (dir_ / "r2.bmp").string()},
                                   std::nullopt);
    ASSERT_EQ(tif.estado, 0) << tif.errores;
    const tesel::test::MuestrasTIFF muestras = leerMuestrasTIFF((dir_ / "m.tif").string());
    EXPECT_EQ(muestras.ancho, 801);
    EXPECT_EQ(muestras.alto, 401);
    EXPECT_EQ(muestras.muestras, ids);
    EXPECT_EQ(leer(dir_ / "r2.bmp"), leer(dir_ / "r.bmp"));

    // "-": the PNG on the standard output, or the TIFF that --labels-format asks for.
    const Ejecucion png =
        ejecutar({"--method", "regions", "--labels", "-", entrada, (dir_ / "r3.bmp").string()},
                 std::nullopt);
    ASSERT_EQ(png.estado, 0) << png.errores;
    EXPECT_EQ(png.salida, leer(dir_ / "m.png"));
    const Ejecucion tifFlujo = ejecutar({"--method", "regions", "--labels", "-", "--labels-format",
                                         "tif", entrada, (dir_ / "r3.bmp").string()},
                                        std::nullopt);
    ASSERT_EQ(tifFlujo.estado, 0) << tifFlujo.errores;
    EXPECT_EQ(tifFlujo.salida, leer(dir_ / "m.tif"));
}

// The two methods part ways on the same picture: the tiles method leaves the pixels outside
// every tile and grid without a region (id 0) and paints its own colours.
TEST_F(RegionesLote, TheTilesMethodStaysTheDefault) {
    const std::string bmp = bmpDe(801, 401, mitades);
    escribirArchivo(dir_ / "mitades.bmp", bmp);
    const std::string entrada = (dir_ / "mitades.bmp").string();
    for (const bool dicho : {false, true}) {
        SCOPED_TRACE(dicho ? "--method tiles" : "no --method");
        std::vector<std::string> args = {"--labels", (dir_ / "m.tif").string(), entrada,
                                         (dir_ / "r.bmp").string()};
        if (dicho) args.insert(args.begin(), {"--method", "tiles"});
        const Ejecucion r = ejecutar(args, std::nullopt);
        ASSERT_EQ(r.estado, 0) << r.errores;
        const RegionesImagen esperadas = regionesEnProceso(bmp, SegmentationMethod::Tiles);
        EXPECT_EQ(leerMuestrasTIFF((dir_ / "m.tif").string()).muestras, esperadas.mapa);
        EXPECT_EQ(esperadas.mapa.front(), RegionesImagen::kSinRegion);
    }
}

// With -o, --labels-format chooses the maps' format and suffix for every file of the batch.
TEST_F(RegionesLote, TheLabelMapsFormatOfABatch) {
    const std::string mitadesBmp = bmpDe(801, 401, mitades);
    const std::string franjas =
        bmpDe(61, 41, [](int x, int y) { return (x / 7 + y / 5) % 2 ? kRojo : kAzul; });
    escribirArchivo(dir_ / "mitades.bmp", mitadesBmp);
    escribirArchivo(dir_ / "franjas.bmp", franjas);
    fs::create_directory(dir_ / "out");
    const Ejecucion r = ejecutar(
        {"-o", (dir_ / "out").string(), "--method", "regions", "--labels", "--labels-format", "tif",
         "--regions", (dir_ / "mitades.bmp").string(), (dir_ / "franjas.bmp").string()},
        std::nullopt);
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(
        nombres(dir_ / "out"),
        (std::vector<std::string>{"franjas.bmp", "franjas.labels.tif", "franjas.regions.csv",
                                  "mitades.bmp", "mitades.labels.tif", "mitades.regions.csv"}));
    for (const auto& [nombre, bmp] : {std::pair{"mitades", &mitadesBmp}, {"franjas", &franjas}}) {
        SCOPED_TRACE(nombre);
        const RegionesImagen esperadas = regionesEnProceso(*bmp, SegmentationMethod::Regions);
        const tesel::test::MuestrasTIFF m =
            leerMuestrasTIFF((dir_ / "out" / (std::string(nombre) + ".labels.tif")).string());
        EXPECT_EQ(m.ancho, esperadas.ancho);
        EXPECT_EQ(m.muestras, esperadas.mapa);
        EXPECT_EQ(lineas(leer(dir_ / "out" / (std::string(nombre) + ".regions.csv"))).size(),
                  esperadas.cantidad() + 1);
    }
}

// 5201 × 5201 has 260 × 260 tiles; with no growth each tile's region is its seed pixel alone,
// an id of its own: 67,600 ids, more than a 16-bit PNG holds. That file's map fails with the
// reason, which names the TIFF, and is not written; the other files are done. A TIFF takes them.
TEST_F(RegionesLote, MoreRegionsThanAPngHoldsFailThatFilesMapAlone) {
    const std::string gris = bmpDe(5201, 5201, [](int, int) { return Color{128, 128, 128}; });
    escribirArchivo(dir_ / "grande.bmp", gris);
    escribirArchivo(dir_ / "mitades.bmp", bmpDe(801, 401, mitades));
    fs::create_directory(dir_ / "out");
    const std::vector<std::string> lote = {"-o",
                                           (dir_ / "out").string(),
                                           "--grow-iterations",
                                           "0",
                                           "--labels",
                                           (dir_ / "grande.bmp").string(),
                                           (dir_ / "mitades.bmp").string()};
    const Ejecucion r = ejecutar(lote, std::nullopt);
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, "tesel-batch: " + (dir_ / "out" / "grande.labels.png").string() +
                             ": no se pudo escribir el mapa de etiquetas: La imagen tiene 67600 "
                             "regiones y un mapa PNG admite 65.535: guárdelo como .tif.\n");
    EXPECT_EQ(nombres(dir_ / "out"),
              (std::vector<std::string>{"grande.bmp", "mitades.bmp", "mitades.labels.png"}));

    std::vector<std::string> enTIFF = lote;
    enTIFF.insert(enTIFF.end(), {"--labels-format", "tif"});
    const Ejecucion t = ejecutar(enTIFF, std::nullopt);
    ASSERT_EQ(t.estado, 0) << t.errores;
    const tesel::test::MuestrasTIFF m =
        leerMuestrasTIFF((dir_ / "out" / "grande.labels.tif").string());
    ASSERT_EQ(m.muestras.size(), size_t{5201} * 5201);
    std::vector<char> visto(67601, 0);  // ids 0 to 67,600, and none beyond
    for (const uint32_t id : m.muestras) {
        ASSERT_LT(id, visto.size());
        visto[id] = 1;
    }
    EXPECT_EQ(std::count(visto.begin(), visto.end(), 1), 67601);
}

}  // namespace
