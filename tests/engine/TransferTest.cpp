// The engine's device planes: upload, download, their release, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/ImagenBMP.h"
#include "engine/ImagenCUDA.h"
#include "platform/gpu/GpuRuntime.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PlatformInternal.h"

using namespace tesel::gpu;

namespace {

// With the default memory of 0 the uploads in these tests find room, so 0 does not mean a device
// without memory; a positive value sets a limit, as the 5000 bytes further down do.
PlatformDescription devices(int count, size_t memory = 0) {
    PlatformDescription p;
    p.devices.resize(count);
    for (DeviceDescription& d : p.devices) d.memory = memory;
    return p;
}

// Gives the record host planes of `w` × `h` bytes with a pattern that differs per plane.
void givePlanes(ImagenBMP& image, int w, int h, int seed = 0) {
    image.infoHeader = std::make_unique<BitmapInfoHeader>();
    // 40 is the size in bytes of the standard BITMAPINFOHEADER.
    image.infoHeader->biSize = 40;
    image.infoHeader->biWidth = w;
    image.infoHeader->biHeight = h;
    // Widening one factor first makes the product a size_t instead of an int that could overflow.
    const size_t bytes = static_cast<size_t>(w) * h;
    std::unique_ptr<unsigned char[]>* planes[] = {&image.planeR, &image.planeG, &image.planeB};
    for (int c = 0; c < 3; ++c) {
        *planes[c] = std::make_unique<unsigned char[]>(bytes);
        // Each plane has its own step and offset, modulo 256: byte 1 with seed 0 is 7 in red, 40
        // in green and 73 in blue, so swapped planes are noticed. The steps are odd, so a plane's
        // values repeat only after 256 bytes, which exposes shifted rows.
        for (size_t i = 0; i < bytes; ++i)
            (*planes[c])[i] = static_cast<unsigned char>(i * (7 + 2 * c) + 31 * c + seed);
    }
    // The size of the planes is kept apart from the size in the header. The two must agree for an
    // upload, and the refusal test breaks exactly that.
    image.planesAncho = w;
    image.planesAlto = h;
}

// Makes an independent copy, so it must be taken before a test clears the host planes. The length
// comes from the planes' own size, not from the header.
std::vector<unsigned char> plane(const std::unique_ptr<unsigned char[]>& p,
                                 const ImagenBMP& image) {
    return {p.get(), p.get() + static_cast<size_t>(image.planesAncho) * image.planesAlto};
}

size_t lineCount(const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
}

// Returns copies of the six pointers, in the order R, G, B, Y, Cb, Cr; sorting the list does not
// disturb the engine.
std::vector<unsigned char*> planesOf(const ImagenCUDA& e) {
    return {e.soaRGBDevice.R,   e.soaRGBDevice.G,    e.soaRGBDevice.B,
            e.soaYCbCrDevice.Y, e.soaYCbCrDevice.Cb, e.soaYCbCrDevice.Cr};
}

// A released engine has null pointers and a pitch of 0, so no stale row length is left to go with
// later planes.
void expectNoPlanes(const ImagenCUDA& e) {
    for (unsigned char* p : planesOf(e)) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(e.devicePitch, 0u);
}

// Tests start on one simulated device and may install another platform themselves, provided they
// do so before constructing their engine.
class Transfers : public ::testing::Test {
  protected:
    void SetUp() override { usePlatform(devices(1)); }
    // The pending error is read before the platform changes, so that it is charged to the test
    // that caused it. Tests that provoke errors must therefore consume them.
    void TearDown() override {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a test left an error behind";
        usePlatform(cpuPlatform());
    }
};

// A round trip at several sizes, with checks between the two copies on the pointers, the pitches
// and the cleared YCbCr planes.
TEST_F(Transfers, UploadThenDownloadReturnsThePlanes) {
    struct Size {
        int w, h;
    };
    // The sizes include a single pixel, odd widths, a single column, and a width of 513, one byte
    // more than a 512-byte row can hold.
    for (Size s : {Size{1, 1}, Size{3, 7}, Size{21, 5}, Size{37, 41}, Size{513, 3}, Size{1, 600}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        ImagenCUDA engine;
        ImagenBMP image;
        givePlanes(image, s.w, s.h);
        const auto r = plane(image.planeR, image), g = plane(image.planeG, image),
                   b = plane(image.planeB, image);
        ASSERT_TRUE(engine.uploadImage(image.planos()));
        // The engine keeps the address of the host plane, not a copy of its bytes.
        EXPECT_EQ(engine.imagen.R, image.planeR.get());
        // Host rows are packed without padding, so their pitch equals the width; device rows may
        // be longer.
        EXPECT_EQ(engine.hostPitch, static_cast<size_t>(s.w));
        EXPECT_GE(engine.devicePitch, static_cast<size_t>(s.w));
        std::vector<unsigned char*> planes = planesOf(engine);
        for (unsigned char* p : planes) EXPECT_NE(p, nullptr);
        // Sorting brings equal pointers together, so finding no equal neighbours proves that the
        // six planes are distinct.
        std::sort(planes.begin(), planes.end());
        EXPECT_EQ(std::adjacent_find(planes.begin(), planes.end()), planes.end());

        // Y, Cb and Cr start cleared over the whole image.
        std::vector<unsigned char> back(static_cast<size_t>(s.w) * s.h, 0xEE);
        // The buffer starts at 0xEE, so the zeros found after the first copy must have come from
        // the device.
        for (unsigned char* p :
             {engine.soaYCbCrDevice.Y, engine.soaYCbCrDevice.Cb, engine.soaYCbCrDevice.Cr}) {
            ASSERT_EQ(cudaMemcpy2D(back.data(), s.w, p, engine.devicePitch, s.w, s.h,
                                   cudaMemcpyDeviceToHost),
                      cudaSuccess);
            EXPECT_TRUE(
                std::all_of(back.begin(), back.end(), [](unsigned char v) { return v == 0; }));
        }

        // The host planes are wiped first; otherwise the comparison would succeed even if the
        // download copied nothing.
        for (auto* p : {&image.planeR, &image.planeG, &image.planeB})
            std::memset(p->get(), 0, back.size());
        ASSERT_TRUE(engine.downloadImage(image.planos()));
        EXPECT_EQ(plane(image.planeR, image), r);
        EXPECT_EQ(plane(image.planeG, image), g);
        EXPECT_EQ(plane(image.planeB, image), b);
    }
}

// Memory use is measured after each upload to show that a new set replaces the old one, whether
// the image grows, shrinks or stays the same size.
TEST_F(Transfers, TheEngineHoldsOneSetOfPlanesAndReleasesIt) {
    const size_t before = deviceBytesInUse(0);
    size_t oneSetOfLarge = 0;
    {
        ImagenCUDA engine;
        EXPECT_EQ(deviceBytesInUse(0), before);  // construction allocates nothing
        ImagenBMP image;
        givePlanes(image, 700, 30);
        ASSERT_TRUE(engine.uploadImage(image.planos()));
        oneSetOfLarge = deviceBytesInUse(0) - before;
        // Six planes of 30 rows are the least the set can take; the comparison allows for extra
        // space the allocation might add.
        EXPECT_GE(oneSetOfLarge, 6 * engine.devicePitch * 30);
    }
    // The engine went out of scope with its planes still reserved, so its destructor must have
    // freed them.
    EXPECT_EQ(deviceBytesInUse(0), before);

    ImagenCUDA engine;
    ImagenBMP small, large;
    givePlanes(small, 90, 12);
    givePlanes(large, 700, 30, 5);
    ASSERT_TRUE(engine.uploadImage(small.planos()));
    const size_t oneSetOfSmall = deviceBytesInUse(0) - before;
    ASSERT_TRUE(engine.uploadImage(small.planos()));
    EXPECT_EQ(deviceBytesInUse(0) - before, oneSetOfSmall);
    ASSERT_TRUE(engine.uploadImage(large.planos()));
    EXPECT_EQ(deviceBytesInUse(0) - before, oneSetOfLarge);
    // Going back to the small image must shrink the memory in use; larger planes are not kept for
    // reuse.
    ASSERT_TRUE(engine.uploadImage(small.planos()));
    EXPECT_EQ(deviceBytesInUse(0) - before, oneSetOfSmall);

    // The second upload's planes hold the second image.
    ASSERT_TRUE(engine.uploadImage(large.planos()));
    const auto expected = plane(large.planeG, large);
    std::memset(large.planeG.get(), 0, expected.size());
    ASSERT_TRUE(engine.downloadImage(large.planos()));
    EXPECT_EQ(plane(large.planeG, large), expected);
}

TEST_F(Transfers, AFailedUploadReportsOnceAndLeavesNoPlanes) {
    // Each plane of 100 × 4 takes 4 rows of a 512-byte pitch: two planes fit, the third does not.
    usePlatform(devices(1, 5000));
    ImagenCUDA engine;
    ASSERT_TRUE(engine.cudaReady);
    ImagenBMP tiny, image;
    givePlanes(tiny, 10, 1);
    givePlanes(image, 100, 4);
    // The tiny image fits: six planes of one 512-byte row take 3072 of the 5000 bytes. The engine
    // thus holds a full set when the next upload fails, and that set must go as well.
    ASSERT_TRUE(engine.uploadImage(tiny.planos()));

    testing::internal::CaptureStderr();
    const bool uploaded = engine.uploadImage(image.planos());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(uploaded);
    EXPECT_EQ(err,
              std::string("Cuda error: ") + cudaGetErrorString(cudaErrorMemoryAllocation) + ".\n");
    expectNoPlanes(engine);
    // Zero covers both the tiny image's set and the two planes that were reserved before the third
    // failed at 6144 bytes.
    EXPECT_EQ(deviceBytesInUse(0), 0u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // The engine goes on: a download has nothing to copy, a smaller image uploads again.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.downloadImage(image.planos()));
    const std::string downloadErr = testing::internal::GetCapturedStderr();
    // One line without the runtime's prefix shows that the engine itself turned the download down,
    // instead of a runtime call failing.
    EXPECT_EQ(lineCount(downloadErr), 1u);
    EXPECT_EQ(downloadErr.find("Cuda error"), std::string::npos) << downloadErr;
    ASSERT_TRUE(engine.uploadImage(tiny.planos()));
}

// In each case a valid image is uploaded first, so that the refusal has planes to release.
TEST_F(Transfers, ARecordWithoutPlanesOfItsSizeIsRefused) {
    struct Case {
        const char* what;
        void (*spoil)(ImagenBMP&);
    };
    // The first two rows alter the header alone: a width of 40 against planes 30 wide, and a
    // height of 5 against planes 6 high. Even planes larger than the header asks for are refused,
    // since the sizes must match exactly.
    const Case cases[] = {
        {"planes of the image before", [](ImagenBMP& i) { i.infoHeader->biWidth = 40; }},
        {"planes taller than the image", [](ImagenBMP& i) { i.infoHeader->biHeight = 5; }},
        {"no green plane", [](ImagenBMP& i) { i.planeG.reset(); }},
        {"no header", [](ImagenBMP& i) { i.infoHeader.reset(); }},
        {"nothing at all",
         [](ImagenBMP& i) {
             i.infoHeader.reset();
             i.planeR.reset();
             i.planeG.reset();
             i.planeB.reset();
             i.planesAncho = i.planesAlto = 0;
         }},
    };
    const size_t before = deviceBytesInUse(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImagenCUDA engine;
        ImagenBMP first, image;
        givePlanes(first, 12, 12);
        givePlanes(image, 30, 6);
        ASSERT_TRUE(engine.uploadImage(first.planos()));
        c.spoil(image);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine.uploadImage(image.planos()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lineCount(err), 1u) << err;
        EXPECT_EQ(err.find("Cuda error"), std::string::npos) << err;
        // Planes sized for the image before are gone too: nothing can read them as this one's.
        expectNoPlanes(engine);
        // The reference to the host planes of the earlier image has to be dropped along with the
        // device planes.
        EXPECT_FALSE(engine.imagen.completos());
        EXPECT_EQ(deviceBytesInUse(0), before);
    }
}

// Planes are released while a different device is current, once by a new upload and once by the
// destructor.
TEST_F(Transfers, ReleasingPlanesOfAnotherDeviceLeavesNoError) {
    usePlatform(devices(2));
    ImagenCUDA engine;
    ASSERT_TRUE(engine.cudaReady);
    ImagenBMP image;
    givePlanes(image, 50, 20);
    ASSERT_TRUE(engine.uploadImage(image.planos()));
    const size_t oneSet = deviceBytesInUse(0);
    ASSERT_GT(oneSet, 0u);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);  // the user chose another device between two runs
    // The runtime was switched directly, so the engine's own field is set by hand to match it.
    engine.selectedDevice = 1;
    testing::internal::CaptureStderr();
    // This upload has to free the old set on device 0 and reserve the new one on device 1; the two
    // byte counts below check both halves.
    EXPECT_TRUE(engine.uploadImage(image.planos()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(deviceBytesInUse(0), 0u);
    EXPECT_EQ(deviceBytesInUse(1), oneSet);
    ASSERT_TRUE(engine.downloadImage(image.planos()));

    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    {
        // Built while device 0 is current, and the equal devices also rank 0 first, so this set is
        // reserved there before the switch to device 1.
        ImagenCUDA other;
        ASSERT_TRUE(other.uploadImage(image.planos()));
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    }  // destroyed while device 1 is current
    EXPECT_EQ(deviceBytesInUse(0), 0u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Transfers, DownloadsThatCannotFitTheRecord) {
    ImagenCUDA engine;
    ImagenBMP image;
    givePlanes(image, 16, 10);
    ASSERT_TRUE(engine.uploadImage(image.planos()));

    // Taller than the device planes: the runtime refuses the copy, the line is written, the
    // engine returns and keeps its planes.
    ImagenBMP taller;
    // A seed of its own gives this record contents unlike the uploaded image, so any byte written
    // by the refused copy would show.
    givePlanes(taller, 16, 11, 9);
    const auto before = plane(taller.planeR, taller);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.downloadImage(taller.planos()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("Cuda error: ") + cudaGetErrorString(cudaErrorInvalidValue) + ".\n");
    EXPECT_EQ(plane(taller.planeR, taller), before);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // Another width: the host rows would be written out of place, so nothing is copied.
    ImagenBMP wider;
    givePlanes(wider, 17, 10, 3);
    const auto widerBefore = plane(wider.planeB, wider);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.downloadImage(wider.planos()));
    const std::string widerErr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lineCount(widerErr), 1u);
    EXPECT_EQ(widerErr.find("Cuda error"), std::string::npos) << widerErr;
    EXPECT_EQ(plane(wider.planeB, wider), widerBefore);

    // The matching record still downloads, so neither refusal cost the engine its planes.
    EXPECT_TRUE(engine.downloadImage(image.planos()));
}

// None of the runtime's set-up calls fails for a list of qualifying devices, so an error left
// pending before construction stands in for one: the check after discovery ends the process.
TEST(TransfersDeathTest, AGpuErrorAfterDiscoveryEndsTheProcess) {
    // The threadsafe style runs the test binary anew for the child process instead of continuing
    // from a bare fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so the platform and the pending error set there do not
    // reach this process. Device 7 does not exist on a platform with one device, which leaves the
    // error pending. The expected text is a regular expression, hence the escaped full stop.
    EXPECT_EXIT(
        {
            usePlatform(devices(1));
            cudaSetDevice(7);
            ImagenCUDA engine;
        },
        testing::ExitedWithCode(1),
        std::string("Cuda error: ") + cudaGetErrorString(cudaErrorInvalidDevice) + "\\.");
}

}  // namespace

namespace {

// The engine moves from six planes to three and back to six, and the memory in use must follow
// each step exactly.
TEST_F(Transfers, ACallerThatConvertsItselfGetsTheYCbCrPlanesAlone) {
    ImagenBMP image;
    givePlanes(image, 61, 47);
    ImagenCUDA& engine = *image.engine;
    ASSERT_TRUE(engine.uploadImage(image.planos()));
    EXPECT_EQ(engine.planosReservados(), 6);
    // The size of one plane is its pitch times its rows, 47 here; it is kept for the comparison
    // after the last upload.
    const size_t one = engine.bytesPlano();
    EXPECT_EQ(one, engine.devicePitch * 47);

    // The upload's planes go; three take their place, for an image of another size.
    ASSERT_TRUE(engine.planosEnEsteProceso());
    // 81 × 41 differs from the 61 × 47 just uploaded in both directions, so reusing the old planes
    // would show in the pitch or the byte count.
    ASSERT_TRUE(engine.reservarPlanosYCbCr(81, 41));
    EXPECT_EQ(engine.planosReservados(), 3);
    EXPECT_EQ(engine.soaRGBDevice.R, nullptr);
    EXPECT_EQ(engine.bytesPlano(), engine.devicePitch * 41);
    EXPECT_EQ(deviceBytesInUse(0), 3 * engine.bytesPlano());
    // The caller fills the planes through their pointers, as host code can on this simulated
    // device; no RGB image is involved.
    for (unsigned char* p :
         {engine.soaYCbCrDevice.Y, engine.soaYCbCrDevice.Cb, engine.soaYCbCrDevice.Cr})
        std::memset(p, 100, engine.bytesPlano());  // host addresses on this device
    EXPECT_TRUE(engine.segmentarYCbCr(50, 50, 0.2f, 0.2f).ok());
    // Nothing of the planes' way is left to download or segment.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.downloadImage(image.planos()));
    testing::internal::GetCapturedStderr();
    // segment() needs the planes of an upload and refuses the three reserved alone, which
    // segmentarYCbCr() has just accepted.
    EXPECT_EQ(engine.segment(50, 50, 0.2f, 0.2f).estado, ResultadoSegmentacion::Estado::Rechazada);
    // And an upload takes the three back.
    ASSERT_TRUE(engine.uploadImage(image.planos()));
    EXPECT_EQ(engine.planosReservados(), 6);
    // Exactly six planes of the first size are in use, so the three reserved for 81 × 41 were
    // freed.
    EXPECT_EQ(deviceBytesInUse(0), 6 * one);
}

TEST_F(Transfers, WithoutADeviceOfThisProcessNoYCbCrPlanes) {
    // With driver version 0 the engine finds no device, so the reservation and the segmentation
    // must both be refused without leaving planes behind.
    usePlatform(PlatformDescription{0, false, {}});  // no driver at all
    ImagenBMP image;
    EXPECT_FALSE(image.engine->planosEnEsteProceso());
    EXPECT_FALSE(image.engine->reservarPlanosYCbCr(81, 41));
    expectNoPlanes(*image.engine);
    EXPECT_EQ(image.engine->segmentarYCbCr(50, 50, 0.2f, 0.2f).estado,
              ResultadoSegmentacion::Estado::Rechazada);
}

}  // namespace
