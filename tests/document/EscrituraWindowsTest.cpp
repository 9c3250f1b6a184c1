// Whole-file writes on Windows: the destination is replaced in one step or left as it was, and
// no temporary stays beside it, whether the write succeeds, fails or a killed process left one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "document/EscrituraArchivo.h"

namespace {

namespace fs = std::filesystem;

// Runs tesel::escribirArchivo against a real folder on disk. Each test starts with an empty
// folder, writes through escribir, then reads the result back with leer and compares the folder's
// complete listing from nombres. Because the listings are compared as exact sets, a stray
// temporary fails a test just as a missing file does.
class EscrituraWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process number and test name keep test processes running at the same time out of
        // each other's folders.
        dir = fs::path(::testing::TempDir()) /
              ("tesel-escritura-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process numbers are reused, so a run that died before TearDown may have left this same
        // folder, and its files would upset the exact listings.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string utf8(const fs::path& p) {
        // Goes through u8string because string() converts to the active code page, which may have
        // no form for the emoji used below.
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    }
    static std::string leer(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        // A file that cannot be opened also reads as "", so an empty result does not prove that
        // the file exists.
        s << in.rdbuf();
        return s.str();
    }
    static int escribir(const fs::path& p, const std::string& bytes) {
        return tesel::escribirArchivo(
            utf8(p), {{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}});
    }
    std::set<std::string> nombres() const {
        std::set<std::string> n;
        for (const auto& e : fs::directory_iterator(dir)) n.insert(utf8(e.path().filename()));
        return n;
    }
    fs::path dir;
};

TEST_F(EscrituraWindows, ANewFileAndAReplacedOneLeaveNothingBeside) {
    // A name beyond the console's code page and beyond UTF-16's first plane.
    const fs::path foto = dir / fs::path(u8"foto \u00f1 \U0001F600.bmp");
    ASSERT_EQ(escribir(foto, "primera"), 0);
    EXPECT_EQ(leer(foto), "primera");
    ASSERT_EQ(escribir(foto, std::string(3 << 20, 'z')), 0);
    EXPECT_EQ(leer(foto), std::string(3 << 20, 'z'));
    ASSERT_EQ(escribir(foto, ""), 0);
    // Asks the file system, not leer: file_size throws if the file is missing.
    EXPECT_EQ(fs::file_size(foto), 0u);
    EXPECT_EQ(nombres(), std::set<std::string>{utf8(foto.filename())});
}

TEST_F(EscrituraWindows, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
    const fs::path foto = dir / "foto.bmp";
    ASSERT_EQ(escribir(foto, "vieja"), 0);
    {
        // Another program holds the file open and lets nobody replace it.
        const HANDLE abierto = CreateFileW(foto.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(abierto, INVALID_HANDLE_VALUE);
        EXPECT_EQ(escribir(foto, "nueva"), EACCES);
        // Must close before leer runs: share mode 0 refuses other opens for reading too.
        CloseHandle(abierto);
    }
    EXPECT_EQ(leer(foto), "vieja");
    EXPECT_EQ(nombres(), std::set<std::string>{"foto.bmp"});

    struct Case {
        fs::path ruta;
        int error;
    };
    for (const Case& c :
         {Case{dir / "no" / "hay.bmp", ENOENT}, Case{dir, EISDIR},
          Case{dir / "carpeta" / "", EISDIR}, Case{"NUL", tesel::kDestinoNoRegular}}) {
        SCOPED_TRACE(utf8(c.ruta));
        EXPECT_EQ(escribir(c.ruta, "x"), c.error);
        // A missing parent folder passes this check and shows up only when writing; the other
        // three cases give the same error both ways.
        EXPECT_EQ(tesel::comprobarDestino(utf8(c.ruta)), c.error == ENOENT ? 0 : c.error);
    }
    EXPECT_EQ(nombres(), std::set<std::string>{"foto.bmp"});
    EXPECT_EQ(tesel::textoErrorEscritura(tesel::kDestinoNoRegular),
              L"no es un archivo normal (es una tubería, un dispositivo o un socket)");
}

TEST_F(EscrituraWindows, ADeadProcesssTemporaryGoesWithTheNextWriteIntoItsFolder) {
    const std::string tag = tesel::hiddenNameHostTag();
    ASSERT_FALSE(tag.empty());
    // The tag stands between dots in a temporary's name, so it may not contain one itself.
    EXPECT_EQ(
        tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
        std::string::npos);
    // No process has this number (Windows gives multiples of four, and not this many). The others
    // stay: another machine's, a live process's (this one's), names of another shape, a folder.
    const std::string muerto = "2147483000";
    const std::string vivo = std::to_string(GetCurrentProcessId());
    // In order: a foreign tag, a live process, a process field that is no number, no leading dot,
    // and no destination name.
    const std::set<std::string> ajenos = {
        ".foto.bmp.otro-equipo." + muerto + "-0.tmp", ".foto.bmp." + tag + "." + vivo + "-3.tmp",
        ".foto.bmp." + tag + ".abc-0.tmp", "foto.bmp." + tag + "." + muerto + "-0.tmp",
        "." + tag + "." + muerto + "-0.tmp"};
    // Each stream is a temporary that closes at the end of its statement, so no open handle here
    // can block a later deletion.
    for (const std::string& n : ajenos) std::ofstream(dir / n) << "ajeno";
    const std::string carpeta = ".carpeta." + tag + "." + muerto + "-1.tmp";
    fs::create_directory(dir / carpeta);
    std::ofstream(dir / (".foto.bmp." + tag + "." + muerto + "-0.tmp")) << "resto";
    // Left by a write to a different destination, yet writing foto.bmp must clear it as well.
    std::ofstream(dir / (".otra.bmp." + tag + "." + muerto + "-17.tmp")) << "resto";

    ASSERT_EQ(escribir(dir / "foto.bmp", "nueva"), 0);
    std::set<std::string> esperados = ajenos;
    esperados.insert("foto.bmp");
    esperados.insert(carpeta);
    EXPECT_EQ(nombres(), esperados);
}

}  // namespace
