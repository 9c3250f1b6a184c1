// The document's Save: a failed write says why, in words the window program shows as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "document/CTeselDoc.h"
#include "document/EscrituraArchivo.h"
#include "document/Utf8.h"

namespace {

namespace fs = std::filesystem;

TEST(CTeselDoc, AFailedSaveSaysWhy) {
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("tesel-doc-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir / "tuberia").c_str(), 0666), 0);

    CTeselDoc doc;
    EXPECT_FALSE(doc.guardarBMP((dir / "sin-imagen.bmp").wstring()));
    EXPECT_EQ(doc.motivoErrorGuardar(), L"no hay ninguna imagen cargada");

    ASSERT_TRUE(doc.abrirBMP(L"" TESEL_SOURCE_DIR "/data/coffee_600x400.bmp"));
    const struct {
        std::wstring ruta;
        std::wstring motivo;
    } cases[] = {
        {(dir / "tuberia").wstring(),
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
    EXPECT_EQ(tesel::aUtf8(tesel::textoDelSistema(ENOENT)), std::strerror(ENOENT));
    EXPECT_TRUE(doc.guardarBMP((dir / "bien.bmp").wstring()));
    EXPECT_EQ(doc.motivoErrorGuardar(), L"");
    fs::remove_all(dir);
}

}  // namespace
