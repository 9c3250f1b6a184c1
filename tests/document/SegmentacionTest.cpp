// One segmentation run of an image record: a finished run repaints the pixel rows; a refused or
// failed one leaves them as they were and says why.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

TEST_F(Segmentacion, ARunTheEngineRefusesLeavesThePixelRows) {
    // 551 tiles need 1102 bytes of shared memory to be joined; this device grants 1024.
    useDevice("driver 4000\ndevice name=\"Pequeña\" major=2 minor=0 sharedmem=1024\n");
    ImagenBMP imagen;
    ASSERT_TRUE(imagen.loadBMP(kCoffee));
    const auto before = rows(imagen);
    const ResultadoSegmentacion r = segmentarImagen(imagen);
    EXPECT_EQ(r.estado, Estado::Rechazada);
    EXPECT_FALSE(r.motivo.empty());
    EXPECT_EQ(rows(imagen), before);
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

}  // namespace
