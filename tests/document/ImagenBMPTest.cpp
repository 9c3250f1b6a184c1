// The image record: reading and writing 24-bit BMP files, refusing files whose headers do not fit
// together, the channel planes and drawing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BmpBuilder.h"
#include "document/FormatosImagen.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "platform/gpu/Platform.h"
#include "tests/document/EstadoRegistro.h"
#include "tests/support/Proceso.h"

using tesel::test::BmpSpec;
using tesel::test::buildBmp;
using tesel::test::pixelArea;
using tesel::test::strideOf;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << p;
}

std::vector<uint8_t> pixelsHeld(const ImagenBMP& img) {
    return {img.pixelRows, img.pixelRows + img.infoHeader->biSizeImage};
}

class ImagenBMPTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = fs::temp_directory_path() / ("tesel-document-" + std::to_string(getpid())) / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_.parent_path()); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Writes the file and loads it into the record.
    CargaBMP load(ImagenBMP& img, const std::vector<uint8_t>& bytes,
                  const std::string& name = "in.bmp") {
        writeFile(path(name), bytes);
        return img.loadBMP(path(name).wstring());
    }

    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir_;
};

// Row padding, the stride and the plane layout for widths 1 to 5: planes are top-down, R, G, B
// taken from bytes 2, 1, 0 of each stored pixel.
TEST_F(ImagenBMPTest, WidthsGivePaddingAndTopDownPlanes) {
    const struct {
        int32_t width;
        int32_t padding;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        ImagenBMP img;
        BmpSpec s;
        s.biWidth = c.width;
        s.biHeight = 3;
        ASSERT_TRUE(load(img, buildBmp(s)));
        EXPECT_EQ(img.rowPadding, c.padding);
        EXPECT_EQ((3 * c.width + img.rowPadding) % 4, 0);
        EXPECT_EQ(img.infoHeader->biSizeImage, uint32_t(strideOf(c.width) * 3));

        img.splitChannels();
        ASSERT_EQ(img.planesAncho, c.width);
        ASSERT_EQ(img.planesAlto, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int stored = 3 - 1 - y;
                const size_t i = size_t(y) * size_t(c.width) + size_t(x);
                EXPECT_EQ(img.planeB[i], tesel::test::patternByte(x, stored, 0));
                EXPECT_EQ(img.planeG[i], tesel::test::patternByte(x, stored, 1));
                EXPECT_EQ(img.planeR[i], tesel::test::patternByte(x, stored, 2));
            }
    }
}

// A canonical file (reserved fields 0, pixels at 54, a 40-byte header, exact sizes) saves back
// byte for byte.
TEST_F(ImagenBMPTest, CanonicalFileSavesBackByteForByte) {
    const struct { int32_t w, h; } sizes[] = {{1, 1}, {2, 5}, {3, 4}, {4, 4}, {7, 3}, {21, 20}};
    for (const auto& sz : sizes) {
        SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h);
        BmpSpec s;
        s.biWidth = sz.w;
        s.biHeight = sz.h;
        const auto bytes = buildBmp(s);
        ImagenBMP img;
        ASSERT_TRUE(load(img, bytes));
        EXPECT_EQ(img.bmpDataSize, bytes.size() - 14);
        EXPECT_EQ(img.pixelRows, img.bmpData.get() + 40);
        EXPECT_EQ(img.ancho(), sz.w);
        EXPECT_EQ(img.alto(), sz.h);
        ASSERT_EQ(img.saveBMP(path("out.bmp").wstring()), 1);
        EXPECT_EQ(readFile(path("out.bmp")), bytes);
    }
}

// Files as other writers leave them: what the held header and a saved file carry is taken from
// the file itself, whatever bfSize and biSizeImage claim.
TEST_F(ImagenBMPTest, SizesComeFromTheFileItself) {
    struct Case {
        const char* name;
        BmpSpec spec;
    };
    const Case cases[] = {
        {"biSizeImage 0", {.biWidth = 5, .biHeight = 3, .biSizeImage = 0}},
        {"biSizeImage too large", {.biWidth = 5, .biHeight = 3, .biSizeImage = 1u << 30}},
        {"bfSize 0", {.bfSize = 0, .biWidth = 5, .biHeight = 3}},
        {"bfSize too small", {.bfSize = 60, .biWidth = 5, .biHeight = 3}},
        {"bfSize too large", {.bfSize = 0xFFFFFFF0u, .biWidth = 5, .biHeight = 3}},
        {"bytes after the rows", {.biWidth = 5, .biHeight = 3, .trailing = 9}},
        {"reserved fields set",
         {.bfReserved1 = 0xBEEF, .bfReserved2 = 0xCAFE, .biWidth = 5, .biHeight = 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = buildBmp(c.spec);
        ImagenBMP img;
        ASSERT_TRUE(load(img, bytes));
        const uint32_t area = uint32_t(bytes.size() - 54);
        EXPECT_EQ(img.bmpDataSize, bytes.size() - 14);
        EXPECT_EQ(img.infoHeader->biSizeImage, area);
        EXPECT_EQ(pixelsHeld(img), std::vector<uint8_t>(bytes.begin() + 54, bytes.end()));

        ASSERT_EQ(img.saveBMP(path("out.bmp").wstring()), 1);
        const auto saved = readFile(path("out.bmp"));
        BmpSpec expected = c.spec;
        expected.bfSize.reset();
        expected.bfReserved1 = expected.bfReserved2 = 0;
        expected.biSizeImage = area;
        EXPECT_EQ(saved, buildBmp(expected));
    }
}

// Pixels that start after a gap, or after a longer info header: they load from bfOffBits, and
// the saved file has a 40-byte header with its pixels at 54; what lay in between is gone.
TEST_F(ImagenBMPTest, PixelsAfterGapsAndLongerHeadersSaveAt54) {
    struct Case {
        uint32_t biSize;
        size_t gap;
    };
    const Case cases[] = {{40, 4}, {40, 1024}, {52, 0}, {56, 0}, {108, 0}, {124, 0}, {124, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "biSize " << c.biSize << ", gap " << c.gap);
        BmpSpec s;
        s.biWidth = 3;
        s.biHeight = 4;
        s.biSize = c.biSize;
        s.gap = c.gap;
        s.padding = 0x5A;
        const auto bytes = buildBmp(s);

        ImagenBMP img;
        ASSERT_TRUE(load(img, bytes));
        EXPECT_EQ(img.infoHeader->biSize, 40u);
        EXPECT_EQ(img.pixelRows, img.bmpData.get() + 40);
        EXPECT_EQ(pixelsHeld(img), pixelArea(s));

        ASSERT_EQ(img.saveBMP(path("out.bmp").wstring()), 1);
        BmpSpec canonical = s;
        canonical.biSize = 40;
        canonical.gap = 0;
        const auto saved = readFile(path("out.bmp"));
        EXPECT_EQ(saved, buildBmp(canonical));

        ImagenBMP again;
        ASSERT_TRUE(again.loadBMP(path("out.bmp").wstring()));
        EXPECT_EQ(pixelsHeld(again), pixelArea(s));
    }
}

struct Refusal {
    const char* name;
    std::vector<uint8_t> bytes;
    std::wstring motivo;
};

// A 24-bit file with OS/2's 12-byte header (16-bit width and height, then planes and bits per
// pixel), its rows right after it: the fields where a 40-byte header has its compression are
// pixels here.
std::vector<uint8_t> os2File(uint16_t width, uint16_t height) {
    BmpSpec rows;
    rows.biWidth = width;
    rows.biHeight = height;
    const std::vector<uint8_t> px = pixelArea(rows);
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0};
    const uint16_t fields[] = {width, height, 1, 24};
    for (uint16_t v : fields) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(v >> 8));
    }
    f.insert(f.end(), px.begin(), px.end());
    const auto length = uint32_t(f.size());
    std::memcpy(f.data() + 2, &length, 4);
    return f;
}

std::wstring os2(int size) {
    return L"La imagen BMP tiene una cabecera de OS/2 de " + std::to_wstring(size) +
           L" bytes; solo se admiten las cabeceras de Windows.";
}

// The kind of each refusal: files of another kind go to other readers, broken ones do not.
CargaBMP::Rechazo kindOf(const std::wstring& motivo) {
    using R = CargaBMP::Rechazo;
    const std::pair<const wchar_t*, R> kinds[] = {
        {L"El archivo no es una imagen BMP.", R::OtroFormato},
        {L"La imagen BMP está comprimida; solo se admiten imágenes sin comprimir.", R::OtroFormato},
        {L"La imagen BMP no es de 24 bits por píxel.", R::OtroFormato},
        {L"La cabecera de la imagen BMP tiene un formato no admitido.", R::OtroFormato},
        {L"La imagen guarda sus filas de arriba abajo; ese orden no se admite.", R::OtroFormato},
    };
    if (motivo.rfind(L"La imagen BMP tiene una cabecera de OS/2", 0) == 0) return R::OtroFormato;
    for (const auto& [text, kind] : kinds)
        if (motivo == text) return kind;
    return R::Roto;
}

std::vector<Refusal> refusals() {
    // Built on the default 3 × 2 file: rows of 12 bytes, 24 pixel bytes, 78 bytes in all.
    const auto whole = buildBmp({});
    const wchar_t* noBmp = L"El archivo no es una imagen BMP.";
    const wchar_t* compressed =
        L"La imagen BMP está comprimida; solo se admiten imágenes sin comprimir.";
    const wchar_t* not24 = L"La imagen BMP no es de 24 bits por píxel.";
    const wchar_t* header = L"La cabecera de la imagen BMP tiene un formato no admitido.";
    const wchar_t* noHeaders = L"El archivo está incompleto: faltan las cabeceras de la imagen.";
    const wchar_t* size = L"La imagen no tiene un ancho y un alto válidos.";
    const wchar_t* topDown = L"La imagen guarda sus filas de arriba abajo; ese orden no se admite.";
    const wchar_t* tooMany = L"La imagen tiene demasiados píxeles.";
    const wchar_t* tooLong = L"Las filas de la imagen son demasiado largas.";
    const wchar_t* inHeaders = L"Los píxeles de la imagen empiezan dentro de sus cabeceras.";
    const wchar_t* pastEnd = L"Los píxeles de la imagen empiezan después del final del archivo.";
    const wchar_t* noRows = L"El archivo está incompleto: faltan filas de píxeles.";
    return {
        // The three format tests, in their order.
        {"not BM", buildBmp({.bfType = 0x4142}), noBmp},
        {"not BM, compressed, 8-bit", buildBmp({.bfType = 0, .biBitCount = 8, .biCompression = 1}),
         noBmp},
        {"empty file", {}, noBmp},
        {"one byte", {'B'}, noBmp},
        {"RLE8", buildBmp({.biBitCount = 8, .biCompression = 1}), compressed},
        {"24-bit marked compressed", buildBmp({.biCompression = 1}), compressed},
        {"32-bit bit fields", buildBmp({.biBitCount = 32, .biCompression = 3}), compressed},
        {"8-bit", buildBmp({.biBitCount = 8}), not24},
        {"32-bit", buildBmp({.biBitCount = 32}), not24},
        {"16-bit", buildBmp({.biBitCount = 16}), not24},
        // Fewer than 54 bytes: the headers are missing, whatever the zeros they lack would say.
        {"only BM", {'B', 'M'}, noHeaders},
        {"file header only", {whole.begin(), whole.begin() + 14}, noHeaders},
        {"one byte short of both headers", {whole.begin(), whole.begin() + 53}, noHeaders},
        // OS/2's headers are named, however their other bytes read as a 40-byte header.
        {"OS/2 header of 12", buildBmp({.biSize = 12}), os2(12)},
        {"OS/2 header of 16", buildBmp({.biSize = 16}), os2(16)},
        {"OS/2 header of 64", buildBmp({.biSize = 64}), os2(64)},
        {"OS/2 24-bit file", os2File(20, 20), os2(12)},
        {"OS/2 24-bit file of one pixel", os2File(1, 1), os2(12)},
        {"OS/2 header, compressed", buildBmp({.biSize = 12, .biCompression = 1}), os2(12)},
        // Info header sizes other than 40 and the longer Windows ones.
        {"header of 0", buildBmp({.biSize = 0}), header},
        {"header of 41", buildBmp({.biSize = 41}), header},
        {"header of 4 GB", buildBmp({.biSize = 0xFFFFFFFFu}), header},
        {"info header cut short", {whole.begin(), whole.begin() + 34}, noHeaders},
        {"long info header cut short", buildBmp({.biSize = 124, .truncateTo = 100}), noHeaders},
        // Sizes.
        {"width 0", buildBmp({.biWidth = 0, .pixelBytes = 24}), size},
        {"width negative", buildBmp({.biWidth = -3, .pixelBytes = 24}), size},
        {"height 0", buildBmp({.biHeight = 0, .pixelBytes = 24}), size},
        {"top-down rows", buildBmp({.biHeight = -2}), topDown},
        {"2^31 pixels", buildBmp({.biWidth = 65536, .biHeight = 32768, .pixelBytes = 64}), tooMany},
        {"just over 2^31 pixels", buildBmp({.biWidth = 46341, .biHeight = 46341, .pixelBytes = 64}),
         tooMany},
        {"largest width", buildBmp({.biWidth = INT32_MAX, .biHeight = 1, .pixelBytes = 64}),
         tooLong},
        {"stride just over 2^31", buildBmp({.biWidth = 715827883, .biHeight = 1, .pixelBytes = 64}),
         tooLong},
        // Where the pixels start.
        {"pixels at 0", buildBmp({.bfOffBits = 0}), inHeaders},
        {"pixels at 53", buildBmp({.bfOffBits = 53}), inHeaders},
        {"pixels inside a long header", buildBmp({.bfOffBits = 100, .biSize = 124}), inHeaders},
        {"pixels at the end", buildBmp({.bfOffBits = 78}), pastEnd},
        {"pixels past the end", buildBmp({.bfOffBits = 0xFFFFFFFFu}), pastEnd},
        {"headers only", buildBmp({.truncateTo = 54}), pastEnd},
        // Rows cut short.
        {"last byte missing", buildBmp({.truncateTo = 77}), noRows},
        {"rows start late", buildBmp({.bfOffBits = 58}), noRows},
        {"more rows than the file holds", buildBmp({.biHeight = 1000, .pixelBytes = 24}), noRows},
        {"huge image in a small file",
         buildBmp({.biWidth = 40000, .biHeight = 40000, .pixelBytes = 16}), noRows},
    };
}

// Each refused file says why and leaves a loaded image, its header and its planes byte-identical.
TEST_F(ImagenBMPTest, BrokenFilesAreRefusedAndLeaveTheImageAsItWas) {
    BmpSpec before;
    before.biWidth = 6;
    before.biHeight = 5;
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.name);
        ImagenBMP img;
        ASSERT_TRUE(load(img, buildBmp(before), "before.bmp"));
        img.splitChannels();
        const Estado held = estadoDe(img);

        const CargaBMP result = load(img, r.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.motivo, r.motivo);
        EXPECT_EQ(result.rechazo, kindOf(r.motivo));
        EXPECT_TRUE(estadoDe(img) == held);

        // The headers alone give the same answer, before any pixel is read.
        const CabeceraBMP header = examinarBMP(path("in.bmp").wstring());
        EXPECT_EQ(header.carga.motivo, r.motivo);
        EXPECT_EQ(header.carga.rechazo, kindOf(r.motivo));

        // The same bytes in memory take the same road.
        const CargaBMP inMemory = img.loadBMPFromMemory(r.bytes.data(), r.bytes.size());
        EXPECT_EQ(inMemory.motivo, r.motivo);
        EXPECT_EQ(inMemory.rechazo, kindOf(r.motivo));
        EXPECT_TRUE(estadoDe(img) == held);
    }
}

// A record with no image refuses a broken file the same way and stays empty.
TEST_F(ImagenBMPTest, BrokenFileIntoEmptyRecordLeavesItEmpty) {
    ImagenBMP img;
    for (const Refusal& r : refusals()) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(load(img, r.bytes));
        EXPECT_FALSE(img.tieneImagen());
        EXPECT_EQ(img.infoHeader, nullptr);
        EXPECT_EQ(img.ancho(), 0);
    }
}

TEST_F(ImagenBMPTest, PathsThatNameNoFileAreRefused) {
    ImagenBMP img;
    ASSERT_TRUE(load(img, buildBmp({}), "before.bmp"));
    const Estado held = estadoDe(img);
    const std::wstring paths[] = {
        path("missing.bmp").wstring(),
        dir_.wstring(),                        // a folder
        std::wstring(L"bad\xD800name.bmp"),    // not a character
        std::wstring(L"nul\0inside.bmp", 14),  // the system would see only "nul"
        L"",
    };
    for (const std::wstring& p : paths) {
        const CargaBMP result = img.loadBMP(p);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.motivo, L"No se puede abrir el archivo.");
        EXPECT_TRUE(estadoDe(img) == held);
    }
}

// A successful load replaces image and header but keeps the planes of the image before; merging
// must not read them as the new image's when they were made for another size.
TEST_F(ImagenBMPTest, MergeRefusesPlanesOfAnotherSize) {
    ImagenBMP img;
    BmpSpec first;
    first.biWidth = 4;
    first.biHeight = 3;
    ASSERT_TRUE(load(img, buildBmp(first), "first.bmp"));
    img.mergeChannels();  // no planes yet
    EXPECT_EQ(pixelsHeld(img), pixelArea(first));
    img.splitChannels();

    const struct { int32_t w, h; } others[] = {{3, 4}, {2, 6}, {5, 5}, {1, 1}};
    for (const auto& o : others) {
        SCOPED_TRACE(testing::Message() << o.w << "x" << o.h);
        BmpSpec next;
        next.biWidth = o.w;
        next.biHeight = o.h;
        next.padding = 0x77;
        ASSERT_TRUE(load(img, buildBmp(next)));
        EXPECT_EQ(img.planesAncho, 4);
        EXPECT_EQ(img.planesAlto, 3);
        const Estado loaded = estadoDe(img);
        EXPECT_EQ(img.mergeChannels(), 0);
        EXPECT_TRUE(estadoDe(img) == loaded);
    }
}

// Split then merge gives back every pixel byte and zeroes the padding and whatever follows the
// last row in the pixel area.
TEST_F(ImagenBMPTest, SplitThenMergeRestoresPixelsAndClearsPadding) {
    const struct {
        int32_t w, h;
        size_t trailing;
    } cases[] = {{1, 2, 0}, {2, 3, 5}, {3, 1, 2}, {4, 2, 3}, {5, 4, 0}, {23, 21, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " + " << c.trailing);
        BmpSpec s;
        s.biWidth = c.w;
        s.biHeight = c.h;
        s.padding = 0xAB;
        s.trailing = c.trailing;
        ImagenBMP img;
        ASSERT_TRUE(load(img, buildBmp(s)));
        EXPECT_EQ(img.splitChannels(), 0);
        EXPECT_EQ(img.mergeChannels(), 0);

        BmpSpec cleared = s;
        cleared.padding = 0;
        std::vector<uint8_t> expected = pixelArea(cleared);
        expected.insert(expected.end(), c.trailing, 0);
        EXPECT_EQ(pixelsHeld(img), expected);
    }
}

// Planes changed in between (as a segmentation does) reach the right stored bytes.
TEST_F(ImagenBMPTest, MergeWritesPlanesBottomUpInBlueGreenRedOrder) {
    BmpSpec s;
    s.biWidth = 2;
    s.biHeight = 2;
    ImagenBMP img;
    ASSERT_TRUE(load(img, buildBmp(s)));
    img.splitChannels();
    for (int i = 0; i < 4; ++i) {
        img.planeR[i] = uint8_t(0x10 + i);
        img.planeG[i] = uint8_t(0x20 + i);
        img.planeB[i] = uint8_t(0x30 + i);
    }
    img.mergeChannels();
    // Stored row 0 is picture row 1 (planes index 2, 3); each row has 2 bytes of padding.
    const std::vector<uint8_t> expected = {0x32, 0x22, 0x12, 0x33, 0x23, 0x13, 0, 0,
                                           0x30, 0x20, 0x10, 0x31, 0x21, 0x11, 0, 0};
    EXPECT_EQ(pixelsHeld(img), expected);
}

class FakeContext : public ContextoDibujo {
  public:
    struct Call {
        int xDest, yDest, width, height, xSrc, ySrc, startScan, scanLines;
        const unsigned char* bits;
        const BitmapInfoHeader* info;
    };
    int result = 1;
    std::vector<Call> calls;
    std::vector<std::wstring> messages;

    int setDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                          int startScan, int scanLines, const unsigned char* bits,
                          const BitmapInfoHeader& info) override {
        calls.push_back(
            {xDest, yDest, width, height, xSrc, ySrc, startScan, scanLines, bits, &info});
        return result;
    }
    void mostrarMensaje(const std::wstring& texto) override { messages.push_back(texto); }
};

TEST_F(ImagenBMPTest, DrawHandsTheRowsAndHeaderToTheContext) {
    ImagenBMP img;
    BmpSpec s;
    s.biWidth = 7;
    s.biHeight = 5;
    ASSERT_TRUE(load(img, buildBmp(s)));
    FakeContext dc;
    dc.result = 5;
    EXPECT_EQ(img.drawImage(dc), 0);
    ASSERT_EQ(dc.calls.size(), 1u);
    const FakeContext::Call& c = dc.calls[0];
    EXPECT_EQ(c.xDest, 10);
    EXPECT_EQ(c.yDest, 10);
    EXPECT_EQ(c.width, 7);
    EXPECT_EQ(c.height, 5);
    EXPECT_EQ(c.xSrc, 0);
    EXPECT_EQ(c.ySrc, 0);
    EXPECT_EQ(c.startScan, 0);
    EXPECT_EQ(c.scanLines, 5);
    EXPECT_EQ(c.bits, img.pixelRows);
    EXPECT_EQ(c.info, img.infoHeader.get());
    EXPECT_EQ(c.info->biSize, 40u);
    EXPECT_TRUE(dc.messages.empty());
}

// A failed drawing says so once per loaded image, not on every repaint.
TEST_F(ImagenBMPTest, DrawFailureIsShownOncePerImage) {
    ImagenBMP img;
    ASSERT_TRUE(load(img, buildBmp({})));
    FakeContext dc;
    dc.result = 0;
    EXPECT_EQ(img.drawImage(dc), 1);
    EXPECT_EQ(img.drawImage(dc), 1);
    EXPECT_EQ(img.drawImage(dc), 1);
    EXPECT_EQ(dc.calls.size(), 3u);
    ASSERT_EQ(dc.messages, std::vector<std::wstring>{L"Error en SetDIBitsToDevice"});

    EXPECT_FALSE(load(img, {'X'}, "broken.bmp"));  // still the same image
    EXPECT_EQ(img.drawImage(dc), 1);
    EXPECT_EQ(dc.messages.size(), 1u);

    ASSERT_TRUE(load(img, buildBmp({}), "next.bmp"));
    EXPECT_EQ(img.drawImage(dc), 1);
    EXPECT_EQ(img.drawImage(dc), 1);
    EXPECT_EQ(dc.messages.size(), 2u);
}

TEST_F(ImagenBMPTest, RecordWithoutImageDoesNothing) {
    ImagenBMP img;
    EXPECT_FALSE(img.tieneImagen());
    EXPECT_NE(img.engine, nullptr);
    EXPECT_EQ(img.splitChannels(), 0);
    EXPECT_EQ(img.mergeChannels(), 0);
    EXPECT_EQ(img.planeR, nullptr);
    EXPECT_EQ(img.planesAncho, 0);

    FakeContext dc;
    EXPECT_EQ(img.drawImage(dc), 1);
    EXPECT_TRUE(dc.calls.empty());
    EXPECT_TRUE(dc.messages.empty());

    EXPECT_EQ(img.saveBMP(path("out.bmp").wstring()), 0);
    EXPECT_FALSE(fs::exists(path("out.bmp")));
}

// Saving over an existing file replaces it whole and keeps its permissions; nothing else is left
// in the folder.
TEST_F(ImagenBMPTest, SavingOverAnExistingFileReplacesIt) {
    ImagenBMP img;
    const auto bytes = buildBmp({});
    ASSERT_TRUE(load(img, bytes));
    fs::remove(path("in.bmp"));
    writeFile(path("old.bmp"), std::vector<uint8_t>(10000, 0x42));
    ASSERT_EQ(::chmod(path("old.bmp").c_str(), 0640), 0);

    ASSERT_EQ(img.saveBMP(path("old.bmp").wstring()), 1);
    EXPECT_EQ(readFile(path("old.bmp")), bytes);
    EXPECT_EQ(fs::status(path("old.bmp")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"old.bmp"});

    // Through a link, the file it names is replaced and the link stays.
    fs::create_symlink("old.bmp", path("link.bmp"));
    BmpSpec other;
    other.biWidth = 9;
    ASSERT_TRUE(load(img, buildBmp(other), "other.bmp"));
    ASSERT_EQ(img.saveBMP(path("link.bmp").wstring()), 1);
    EXPECT_TRUE(fs::is_symlink(path("link.bmp")));
    EXPECT_EQ(readFile(path("old.bmp")), buildBmp(other));
}

// A save that cannot finish (here: the file size limit stands for a full disk) reports 0 and
// leaves the file that was there untouched.
TEST_F(ImagenBMPTest, FailedSaveKeepsTheExistingFile) {
    ImagenBMP img;
    BmpSpec s;
    s.biWidth = 40;
    s.biHeight = 40;
    ASSERT_TRUE(load(img, buildBmp(s)));
    fs::remove(path("in.bmp"));
    const std::vector<uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    writeFile(path("keep.bmp"), precious);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int saved = img.saveBMP(path("keep.bmp").wstring());
    const int savedNew = img.saveBMP(path("new.bmp").wstring());
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(saved, 0);
    EXPECT_EQ(savedNew, 0);
    EXPECT_EQ(readFile(path("keep.bmp")), precious);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"keep.bmp"});

    EXPECT_EQ(img.saveBMP(path("no such folder/out.bmp").wstring()), 0);
    EXPECT_EQ(img.saveBMP(dir_.wstring()), 0);  // a folder stays a folder
    EXPECT_TRUE(fs::is_directory(dir_));
}

// Wide file names reach the system as UTF-8 whatever the locale.
TEST_F(ImagenBMPTest, UnicodeFileNamesRoundTrip) {
    const std::wstring wideName = L"fotografía ñandú 日本語 🎨.bmp";
    const char8_t utf8Name[] = u8"fotografía ñandú 日本語 🎨.bmp";
    const fs::path onDisk = dir_ / fs::path(utf8Name);

    BmpSpec s;
    s.biWidth = 5;
    const auto bytes = buildBmp(s);
    writeFile(onDisk, bytes);
    const std::wstring widePath = dir_.wstring() + L"/" + wideName;

    ImagenBMP img;
    ASSERT_TRUE(img.loadBMP(widePath));
    EXPECT_EQ(pixelsHeld(img), pixelArea(s));

    fs::remove(onDisk);
    ASSERT_EQ(img.saveBMP(widePath), 1);
    EXPECT_EQ(readFile(onDisk), bytes);
}

TEST_F(ImagenBMPTest, MemoryAndFileLoadsAgree) {
    BmpSpec s;
    s.biWidth = 6;
    s.biHeight = 3;
    s.biSize = 108;
    s.gap = 3;
    s.trailing = 2;
    const auto bytes = buildBmp(s);
    ImagenBMP fromFile, fromMemory;
    ASSERT_TRUE(load(fromFile, bytes));
    ASSERT_TRUE(fromMemory.loadBMPFromMemory(bytes.data(), bytes.size()));
    Estado a = estadoDe(fromFile), b = estadoDe(fromMemory);
    a.pixelOffset = b.pixelOffset = 0;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(fromMemory.loadBMPFromMemory(nullptr, 100));
}

// A record that loads photographs of one size fills the blocks of earlier ones again. Each load
// leaves it as a fresh record's load of the same file does, whatever the block held: files of
// one length with their pixels at other places, other pixels, another size between them.
TEST_F(ImagenBMPTest, ReloadsOfOneSizeHoldOnlyTheNewFile) {
    BmpSpec gapFirst;
    gapFirst.biWidth = 6;
    gapFirst.biHeight = 5;
    gapFirst.gap = 4;
    BmpSpec trailingFirst = gapFirst;
    trailingFirst.gap = 0;
    trailingFirst.trailing = 4;
    trailingFirst.padding = 0x5A;
    BmpSpec wider = gapFirst;
    wider.biWidth = 7;
    const auto a = buildBmp(gapFirst), b = buildBmp(trailingFirst), c = buildBmp(wider);
    ASSERT_EQ(a.size(), b.size());
    const std::vector<const std::vector<uint8_t>*> turns = {&a, &b, &a, &c, &b, &a, &b, &b};
    ImagenBMP img;
    for (size_t i = 0; i < turns.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(load(img, *turns[i]));
        ImagenBMP fresh;
        ASSERT_TRUE(fresh.loadBMPFromMemory(turns[i]->data(), turns[i]->size()));
        EXPECT_TRUE(estadoDe(img) == estadoDe(fresh));
    }
}

// A large file is read in pieces side by side; every piece lands where it belongs, whatever the
// length's remainder and wherever the pixels start in the file.
TEST_F(ImagenBMPTest, LargeFilesReadInPiecesHoldEveryByte) {
    struct Case {
        int32_t width, height;
        size_t gap;
    };
    const Case cases[] = {
        {1023, 1000, 0},  // about 3 MB: one reader
        {1701, 1801, 5},  // about 9 MB: two pieces, the last one short
        {2999, 2001, 1},  // about 18 MB: several pieces, odd length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        BmpSpec s;
        s.biWidth = c.width;
        s.biHeight = c.height;
        s.gap = c.gap;
        const auto bytes = buildBmp(s);
        ImagenBMP fromFile, fromMemory;
        ASSERT_TRUE(load(fromFile, bytes));
        ASSERT_TRUE(fromMemory.loadBMPFromMemory(bytes.data(), bytes.size()));
        EXPECT_TRUE(pixelsHeld(fromFile) == pixelArea(s));
        EXPECT_TRUE(pixelsHeld(fromFile) == pixelsHeld(fromMemory));
    }
}

// A real photograph: loads, saves back byte for byte, and survives a split and merge unchanged.
TEST_F(ImagenBMPTest, PhotographRoundTrips) {
    const fs::path photo = fs::path(TESEL_SOURCE_DIR) / "data" / "coffee_600x400.bmp";
    const auto bytes = readFile(photo);
    ImagenBMP img;
    ASSERT_TRUE(img.loadBMP(photo.wstring()));
    EXPECT_EQ(img.ancho(), 600);
    EXPECT_EQ(img.alto(), 400);
    img.splitChannels();
    img.mergeChannels();
    ASSERT_EQ(img.saveBMP(path("coffee.bmp").wstring()), 1);
    EXPECT_EQ(readFile(path("coffee.bmp")), bytes);
}

// A saved 24-bit file is one other readers take: one plane, no colour table, whatever the file
// it came from said; the record keeps what was read.
TEST_F(ImagenBMPTest, SavedHeaderHasOnePlaneAndNoColourTable) {
    const struct {
        uint16_t planes;
        uint32_t clrUsed, clrImportant;
    } cases[] = {{0, 0, 0}, {3, 0, 0}, {1, 256, 0}, {1, 0, 7}, {65535, 0xFFFFFFFFu, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planes << " " << c.clrUsed << " " << c.clrImportant);
        BmpSpec s;
        s.biWidth = 5;
        s.biHeight = 3;
        s.biPlanes = c.planes;
        s.biClrUsed = c.clrUsed;
        s.biClrImportant = c.clrImportant;
        ImagenBMP img;
        ASSERT_TRUE(load(img, buildBmp(s)));
        EXPECT_EQ(img.infoHeader->biPlanes, c.planes);
        EXPECT_EQ(img.infoHeader->biClrUsed, c.clrUsed);
        EXPECT_EQ(img.infoHeader->biClrImportant, c.clrImportant);

        ASSERT_EQ(img.saveBMP(path("out.bmp").wstring()), 1);
        BmpSpec written = s;
        written.biPlanes = 1;
        written.biClrUsed = 0;
        written.biClrImportant = 0;
        EXPECT_EQ(readFile(path("out.bmp")), buildBmp(written));
        EXPECT_EQ(img.infoHeader->biPlanes, c.planes);
        // The same bytes when the file is made in memory for another writer.
        std::vector<unsigned char> inMemory;
        std::wstring why;
        ASSERT_TRUE(tesel::codificarImagen(img, tesel::FormatoImagen::BMP, inMemory, why));
        EXPECT_EQ(inMemory, buildBmp(written));
    }
}

TEST_F(ImagenBMPTest, HeadersAloneGiveTheSizeOfALoadableFile) {
    BmpSpec s;
    s.biWidth = 7;
    s.biHeight = 5;
    s.biSize = 108;
    s.trailing = 3;
    const auto bytes = buildBmp(s);
    writeFile(path("in.bmp"), bytes);
    const CabeceraBMP h = examinarBMP(path("in.bmp").wstring());
    ASSERT_TRUE(h.carga) << std::string(h.carga.motivo.begin(), h.carga.motivo.end());
    EXPECT_EQ(h.ancho, 7);
    EXPECT_EQ(h.alto, 5);
    EXPECT_EQ(h.longitud, bytes.size());
    EXPECT_EQ(examinarBMP(path("missing.bmp").wstring()).carga.rechazo, CargaBMP::Rechazo::Sistema);
}

// Memory this process cannot have, under an address-space limit in a child (the release build:
// the address sanitizer cannot run under one). An image whose need the header tells is refused
// before it is read, saying how much it needs and how much may be had; an allocation that fails
// all the same is the same kind of refusal; the record keeps the image it had.
TEST_F(ImagenBMPTest, MemoryThatCannotBeHadIsARefusal) {
    if (!tesel::test::kLimiteDeMemoriaPosible)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    // Rows of 108 MB and of 6 MB, in files whose pixels are holes: they cost no disk.
    auto sparse = [&](const char* name, int32_t w, int32_t h) {
        BmpSpec s;
        s.biWidth = w;
        s.biHeight = h;
        s.pixelBytes = 0;
        auto bytes = buildBmp(s);
        const uint32_t length = uint32_t(54 + strideOf(w) * h);
        std::memcpy(bytes.data() + 2, &length, 4);
        writeFile(path(name), bytes);
        fs::resize_file(path(name), length);
        return path(name).wstring();
    };
    const std::wstring grande = sparse("grande.bmp", 6000, 6000);
    const std::wstring mediana = sparse("mediana.bmp", 1500, 1300);
    const std::wstring kNeed = L"No hay memoria suficiente para cargar la imagen: necesita ";

    const tesel::test::FinHijo fin = tesel::test::enHijo([&] {
        tesel::gpu::setCpuThreads(1);
        ImagenBMP img;
        if (!load(img, buildBmp({}), "before.bmp")) return 10;
        img.splitChannels();
        const Estado held = estadoDe(img);
        if (!tesel::test::limitarEspacio(size_t{24} << 20)) return 11;

        const CargaBMP refused = img.loadBMP(grande);
        std::fprintf(stderr, "%ls\n", refused.motivo.c_str());
        if (refused || refused.rechazo != CargaBMP::Rechazo::Memoria) return 12;
        if (refused.motivo.rfind(kNeed + L"109 MB y solo se dispone de ", 0) != 0) return 13;
        if (!(estadoDe(img) == held)) return 14;
        const CabeceraBMP header = examinarBMP(grande);
        if (!header.carga || header.ancho != 6000) return 15;

        // Too small to be measured first: the allocation itself fails.
        if (!tesel::test::limitarEspacio(size_t{1} << 20)) return 16;
        const CargaBMP failed = img.loadBMP(mediana);
        std::fprintf(stderr, "%ls\n", failed.motivo.c_str());
        if (failed || failed.rechazo != CargaBMP::Rechazo::Memoria) return 17;
        if (failed.motivo.rfind(kNeed + L"6 MB y solo se dispone de ", 0) != 0) return 18;
        if (!(estadoDe(img) == held)) return 19;
        return 0;
    });
    ASSERT_TRUE(fin.salio) << "signal " << fin.senal;
    EXPECT_EQ(fin.estado, 0);
}

// Planes that cannot be allocated leave the record without planes and its rows as they were; a
// segmentation of it is then refused for memory.
TEST_F(ImagenBMPTest, PlanesThatCannotBeAllocatedAreARefusalToSegment) {
    if (!tesel::test::kLimiteDeMemoriaPosible)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    BmpSpec s;
    s.biWidth = 1500;
    s.biHeight = 1300;
    ImagenBMP img;
    ASSERT_TRUE(load(img, buildBmp(s)));
    const auto rows = pixelsHeld(img);
    // Compared in place: under the limit there is no room for a copy.
    auto rowsAsBefore = [&] { return std::equal(rows.begin(), rows.end(), img.pixelRows); };
    const tesel::test::FinHijo fin = tesel::test::enHijo([&] {
        tesel::gpu::setCpuThreads(1);
        if (!tesel::test::limitarEspacio(size_t{1} << 20)) return 10;
        if (img.splitChannels() != 0) return 11;
        if (img.planos().completos() || img.planeR || img.planesAncho != 0) return 12;
        if (!rowsAsBefore()) return 13;
        const ResultadoSegmentacion r = segmentarImagen(img);
        std::fprintf(stderr, "%ls\n", r.motivo.c_str());
        if (r.estado != ResultadoSegmentacion::Estado::Rechazada) return 14;
        if (r.motivo.rfind(L"No hay memoria suficiente para segmentar la imagen: necesita ", 0) !=
            0)
            return 15;
        if (!rowsAsBefore()) return 16;
        return 0;
    });
    ASSERT_TRUE(fin.salio) << "signal " << fin.senal;
    EXPECT_EQ(fin.estado, 0);
}

}  // namespace
