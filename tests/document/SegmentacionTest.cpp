// One segmentation run of an image record: a finished run repaints the pixel rows; a refused or
// failed one leaves them as they were and says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "BmpBuilder.h"
#include "ReferenceSegmentation.h"
#include "document/ConversionFilas.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "platform/gpu/Platform.h"

namespace {

using Estado = ResultadoSegmentacion::Estado;

const std::wstring kCoffee = L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp";

std::vector<unsigned char> rows(const ImagenBMP& imagen) {
    return {imagen.pixelRows, imagen.pixelRows + imagen.infoHeader->biSizeImage};
}

class Segmentacion : public ::testing::Test {
  protected:
    void TearDown() override { tesel::gpu::usePlatform(tesel::gpu::cpuPlatform()); }

    // A platform of one simulated device; the engine is made after it, so it probes it.
    void useDevice(const char* description) {
        tesel::gpu::PlatformDescription platform;
        int line = 0;
        std::string error;
        ASSERT_TRUE(tesel::gpu::parsePlatformDescription(description, platform, line, error))
            << error;
        tesel::gpu::usePlatform(platform);
    }
};

TEST_F(Segmentacion, AFinishedRunRepaintsThePixelRows) {
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMP(kCoffee));
    const auto before = rows(imagen);
    const ResultadoSegmentacion r = segmentarImagen(imagen);
    ASSERT_TRUE(r.ok()) << std::string(r.motivo.begin(), r.motivo.end());
    EXPECT_NE(rows(imagen), before);
}

TEST_F(Segmentacion, WithoutAnImageNothingRuns) {
    ImagenBMP imagen;
    const ResultadoSegmentacion r = segmentarImagen(imagen);
    EXPECT_EQ(r.estado, Estado::Rechazada);
    EXPECT_FALSE(r.motivo.empty());
}

// Refused before anything is allocated, with the true cause.
TEST_F(Segmentacion, ARunTheEngineRefusesLeavesThePixelRows) {
    // The six planes of 600 x 400 fit into this device's memory, the planes and labels do not.
    useDevice("driver 4000\ndevice name=\"Pequeña\" major=2 minor=0 memory=3000000\n");
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMP(kCoffee));
    const auto before = rows(imagen);
    const ResultadoSegmentacion r = segmentarImagen(imagen);
    EXPECT_EQ(r.estado, Estado::Rechazada);
    EXPECT_FALSE(r.motivo.empty());
    EXPECT_EQ(rows(imagen), before);
    EXPECT_FALSE(imagen.planos().completos()) << "nothing was allocated";
}

TEST_F(Segmentacion, AFailedUploadLeavesThePixelRows) {
    useDevice("driver 0\n");
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMP(kCoffee));
    const auto before = rows(imagen);
    const ResultadoSegmentacion r = segmentarImagen(imagen);
    EXPECT_EQ(r.estado, Estado::FalloGPU);
    EXPECT_FALSE(r.motivo.empty());
    EXPECT_EQ(rows(imagen), before);
}

// --- the rows straight into the YCbCr planes and back ---------------------------------------

// A picture with flat areas, gradients and noise, so that regions grow, stop and merge; its rows
// padded with 0xAB and followed by `trailing` bytes of 0xDD, as a file may hold them.
std::vector<uint8_t> photograph(int w, int h, size_t trailing) {
    tesel::test::BmpSpec spec;
    spec.biWidth = w;
    spec.biHeight = h;
    spec.padding = 0xAB;
    spec.trailing = trailing;
    std::vector<uint8_t> file = tesel::test::buildBmp(spec);
    const size_t stride = static_cast<size_t>(tesel::test::strideOf(w));
    unsigned s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            const int noise = static_cast<int>((s >> 16) % 9) - 4;
            const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < h * h / 9;
            const int r = disc ? 200 : x * 255 / std::max(1, w - 1);
            const int g = disc ? 40 : y % 256, b = x / 30 * 40 % 256;
            uint8_t* px = &file[54 + static_cast<size_t>(h - 1 - y) * stride + 3 * x];
            px[0] = static_cast<uint8_t>(std::clamp(b + noise, 0, 255));
            px[1] = static_cast<uint8_t>(std::clamp(g + noise, 0, 255));
            px[2] = static_cast<uint8_t>(std::clamp(r + noise, 0, 255));
        }
    return file;
}

// The run of the Parts, step by step: split, upload, segment, download, merge.
std::vector<unsigned char> rowsThroughThePlanes(const std::vector<uint8_t>& file,
                                                const ParametrosSegmentacion& p) {
    ImagenBMP imagen;
    EXPECT_TRUE(imagen.loadBMPFromMemory(file.data(), file.size()));
    imagen.splitChannels();
    EXPECT_TRUE(imagen.engine->uploadImage(imagen.planos()));
    EXPECT_TRUE(imagen.engine
                    ->segment(p.iteracionesCrecReg, p.iteracionesJuntarReg, p.umbralCrecReg,
                              p.umbralJuntarReg)
                    .ok());
    EXPECT_TRUE(imagen.engine->downloadImage(imagen.planos()));
    imagen.mergeChannels();
    return rows(imagen);
}

// The plain reference's picture, as rows.
std::vector<unsigned char> referenceRows(const std::vector<uint8_t>& file, int w, int h,
                                         const ParametrosSegmentacion& p) {
    referencia::Planos planos;
    planos.ancho = w;
    planos.alto = h;
    const size_t stride = static_cast<size_t>(tesel::test::strideOf(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = &file[54 + static_cast<size_t>(h - 1 - y) * stride + 3 * x];
            planos.B.push_back(px[0]);
            planos.G.push_back(px[1]);
            planos.R.push_back(px[2]);
        }
    referencia::segmentar(
        planos, {p.iteracionesCrecReg, p.iteracionesJuntarReg, p.umbralCrecReg, p.umbralJuntarReg},
        tesel::gpu::hardwareThreads());
    std::vector<unsigned char> out(file.begin() + 54, file.end());
    std::fill(out.begin(), out.end(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* px = &out[static_cast<size_t>(h - 1 - y) * stride + 3 * x];
            const size_t i = static_cast<size_t>(y) * w + x;
            px[0] = planos.B[i];
            px[1] = planos.G[i];
            px[2] = planos.R[i];
        }
    return out;
}

TEST_F(Segmentacion, OnTheCpuDeviceTheRowsGoStraightToThePlanesWithTheSameBytes) {
    // Sides that are multiples of 20 and not, under 20 and just over, every row padding, files
    // with bytes after their last row; large enough that the passes split the rows between
    // threads.
    struct Size {
        int w, h;
        size_t trailing;
    };
    const ParametrosSegmentacion sets[] = {
        {}, {5, 3, 0.15f, 0.3f}, {0, 50, 0.2f, 0.2f}, {50, 0, 0.2f, 0.2f}, {50, 50, -1.0f, -1.0f}};
    for (Size s : {Size{1, 1, 0}, Size{19, 60, 3}, Size{20, 20, 0}, Size{21, 21, 7},
                   Size{45, 33, 0}, Size{61, 47, 2}, Size{100, 41, 0}, Size{333, 17, 5},
                   Size{402, 399, 0}, Size{1203, 905, 13}}) {
        const std::vector<uint8_t> file = photograph(s.w, s.h, s.trailing);
        for (const ParametrosSegmentacion& p : sets) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + ", " +
                         std::to_string(p.iteracionesCrecReg) + " " +
                         std::to_string(p.iteracionesJuntarReg) + " " +
                         std::to_string(p.umbralCrecReg));
            ImagenBMP imagen;
            ASSERT_TRUE(imagen.loadBMPFromMemory(file.data(), file.size()));
            ASSERT_TRUE(segmentarImagen(imagen, p).ok());
            EXPECT_EQ(imagen.engine->planosReservados(), 3) << "the Y, Cb and Cr planes alone";
            EXPECT_FALSE(imagen.planos().completos()) << "no channel planes";
            const std::vector<unsigned char> out = rows(imagen);
            EXPECT_EQ(out, rowsThroughThePlanes(file, p));
            EXPECT_EQ(out, referenceRows(file, s.w, s.h, p));
        }
    }
}

// The record's picture as red, green, blue, top row first.
std::vector<unsigned char> asRGB(const ImagenBMP& imagen) {
    const int w = imagen.ancho(), h = imagen.alto();
    const size_t paso = 3 * size_t(w) + size_t(imagen.rowPadding);
    std::vector<unsigned char> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* px = imagen.pixelRows + size_t(h - 1 - y) * paso + 3 * size_t(x);
            rgb.insert(rgb.end(), {px[2], px[1], px[0]});
        }
    return rgb;
}

// A caller's own rows for the result, or an array of RGB pixels, on the CPU device's straight
// path and on the planes' way a GPU takes (its merge into those rows or that array): the same
// picture as a run into the record, whatever the block held before, and the record keeps the
// input for the next run.
TEST_F(Segmentacion, TheResultGoesIntoTheRowsTheCallerGivesAndTheRecordKeepsTheInput) {
    struct Size {
        int w, h;
        size_t trailing;
    };
    const ParametrosSegmentacion sets[] = {{5, 3, 0.15f, 0.3f}, {}};
    for (const Size s : {Size{21, 21, 7}, Size{333, 17, 5}, Size{1203, 905, 0}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const std::vector<uint8_t> file = photograph(s.w, s.h, s.trailing);
        ImagenBMP imagen;
        ASSERT_TRUE(imagen.loadBMPFromMemory(file.data(), file.size()));
        const std::vector<unsigned char> input = rows(imagen);
        for (const ParametrosSegmentacion& p : sets) {
            ImagenBMP plain;
            ASSERT_TRUE(plain.loadBMPFromMemory(file.data(), file.size()));
            ASSERT_TRUE(segmentarImagen(plain, p).ok());
            std::vector<unsigned char> out(input.size(), 0x5A);
            OpcionesSegmentacion opciones;
            opciones.salida = out.data();
            ASSERT_TRUE(segmentarImagen(imagen, p, opciones).ok());
            EXPECT_EQ(out, rows(plain));
            EXPECT_EQ(rows(imagen), input);
            // As red, green, blue, top row first, with no padding.
            std::vector<unsigned char> rgb(3 * size_t(s.w) * size_t(s.h), 0x5A);
            OpcionesSegmentacion enRGB;
            enRGB.salidaRGB = rgb.data();
            ASSERT_TRUE(segmentarImagen(imagen, p, enRGB).ok());
            EXPECT_EQ(rgb, asRGB(plain));
            EXPECT_EQ(rows(imagen), input);
            // And from pixels held elsewhere, packed or with the channels reversed in place,
            // with the record's rows never read: garbage there changes nothing.
            const std::vector<unsigned char> fuera = asRGB(imagen);
            ImagenBMP soloCabecera;
            ASSERT_TRUE(soloCabecera.loadBMPFromMemory(file.data(), file.size()));
            std::fill(soloCabecera.pixelRows,
                      soloCabecera.pixelRows + soloCabecera.infoHeader->biSizeImage, 0x77);
            std::vector<unsigned char> alReves(fuera.size());
            for (size_t i = 0; i < fuera.size(); i += 3)
                for (int c = 0; c < 3; ++c) alReves[i + size_t(c)] = fuera[i + size_t(2 - c)];
            const PixelesRGB vistas[] = {{fuera.data(), {3 * s.w, 3, 1}},
                                         {alReves.data() + 2, {3 * s.w, 3, -1}}};
            for (const PixelesRGB& vista : vistas) {
                std::vector<unsigned char> deFuera(rgb.size(), 0x5A);
                OpcionesSegmentacion enSitio;
                enSitio.salidaRGB = deFuera.data();
                enSitio.entradaRGB = vista;
                ASSERT_TRUE(segmentarImagen(soloCabecera, p, enSitio).ok());
                EXPECT_EQ(deFuera, asRGB(plain)) << "channel stride " << vista.paso[2];
            }
        }
        // The planes' way: split, upload, segment, download, then the merge into other rows.
        imagen.splitChannels();
        ASSERT_TRUE(imagen.engine->uploadImage(imagen.planos()));
        ASSERT_TRUE(imagen.engine->segment(50, 50, 0.2f, 0.2f).ok());
        ASSERT_TRUE(imagen.engine->downloadImage(imagen.planos()));
        std::vector<unsigned char> merged(input.size(), 0x5A);
        imagen.mergeChannels(merged.data());
        EXPECT_EQ(merged, rowsThroughThePlanes(file, {}));
        EXPECT_EQ(rows(imagen), input);
        std::vector<unsigned char> rgb(3 * size_t(s.w) * size_t(s.h), 0x5A);
        planosRGBAArreglo(imagen.planos(), rgb.data());
        imagen.mergeChannels();
        EXPECT_EQ(rgb, asRGB(imagen));
    }
}

// A GPU's way with pixels held elsewhere: the channel planes as a split of the same rows gives.
TEST_F(Segmentacion, PixelsHeldElsewhereFillThePlanesAsASplitOfTheRowsDoes) {
    const std::vector<uint8_t> file = photograph(45, 33, 0);
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMPFromMemory(file.data(), file.size()));
    imagen.splitChannels();
    const PlanosImagen planos = imagen.planos();
    ASSERT_TRUE(planos.completos());
    const size_t n = 45 * 33;
    const std::vector<unsigned char> r(planos.R, planos.R + n), g(planos.G, planos.G + n),
        b(planos.B, planos.B + n);
    const std::vector<unsigned char> rgb = asRGB(imagen);
    for (unsigned char* p : {planos.R, planos.G, planos.B}) std::fill(p, p + n, 0);
    // Every other row of a picture twice as tall, read bottom row first: strides of any sign.
    std::vector<unsigned char> alto(2 * rgb.size(), 0xEE);
    for (size_t y = 0; y < 33; ++y)
        std::copy_n(rgb.begin() + long(y * 45 * 3), 45 * 3,
                    alto.begin() + long((64 - 2 * y) * 45 * 3));
    pixelesAPlanos({alto.data() + 64 * 45 * 3, {-2 * 45 * 3, 3, 1}}, planos);
    EXPECT_EQ(std::vector<unsigned char>(planos.R, planos.R + n), r);
    EXPECT_EQ(std::vector<unsigned char>(planos.G, planos.G + n), g);
    EXPECT_EQ(std::vector<unsigned char>(planos.B, planos.B + n), b);
}

TEST_F(Segmentacion, AStoppedRunLeavesTheRowsAsTheyWere) {
    const std::vector<uint8_t> file = photograph(81, 61, 4);
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMPFromMemory(file.data(), file.size()));
    const auto before = rows(imagen);
    std::atomic<bool> parar{true};
    OpcionesSegmentacion opciones;
    opciones.parar = &parar;
    EXPECT_EQ(segmentarImagen(imagen, {}, opciones).estado, Estado::Cancelada);
    EXPECT_EQ(rows(imagen), before);
}

}  // namespace
