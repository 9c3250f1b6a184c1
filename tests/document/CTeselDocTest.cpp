// The document's states of its image: the original as opened, the image as it stands, a
// segmentation as one step, a state put back, and a refused run that changes nothing; a failed
// Save that says why, in words the window program shows as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/CTeselDoc.h"
#include "document/EscrituraArchivo.h"
#include "document/Utf8.h"
#include "platform/gpu/Platform.h"

namespace {

// Adjacent literals join at compile time, and the L prefix of the empty one makes the whole path
// wide. This works only while TESEL_SOURCE_DIR expands to a string literal.
const std::wstring kCoffee = L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp";
const std::wstring kAstronaut = L"" TESEL_SOURCE_DIR "/data/astronaut_512x512.bmp";

// Copies biSizeImage bytes out of the image, so a result taken earlier can still be compared after
// the document changes. An image must be loaded, since infoHeader is dereferenced.
std::vector<unsigned char> rows(const ImagenBMP& imagen) {
    return {imagen.pixelRows, imagen.pixelRows + imagen.infoHeader->biSizeImage};
}

struct Step {
    EstadoImagen before, after;
};

// Each test starts with an empty document on the CPU platform and with no steps. The document
// reports a step through registrarPaso, and steps_ keeps copies of both states, so a test can
// check how many steps were made and what they joined.
class DocumentStates : public ::testing::Test {
  protected:
    void SetUp() override {
        tesel::gpu::usePlatform(tesel::gpu::cpuPlatform());
        doc_ = std::make_unique<CTeselDoc>();
        doc_->registrarPaso = [this](const EstadoImagen& a, const EstadoImagen& b) {
            steps_.push_back({a, b});
        };
    }
    // A test may choose another platform, which is set outside the document, so the CPU one is put
    // back for whatever runs next.
    void TearDown() override { tesel::gpu::usePlatform(tesel::gpu::cpuPlatform()); }

    std::unique_ptr<CTeselDoc> doc_;
    std::vector<Step> steps_;
};

TEST_F(DocumentStates, AnOpenedFileIsTheOriginalAndTheImageAsItStands) {
    EXPECT_FALSE(doc_->original());
    EXPECT_FALSE(doc_->estado());
    ASSERT_TRUE(doc_->abrir(kCoffee));
    ASSERT_TRUE(doc_->original());
    // Comparing filas itself asks whether both states hold the same block; the next check, with
    // *filas, compares the bytes.
    EXPECT_EQ(doc_->original().filas, doc_->estado().filas) << "one block, shared";
    EXPECT_EQ(*doc_->estado().filas, rows(doc_->imagen()));
    EXPECT_FALSE(doc_->estado().esResultado());
    EXPECT_TRUE(steps_.empty());
}

TEST_F(DocumentStates, ASegmentationIsOneStepFromTheImageBeforeToTheResultWithItsRegions) {
    ASSERT_TRUE(doc_->abrir(kCoffee));
    const EstadoImagen opened = doc_->estado();
    ASSERT_TRUE(doc_->segmentar({}).ok());
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_EQ(steps_[0].before.filas, opened.filas);
    EXPECT_EQ(steps_[0].after.filas, doc_->estado().filas);
    EXPECT_EQ(*doc_->estado().filas, rows(doc_->imagen()));
    EXPECT_NE(*doc_->estado().filas, *opened.filas);
    ASSERT_TRUE(doc_->estado().esResultado());
    EXPECT_EQ(doc_->estado().regiones->ancho, 600);
    EXPECT_GT(doc_->estado().regiones->tabla.size(), 0u);
    EXPECT_EQ(doc_->original().filas, opened.filas) << "the original stays the file's";

    // Segmented again: one more step, from the first result.
    const EstadoImagen first = doc_->estado();
    ASSERT_TRUE(doc_->segmentar({10, 80, 0.05f, 0.5f}).ok());
    ASSERT_EQ(steps_.size(), 2u);
    EXPECT_EQ(steps_[1].before.filas, first.filas);

    // Put back, as undo does: the rows, exactly, and no step.
    ASSERT_TRUE(doc_->restaurar(opened));
    EXPECT_EQ(rows(doc_->imagen()), *opened.filas);
    EXPECT_FALSE(doc_->estado().esResultado());
    EXPECT_EQ(steps_.size(), 2u);
    // A result made elsewhere becomes the image as one step.
    ASSERT_TRUE(doc_->restaurar(first));
    doc_->aplicar(steps_[1].after);
    EXPECT_EQ(steps_.size(), 3u);
    EXPECT_EQ(rows(doc_->imagen()), *steps_[1].after.filas);
}

TEST_F(DocumentStates, AStateOfAnotherSizeIsNotPutBack) {
    ASSERT_TRUE(doc_->abrir(kCoffee));
    const EstadoImagen coffee = doc_->estado();
    ASSERT_TRUE(doc_->abrir(kAstronaut));
    const std::vector<unsigned char> astronaut = rows(doc_->imagen());
    // 600x400 takes 1800 * 400 = 720000 bytes of rows and 512x512 takes 1536 * 512 = 786432, so
    // the coffee rows cannot stand in for the astronaut's.
    EXPECT_FALSE(doc_->restaurar(coffee));
    EXPECT_EQ(rows(doc_->imagen()), astronaut);
    EXPECT_NE(doc_->original().filas, coffee.filas);
}

TEST_F(DocumentStates, ARefusedRunIsNoStepAndChangesNothing) {
    EXPECT_FALSE(doc_->segmentar({}).ok()) << "no image";
    tesel::gpu::PlatformDescription small;
    int line = 0;
    std::string error;
    ASSERT_TRUE(tesel::gpu::parsePlatformDescription(
        "driver 4000\ndevice name=\"Pequeña\" major=2 minor=0 memory=3000000\n", small, line,
        error));
    tesel::gpu::usePlatform(small);
    // The document is made anew after the platform changes, because the fixture's own was created
    // under the CPU platform.
    doc_ = std::make_unique<CTeselDoc>();
    // The new document has no callback yet. Without this one, steps_ would stay empty whatever
    // segmentar did, and the check below would prove nothing.
    doc_->registrarPaso = [this](const EstadoImagen& a, const EstadoImagen& b) {
        steps_.push_back({a, b});
    };
    ASSERT_TRUE(doc_->abrir(kCoffee));
    const EstadoImagen opened = doc_->estado();
    EXPECT_EQ(doc_->segmentar({}).estado, ResultadoSegmentacion::Estado::Rechazada);
    EXPECT_TRUE(steps_.empty());
    EXPECT_EQ(doc_->estado().filas, opened.filas);
    EXPECT_EQ(rows(doc_->imagen()), *opened.filas);
}

namespace fs = std::filesystem;

TEST(CTeselDoc, AFailedSaveSaysWhy) {
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("tesel-doc-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left; mkfifo fails if its path
    // already exists.
    fs::remove_all(dir);
    fs::create_directories(dir);
#ifdef _WIN32
    const fs::path tuberia = "NUL";  // a device stands where a pipe would on Linux
#else
    const fs::path tuberia = dir / "tuberia";
    ASSERT_EQ(::mkfifo(tuberia.c_str(), 0666), 0);
#endif

    CTeselDoc doc;
    EXPECT_FALSE(doc.guardarBMP((dir / "sin-imagen.bmp").wstring()));
    EXPECT_EQ(doc.motivoErrorGuardar(), L"no hay ninguna imagen cargada");

    ASSERT_TRUE(doc.abrir(L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp"));
    // The folder itself gives EISDIR, and "no" is never created, which gives ENOENT. In the last
    // path the escape ends at the dot, leaving the lone surrogate 0xD800, which has no valid UTF-8
    // form.
    const struct {
        std::wstring ruta;
        std::wstring motivo;
    } cases[] = {
        {tuberia.wstring(),
         L"no es un archivo normal (es una tubería, un dispositivo o un socket)"},
        // The system's own reasons, in the locale the test runs in.
        {dir.wstring(), tesel::textoDelSistema(EISDIR)},
        {(dir / "no" / "hay.bmp").wstring(), tesel::textoDelSistema(ENOENT)},
        {dir.wstring() + L"/mal\xD800.bmp", L"el nombre del archivo no es válido"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(doc.guardarBMP(c.ruta));
        EXPECT_EQ(doc.motivoErrorGuardar(), c.motivo);
    }
    // The table takes its expected texts from textoDelSistema, so that function is checked here
    // against the C library.
    EXPECT_EQ(tesel::aUtf8(tesel::textoDelSistema(ENOENT)), std::strerror(ENOENT));
    EXPECT_TRUE(doc.guardarBMP((dir / "bien.bmp").wstring()));
    // A successful save leaves the reason empty, although the same document has just failed
    // several times.
    EXPECT_EQ(doc.motivoErrorGuardar(), L"");
    fs::remove_all(dir);
}

}  // namespace
