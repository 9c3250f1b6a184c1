// The regions of a run as the programs hand them out, for both methods: the map of region ids
// and the table, and a run that is stopped before it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "document/ConversionFilas.h"
#include "document/ImagenBMP.h"
#include "document/Regiones.h"
#include "document/Segmentacion.h"
#include "platform/gpu/Platform.h"

namespace {

using Estado = ResultadoSegmentacion::Estado;

// A 24-bit BMP of one colour, as a file would hold it; `pintar` may change single pixels
// (x, y from the top row).
template <class F>
std::vector<unsigned char> bmpDeUnColor(int w, int h, unsigned char r, unsigned char g,
                                        unsigned char b, F pintar) {
    const int paso = (3 * w + 3) / 4 * 4;
    std::vector<unsigned char> f(54 + static_cast<size_t>(paso) * h, 0);
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'B';
    f[1] = 'M';
    u32(2, static_cast<uint32_t>(f.size()));
    u32(10, 54);
    u32(14, 40);
    u32(18, static_cast<uint32_t>(w));
    u32(22, static_cast<uint32_t>(h));
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char c[3] = {b, g, r};
            pintar(x, y, c);
            unsigned char* p = &f[54 + static_cast<size_t>(h - 1 - y) * paso + 3 * x];
            std::memcpy(p, c, 3);
        }
    return f;
}

std::vector<unsigned char> bmpDeUnColor(int w, int h, unsigned char r, unsigned char g,
                                        unsigned char b) {
    return bmpDeUnColor(w, h, r, g, b, [](int, int, unsigned char*) {});
}

std::vector<unsigned char> filas(const ImagenBMP& imagen) {
    return {imagen.pixelRows, imagen.pixelRows + imagen.infoHeader->biSizeImage};
}

TEST(Regiones, OneColourJoinsEveryTileIntoRegionOne) {
    // 41 × 41: 2 × 2 tiles covering columns and rows 1 to 40. Column and row 40 lie outside the
    // conversion grid (its planes stay 0 there: a colour of length 0 never joins), column and
    // row 0 outside every tile.
    ImagenBMP imagen;
    const auto bytes = bmpDeUnColor(41, 41, 200, 120, 40);
    ASSERT_TRUE(imagen.loadBMPFromMemory(bytes.data(), bytes.size()));
    RegionesImagen regiones;
    OpcionesSegmentacion opciones;
    opciones.regiones = &regiones;
    ASSERT_TRUE(segmentarImagen(imagen, {}, opciones).ok());

    ASSERT_EQ(regiones.ancho, 41);
    ASSERT_EQ(regiones.alto, 41);
    EXPECT_EQ(regiones.nBloquesAncho, 2);
    EXPECT_EQ(regiones.nBloquesAlto, 2);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            const bool enBloques = x >= 1 && x <= 39 && y >= 1 && y <= 39;
            ASSERT_EQ(regiones.etiquetaEn(x, y), enBloques ? 1 : RegionesImagen::kSinRegion)
                << x << ", " << y;
        }
    ASSERT_EQ(regiones.tabla.size(), 1u);
    const EtiquetaRegion& e = regiones.tabla[0];
    EXPECT_EQ(e.etiqueta, 1u);
    EXPECT_EQ(e.pixeles, 39 * 39);
    EXPECT_EQ(e.bloques, 4);
    EXPECT_DOUBLE_EQ(e.mediaR, 200);
    EXPECT_DOUBLE_EQ(e.mediaG, 120);
    EXPECT_DOUBLE_EQ(e.mediaB, 40);
    EXPECT_EQ((std::vector<int>{e.x0, e.y0, e.x1, e.y1}), (std::vector<int>{1, 1, 39, 39}));
    EXPECT_EQ(regiones.buscar(1), &regiones.tabla[0]);
    EXPECT_EQ(regiones.buscar(2), nullptr);
}

TEST(Regiones, WithoutGrowingOnlyTheSeedsAreMarkedEachUnderItsTile) {
    // 61 × 41: 3 × 2 tiles; no step grows, no pair joins: every tile keeps (k + 1) mod 255 and
    // only its seed, pixel (20·bx + 11, 20·by + 11), is marked. The seeds differ in colour so
    // the means are told apart.
    ImagenBMP imagen;
    const auto bytes = bmpDeUnColor(61, 41, 90, 90, 90, [](int x, int y, unsigned char* c) {
        if ((x - 11) % 20 == 0 && (y - 11) % 20 == 0) c[2] = static_cast<unsigned char>(x + y);
    });
    ASSERT_TRUE(imagen.loadBMPFromMemory(bytes.data(), bytes.size()));
    RegionesImagen regiones;
    OpcionesSegmentacion opciones;
    opciones.regiones = &regiones;
    ASSERT_TRUE(segmentarImagen(imagen, {0, 0, 0.2f, 0.2f}, opciones).ok());

    // The ids follow the seeds' raster order: the top row's three tiles, then the bottom row's.
    ASSERT_EQ(regiones.tabla.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        const int x = 20 * (k % 3) + 11, y = 20 * (k / 3) + 11;
        const EtiquetaRegion& e = regiones.tabla[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(e.etiqueta, static_cast<uint32_t>(k + 1));
        EXPECT_EQ(e.pixeles, 1);
        EXPECT_EQ(e.bloques, 1);
        EXPECT_EQ((std::vector<int>{e.x0, e.y0, e.x1, e.y1}), (std::vector<int>{x, y, x, y}));
        EXPECT_DOUBLE_EQ(e.mediaR, x + y);
        EXPECT_EQ(regiones.etiquetaEn(x, y), static_cast<uint32_t>(k + 1));
    }
    long long marcados = 0;
    for (uint32_t v : regiones.mapa) marcados += v != RegionesImagen::kSinRegion;
    EXPECT_EQ(marcados, 6);
}

TEST(Regiones, TheTilesMethodsIdsAgreeWithThePaintedPicture) {
    // Every pixel with an id inside the conversion grid shows one colour per id, the colour the
    // conversion makes of (0, L, L) for its tiles' label; 4-adjacent pixels of one id share it.
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMP(L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp"));
    RegionesImagen regiones;
    OpcionesSegmentacion opciones;
    opciones.regiones = &regiones;
    ASSERT_TRUE(segmentarImagen(imagen, {}, opciones).ok());
    ImagenBMP sinRegiones;
    ASSERT_TRUE(sinRegiones.loadBMP(L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp"));
    ASSERT_TRUE(segmentarImagen(sinRegiones).ok());
    EXPECT_EQ(filas(imagen), filas(sinRegiones)) << "asking for the regions changes nothing";

    const int W = 600, H = 400;
    imagen.splitChannels();
    std::vector<int> rojoDe(regiones.cantidad() + 1, -1);
    std::vector<long long> pixeles(regiones.cantidad() + 1, 0);
    long long bloques = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t id = regiones.etiquetaEn(x, y);
            ASSERT_LE(id, regiones.cantidad());
            if (id == RegionesImagen::kSinRegion) continue;
            ++pixeles[id];
            const size_t i = static_cast<size_t>(y) * W + x;
            if (x >= 580 || y >= 400) continue;  // outside the conversion grid
            if (rojoDe[id] < 0) rojoDe[id] = imagen.planeR[i];
            ASSERT_EQ(imagen.planeR[i], rojoDe[id]) << x << ", " << y;
        }
    for (const EtiquetaRegion& e : regiones.tabla) {
        EXPECT_EQ(e.pixeles, pixeles[e.etiqueta]);
        bloques += e.bloques;
    }
    EXPECT_EQ(bloques, 29 * 19);
    EXPECT_GT(regiones.tabla.size(), 1u);
}

TEST(Regiones, ARunStoppedBeforeItsFirstKernelLeavesThePixelRows) {
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMP(L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp"));
    const auto antes = filas(imagen);
    const std::atomic<bool> parar{true};
    RegionesImagen regiones;
    OpcionesSegmentacion opciones;
    opciones.parar = &parar;
    opciones.regiones = &regiones;
    const ResultadoSegmentacion r = segmentarImagen(imagen, {}, opciones);
    EXPECT_EQ(r.estado, Estado::Cancelada);
    EXPECT_EQ(filas(imagen), antes);
    EXPECT_TRUE(regiones.mapa.empty());
    // The engine keeps nothing of a stopped run, and the next run goes as any other.
    std::vector<uint32_t> marcas(600 * 400);
    std::vector<short> etiquetas;
    int bx = 0, by = 0;
    EXPECT_FALSE(imagen.engine->descargarRegiones(marcas.data(), &etiquetas, nullptr, bx, by));
    EXPECT_TRUE(segmentarImagen(imagen).ok());
}

// A photograph large enough to be shared out among the cores: the map and the table are the same
// on one core and on several, for marks and tile labels of every kind, whether the colours come
// from the channel planes (a GPU's run) or from the pixel rows (the CPU device's).
TEST(Regiones, ALargeImageGivesTheSameRegionsOnOneCoreAndOnSeveralFromPlanesOrRows) {
    const int W = 1207, H = 913, Bx = (W - 1) / 20, By = (H - 1) / 20;
    std::vector<unsigned char> R(size_t(W) * H), G(R.size()), B(R.size());
    std::vector<uint32_t> marcas(R.size());
    unsigned long long estado = 12345;
    const auto azar = [&estado] { return (estado = estado * 6364136223846793005ull + 1) >> 33; };
    for (size_t i = 0; i < R.size(); ++i) {
        R[i] = static_cast<unsigned char>(azar());
        G[i] = static_cast<unsigned char>(azar());
        B[i] = static_cast<unsigned char>(azar());
        const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
        const bool enRejilla = x >= 1 && x <= 20 * Bx && y >= 1 && y <= 20 * By;
        marcas[i] = enRejilla && azar() % 3 != 0
                        ? static_cast<uint32_t>((y - 1) / 20 * Bx + (x - 1) / 20 + 1)
                        : 0u;
    }
    std::vector<short> etiquetas(size_t(Bx) * By);
    for (short& e : etiquetas) e = static_cast<short>(azar() % 300);  // labels from 255 wrap too
    const PlanosImagen planos{W, H, R.data(), G.data(), B.data()};
    // The same colours as a BMP's rows: bottom-up, blue, green, red, rows padded to 4 bytes.
    const size_t paso = (3 * size_t(W) + 3) / 4 * 4;
    std::vector<unsigned char> filasBMP(paso * H, 0xEE);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            unsigned char* p = &filasBMP[size_t(H - 1 - y) * paso + 3 * size_t(x)];
            p[0] = B[i];
            p[1] = G[i];
            p[2] = R[i];
        }
    const FilasBMP deFilas{filasBMP.data(), paso, W, H};
    // The regions from the planes or from the rows, on `hilos` threads.
    const auto construir = [&](bool desdeFilas, int hilos) {
        tesel::gpu::setCpuThreads(hilos);
        RegionesImagen r;
        if (desdeFilas)
            construirRegiones(std::vector<uint32_t>(marcas), etiquetas, Bx, By, deFilas, r);
        else
            construirRegiones(std::vector<uint32_t>(marcas), etiquetas, Bx, By, planos, r);
        tesel::gpu::setCpuThreads(0);
        return r;
    };
    const RegionesImagen uno = construir(false, 1);
    ASSERT_GT(uno.tabla.size(), 2000u);
    for (const bool desdeFilas : {false, true})
        for (int hilos : {1, 2, 7, 16}) {
            if (!desdeFilas && hilos == 1) continue;
            SCOPED_TRACE(desdeFilas ? "from the rows" : "from the planes");
            const RegionesImagen varios = construir(desdeFilas, hilos);
            EXPECT_EQ(varios.mapa, uno.mapa) << hilos;
            ASSERT_EQ(varios.tabla.size(), uno.tabla.size()) << hilos;
            for (size_t k = 0; k < uno.tabla.size(); ++k) {
                const EtiquetaRegion &a = uno.tabla[k], &b = varios.tabla[k];
                EXPECT_EQ(std::tie(a.etiqueta, a.pixeles, a.bloques, a.x0, a.y0, a.x1, a.y1),
                          std::tie(b.etiqueta, b.pixeles, b.bloques, b.x0, b.y0, b.x1, b.y1))
                    << hilos << " threads, label " << a.etiqueta;
                EXPECT_EQ(a.mediaR, b.mediaR);
                EXPECT_EQ(a.mediaG, b.mediaG);
                EXPECT_EQ(a.mediaB, b.mediaB);
            }
        }
}

// The two ways of a run, the planes' (uploaded, converted by the kernels and downloaded, as on a
// GPU) and the rows' (converted straight into the device's planes, the CPU device's), keep the
// same marks and tile labels: the engine hands either over alike.
TEST(Regiones, BothWaysOfARunKeepTheSameMarksAndLabels) {
    const auto bytes = bmpDeUnColor(167, 123, 90, 140, 60, [](int x, int y, unsigned char* c) {
        c[0] = static_cast<unsigned char>(c[0] + (x * 7 + y * 3) % 50);
        if (x > 80 && y < 70) c[2] = 220;
    });
    const auto correr = [&](bool porPlanos) {
        ImagenBMP imagen;
        EXPECT_TRUE(imagen.loadBMPFromMemory(bytes.data(), bytes.size()));
        ImagenCUDA& engine = *imagen.engine;
        ControlSegmentacion control;
        control.conservarRegiones = true;
        if (porPlanos) {
            imagen.splitChannels();
            EXPECT_TRUE(engine.uploadImage(imagen.planos()));
            EXPECT_TRUE(engine.segment(30, 40, 0.25f, 0.3f, control).ok());
        } else {
            EXPECT_TRUE(engine.reservarPlanosYCbCr(imagen.ancho(), imagen.alto()));
            filasAPlanosYCbCr(imagen, engine.soaYCbCrDevice, engine.devicePitch);
            EXPECT_TRUE(engine.segmentarYCbCr(30, 40, 0.25f, 0.3f, control).ok());
        }
        std::vector<uint32_t> marcas(size_t(imagen.ancho()) * imagen.alto(), 7);
        std::vector<short> etiquetas;
        int bx = 0, by = 0;
        EXPECT_TRUE(engine.descargarRegiones(marcas.data(), &etiquetas, nullptr, bx, by));
        EXPECT_EQ(bx, 8);
        EXPECT_EQ(by, 6);
        return std::make_pair(marcas, etiquetas);
    };
    const auto planos = correr(true), filas = correr(false);
    EXPECT_EQ(filas.first, planos.first);
    EXPECT_EQ(filas.second, planos.second);
    size_t marcados = 0;
    for (uint32_t m : planos.first) marcados += m != 0;
    EXPECT_GT(marcados, 15000u);  // most of the 19,200 tile pixels: the test sees real growth
}

}  // namespace
