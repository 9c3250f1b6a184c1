// Writing a whole file: the old file is only ever replaced whole, by either road (an unnamed file
// linked in at the end, or a named temporary where unnamed ones are refused); refusals come
// before any work; no failure, signal or crash leaves a temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "document/EscrituraArchivo.h"
#include "document/Utf8.h"
#include "tests/support/Proceso.h"

// The failures no real file system gives on demand: a close or a rename that fails once the new
// file is complete and has its hidden name. The test program is linked with --wrap=close and
// --wrap=rename (tests/document/CMakeLists.txt), so every call our code makes comes here first
// and goes on to the system's unless a failure was asked for.
namespace {

struct Fallo {
    std::string carpeta;  // the close of a file in this folder fails (with its trailing '/')
    int errorCierre = 0;
    std::string destino;  // the rename onto this name fails
    int errorRenombre = 0;
    int senalRenombre = 0;  // or the process gets this signal just before that rename
    bool ocurrido = false;
};
Fallo gFallo;

}  // namespace

extern "C" int __real_close(int fd);
extern "C" int __real_rename(const char* desde, const char* hacia);

extern "C" int __wrap_close(int fd) {
    if (gFallo.errorCierre != 0) {
        char enlace[64], ruta[PATH_MAX];
        std::snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(enlace, ruta, sizeof ruta - 1);
        if (n > 0 && std::string(ruta, static_cast<size_t>(n)).rfind(gFallo.carpeta, 0) == 0) {
            // As the kernel does on a failed close: the descriptor is gone all the same.
            (void)__real_close(fd);
            errno = gFallo.errorCierre;
            gFallo.errorCierre = 0;
            gFallo.ocurrido = true;
            return -1;
        }
    }
    return __real_close(fd);
}

extern "C" int __wrap_rename(const char* desde, const char* hacia) {
    if (gFallo.senalRenombre != 0 && gFallo.destino == hacia) ::raise(gFallo.senalRenombre);
    if (gFallo.errorRenombre != 0 && gFallo.destino == hacia) {
        errno = gFallo.errorRenombre;
        gFallo.errorRenombre = 0;
        gFallo.ocurrido = true;
        return -1;
    }
    return __real_rename(desde, hacia);
}

namespace {

namespace fs = std::filesystem;
using tesel::Trozo;
using tesel::test::enHijo;
using tesel::test::FinHijo;

std::string leer(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void escribirAMano(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

int escribir(const fs::path& p, const std::string& bytes) {
    const auto* datos = reinterpret_cast<const unsigned char*>(bytes.data());
    // Two pieces, so that the pieces are seen to follow one another.
    const size_t mitad = bytes.size() / 2;
    return tesel::escribirArchivo(p.string(),
                                  {{datos, mitad}, {datos + mitad, bytes.size() - mitad}});
}

fs::perms permisos(const fs::path& p) {
    return fs::symlink_status(p).permissions() & fs::perms::all;
}

// A scratch folder an unprivileged child can reach.
class Carpeta : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string plantilla =
            (fs::path(::testing::TempDir()) / "tesel-escritura-XXXXXX").string();
        ASSERT_NE(::mkdtemp(plantilla.data()), nullptr);
        dir_ = plantilla;
        // An unprivileged child must reach it.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        tesel::forzarTemporalConNombre(false);
        std::error_code e;
        for (const auto& entrada : fs::recursive_directory_iterator(dir_, e))
            fs::permissions(entrada.path(), fs::perms::owner_all, fs::perm_options::add, e);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, e);
        fs::remove_all(dir_, e);
    }

    // Every name in `carpeta`, hidden ones included.
    static std::vector<std::string> nombres(const fs::path& carpeta) {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(carpeta)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }

    fs::path dir_;
};

// Both roads of every write: unnamed files, and the named temporary of file systems without them.
class EscrituraArchivo : public Carpeta, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        Carpeta::SetUp();
        tesel::forzarTemporalConNombre(GetParam());
    }
};

TEST_P(EscrituraArchivo, WritesNewFilesAndReplacesOldOnesKeepingTheirMode) {
    const mode_t mascara = ::umask(022);
    const std::string contenido(100000, 'n');
    ASSERT_EQ(escribir(dir_ / "nuevo.bmp", contenido), 0);
    EXPECT_EQ(leer(dir_ / "nuevo.bmp"), contenido);
    EXPECT_EQ(permisos(dir_ / "nuevo.bmp"), fs::perms(0644));

    for (const auto modo : {fs::perms(0640), fs::perms(0600), fs::perms(0755), fs::perms(0444)}) {
        SCOPED_TRACE(static_cast<int>(modo));
        escribirAMano(dir_ / "viejo.bmp", "lo de antes");
        fs::permissions(dir_ / "viejo.bmp", modo);
        ASSERT_EQ(escribir(dir_ / "viejo.bmp", contenido), 0);
        EXPECT_EQ(leer(dir_ / "viejo.bmp"), contenido);
        EXPECT_EQ(permisos(dir_ / "viejo.bmp"), modo);
    }
    ::umask(mascara);
    EXPECT_EQ(nombres(dir_), (std::vector<std::string>{"nuevo.bmp", "viejo.bmp"}));
}

TEST_P(EscrituraArchivo, ThroughALinkTheFileItNamesIsReplaced) {
    fs::create_directory(dir_ / "sub");
    escribirAMano(dir_ / "sub" / "real.bmp", "viejo");
    fs::create_symlink("sub/real.bmp", dir_ / "enlace.bmp");
    fs::create_symlink("enlace.bmp", dir_ / "enlace2.bmp");
    ASSERT_EQ(escribir(dir_ / "enlace2.bmp", "nuevo"), 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "enlace.bmp"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "enlace2.bmp"));
    EXPECT_EQ(leer(dir_ / "sub" / "real.bmp"), "nuevo");
    EXPECT_EQ(nombres(dir_ / "sub"), std::vector<std::string>{"real.bmp"});

    // A link to a file not yet there makes that file.
    fs::create_symlink("sub/aun-no.bmp", dir_ / "colgante.bmp");
    ASSERT_EQ(escribir(dir_ / "colgante.bmp", "hecho"), 0);
    EXPECT_EQ(leer(dir_ / "sub" / "aun-no.bmp"), "hecho");
    EXPECT_TRUE(fs::is_symlink(dir_ / "colgante.bmp"));
}

// What no write can get past is refused before anything is made, and says so at once (a pipe
// with no reader would block an open for writing forever).
TEST_P(EscrituraArchivo, DestinationsThatAreNoRegularFileAreRefusedBeforeAnyWork) {
    ASSERT_EQ(::mkfifo((dir_ / "tuberia").c_str(), 0666), 0);
    fs::create_directory(dir_ / "carpeta");
    fs::create_symlink("bucle2", dir_ / "bucle1");
    fs::create_symlink("bucle1", dir_ / "bucle2");
    fs::create_symlink("tuberia", dir_ / "a-la-tuberia");
    const struct {
        fs::path ruta;
        int error;
    } casos[] = {
        {dir_ / "tuberia", tesel::kDestinoNoRegular},
        {dir_ / "a-la-tuberia", tesel::kDestinoNoRegular},
        {"/dev/null", tesel::kDestinoNoRegular},
        {dir_ / "carpeta", EISDIR},
        {(dir_ / "carpeta").string() + "/", EISDIR},
        {dir_ / "bucle1", ELOOP},
    };
    const auto antes = nombres(dir_);
    for (const auto& c : casos) {
        SCOPED_TRACE(c.ruta.string());
        EXPECT_EQ(tesel::comprobarDestino(c.ruta.string()), c.error);
        EXPECT_EQ(escribir(c.ruta, "datos"), c.error);
        EXPECT_FALSE(tesel::textoErrorEscritura(c.error).empty());
    }
    EXPECT_EQ(nombres(dir_), antes);
    EXPECT_TRUE(fs::is_empty(dir_ / "carpeta"));

    EXPECT_EQ(escribir("", "datos"), ENOENT);
    // A missing folder is the write's own failure, not a refusal of the name, and is told as
    // missing, a folder's name included.
    for (const std::string falta : {"/no/hay", "/no/", "/no/.", "/no/hay/.."}) {
        SCOPED_TRACE(falta);
        EXPECT_EQ(tesel::comprobarDestino(dir_.string() + falta), 0);
        EXPECT_EQ(escribir(dir_.string() + falta, "datos"), ENOENT);
    }
    EXPECT_EQ(tesel::comprobarDestino((dir_ / "nuevo.bmp").string()), 0);
}

// A full disk, as a file-size limit in a child: the write fails with the reason, the old file is
// untouched and nothing else is left in the folder.
TEST_P(EscrituraArchivo, AFullDiskLeavesTheOldFileAndNoTemporary) {
    const std::string viejo = "el archivo que había";
    escribirAMano(dir_ / "salida.bmp", viejo);
    const bool conNombre = GetParam();
    const FinHijo fin = enHijo([&] {
        tesel::forzarTemporalConNombre(conNombre);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limite{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limite) != 0) return 100;
        const int sobreViejo = escribir(dir_ / "salida.bmp", std::string(100000, 'x'));
        const int nuevo = escribir(dir_ / "otra.bmp", std::string(100000, 'x'));
        return sobreViejo == EFBIG && nuevo == EFBIG ? 0 : 1;
    });
    EXPECT_TRUE(fin.salio);
    EXPECT_EQ(fin.estado, 0);
    EXPECT_EQ(leer(dir_ / "salida.bmp"), viejo);
    EXPECT_EQ(nombres(dir_), std::vector<std::string>{"salida.bmp"});
}

// A folder that takes no new file but holds a writable output: the write fails rather than write
// the output in place, whose old bytes a full disk or a crash would then destroy.
TEST_P(EscrituraArchivo, AFolderWithoutWritePermissionFailsTheWriteAndKeepsTheFile) {
    const fs::path carpeta = dir_ / "d";
    fs::create_directory(carpeta);
    const std::string viejo = "no se toca";
    escribirAMano(carpeta / "out.bmp", viejo);
    fs::permissions(carpeta / "out.bmp", fs::perms(0666));
    fs::permissions(carpeta, fs::perms(0555));
    const bool conNombre = GetParam();
    const FinHijo fin = enHijo([&] {
        tesel::forzarTemporalConNombre(conNombre);
        if (!tesel::test::dejarPrivilegios()) return 100;
        if (::access((carpeta / "out.bmp").c_str(), W_OK) != 0) return 101;
        if (::access(carpeta.c_str(), W_OK) == 0) return 102;  // privileged after all
        return escribir(carpeta / "out.bmp", "lo nuevo") == EACCES ? 0 : 1;
    });
    ASSERT_TRUE(fin.salio);
    if (fin.estado == 100 || fin.estado == 102)
        GTEST_SKIP() << "no unprivileged user to run the check as";
    EXPECT_EQ(fin.estado, 0);
    EXPECT_EQ(leer(carpeta / "out.bmp"), viejo);
    EXPECT_EQ(nombres(carpeta), std::vector<std::string>{"out.bmp"});
}

// A close or a rename that fails after the new file was linked in under its hidden name (on the
// named road: once it was written): the write gives that error, the old file is whole or, where
// there was none, there is still none, and the hidden name is gone.
TEST_P(EscrituraArchivo, AFailedCloseOrRenameLeavesTheOldFileAndNoTemporary) {
    const struct {
        bool cierre;  // else the rename
        int error;
        bool habiaArchivo;
    } casos[] = {
        {true, EIO, true},  {true, EDQUOT, false},  {true, ENOSPC, true},
        {false, EIO, true}, {false, EDQUOT, false}, {false, EROFS, true},
    };
    const fs::path salida = dir_ / "salida.bmp";
    const std::string viejo = "el archivo que había";
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::Message() << (c.cierre ? "close " : "rename ") << c.error
                                        << (c.habiaArchivo ? " over a file" : " as a new file"));
        std::error_code e;
        fs::remove(salida, e);
        if (c.habiaArchivo) escribirAMano(salida, viejo);
        gFallo = {};
        gFallo.carpeta = fs::canonical(dir_).string() + "/";
        gFallo.destino = salida.string();
        (c.cierre ? gFallo.errorCierre : gFallo.errorRenombre) = c.error;
        const int error = escribir(salida, std::string(100000, 'x'));
        const bool ocurrido = gFallo.ocurrido;
        gFallo = {};
        ASSERT_TRUE(ocurrido) << "the write never reached the failing call";
        EXPECT_EQ(error, c.error);
        if (c.habiaArchivo) {
            EXPECT_EQ(leer(salida), viejo);
            EXPECT_EQ(nombres(dir_), std::vector<std::string>{"salida.bmp"});
        } else {
            EXPECT_EQ(nombres(dir_), std::vector<std::string>{});
        }
    }
}

// A name as long as a file name may be: its hidden name is cut short, not refused, and not in
// the middle of a character.
TEST_P(EscrituraArchivo, TheLongestNameIsWritten) {
    std::string enes = "x";
    while (enes.size() + 2 <= 255) enes += "\xC3\xB1";  // "ñ"
    for (const std::string& nombre : {std::string(255, 'a'), enes}) {
        SCOPED_TRACE(nombre.substr(0, 1));
        ASSERT_EQ(escribir(dir_ / nombre, "largo"), 0);
        EXPECT_EQ(leer(dir_ / nombre), "largo");
        EXPECT_EQ(nombres(dir_), std::vector<std::string>{nombre});
        fs::remove(dir_ / nombre);
    }
}

// A signal that ends the process between the hidden name and the rename: SIGINT, SIGTERM and
// SIGHUP remove the hidden name on their way; SIGKILL cannot, and leaves it, with this machine
// and the process in its name, for the next write into the folder to remove.
TEST_P(EscrituraArchivo, ASignalBeforeTheRenameLeavesNothingForLong) {
    const fs::path salida = dir_ / "salida.bmp";
    const std::string viejo = "el archivo que había";
    const bool conNombre = GetParam();
    for (const int senal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(senal);
        escribirAMano(salida, viejo);
        const pid_t pid = tesel::test::lanzarHijo([&] {
            tesel::forzarTemporalConNombre(conNombre);
            if (senal != SIGKILL) ::signal(senal, SIG_DFL);  // as a program starts
            gFallo = {};
            gFallo.destino = salida.string();
            gFallo.senalRenombre = senal;
            escribir(salida, std::string(100000, 'x'));
            return 0;
        });
        const FinHijo fin = tesel::test::esperarHijo(pid);
        ASSERT_FALSE(fin.salio) << "the write got past the rename";
        EXPECT_EQ(fin.senal, senal);
        EXPECT_EQ(leer(salida), viejo);
        if (senal != SIGKILL) {
            EXPECT_EQ(nombres(dir_), std::vector<std::string>{"salida.bmp"});
            continue;
        }
        const std::vector<std::string> quedan = nombres(dir_);
        ASSERT_EQ(quedan.size(), 2u);
        EXPECT_EQ(quedan[1], "salida.bmp");
        EXPECT_EQ(
            quedan[0].rfind(
                ".salida.bmp." + tesel::hiddenNameHostTag() + "." + std::to_string(pid) + "-", 0),
            0u)
            << quedan[0];
        EXPECT_TRUE(quedan[0].ends_with(".tmp")) << quedan[0];
        // Any write into the folder, of another file too.
        ASSERT_EQ(escribir(dir_ / "otra.bmp", "otra"), 0);
        EXPECT_EQ(nombres(dir_), (std::vector<std::string>{"otra.bmp", "salida.bmp"}));
        fs::remove(dir_ / "otra.bmp");
    }

    // A handler of the program's own that lets it go on: the hidden name is gone all the same,
    // and the write says it was interrupted, not that a file is missing.
    const FinHijo fin = tesel::test::enHijo([&] {
        tesel::forzarTemporalConNombre(conNombre);
        ::signal(SIGTERM, [](int) {});
        gFallo = {};
        gFallo.destino = salida.string();
        gFallo.senalRenombre = SIGTERM;
        return escribir(salida, std::string(100000, 'x'));
    });
    EXPECT_TRUE(fin.salio);
    EXPECT_EQ(fin.estado, EINTR);
    EXPECT_EQ(leer(salida), viejo);
    EXPECT_EQ(nombres(dir_), std::vector<std::string>{"salida.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Caminos, EscrituraArchivo, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ConNombre" : "SinNombre"; });

// The hidden names' host: this boot of this machine, in letters a name may carry.
TEST(HiddenNames, CarryThisMachinesBootId) {
    const std::string& tag = tesel::hiddenNameHostTag();
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(
        tag.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"),
        std::string::npos)
        << tag;
    std::ifstream boot("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (std::getline(boot, id)) {
        EXPECT_EQ(tag.rfind(id, 0), 0u) << tag;
    }
}

using Restos = Carpeta;

// What a write into a folder removes: only the hidden names this machine's dead processes left;
// a live process's, another machine's (a folder shared by workers of many machines), another
// process space's, whatever else looks like one and the files of before stay.
TEST_F(Restos, OnlyTheLeftoversOfThisMachinesDeadProcessesGo) {
    const pid_t muerto = tesel::test::lanzarHijo([] { return 0; });
    ASSERT_TRUE(tesel::test::esperarHijo(muerto).salio);
    ASSERT_NE(::kill(muerto, 0), 0);
    const std::string equipo = tesel::hiddenNameHostTag();
    const std::string otroEquipo = "0c2b7e9a-5d41-4f3e-9b8a-1e6f2d7c3a90-4026531836";
    ASSERT_NE(equipo, otroEquipo);
    auto oculto = [](const std::string& nombre, const std::string& host, pid_t pid, int n) {
        return "." + nombre + "." + host + "." + std::to_string(pid) + "-" + std::to_string(n) +
               ".tmp";
    };
    const struct {
        std::string nombre;
        bool va;
    } casos[] = {
        {oculto("salida.bmp", equipo, muerto, 0), true},
        {oculto("otra.png", equipo, muerto, 12), true},
        {oculto("a.b.c", equipo, muerto, 3), true},
        {oculto("salida.bmp", equipo, ::getpid(), 0), false},
        {oculto("salida.bmp", equipo, ::getppid(), 1), false},
        {oculto("salida.bmp", otroEquipo, muerto, 0), false},
        {oculto("salida.bmp", equipo + "-1", muerto, 0), false},
        {oculto("salida.bmp", equipo.substr(1), muerto, 0), false},
        {"." + equipo + "." + std::to_string(muerto) + "-0.tmp", false},  // no name before it
        {".salida.bmp." + std::to_string(muerto) + "-0.tmp", false},      // no machine in it
        {oculto("salida.bmp", equipo, muerto, 0) + "~", false},
        {oculto("salida.bmp", equipo, muerto, 0).substr(1), false},  // not hidden
        {"salida.bmp", false},
        {".tmp", false},
    };
    for (const auto& c : casos) escribirAMano(dir_ / c.nombre, "resto");
    // A folder and a link under a dead process's name are nobody's leftovers either.
    const std::string carpeta = oculto("carpeta", equipo, muerto, 0);
    const std::string enlace = oculto("enlace", equipo, muerto, 0);
    fs::create_directory(dir_ / carpeta);
    fs::create_symlink("salida.bmp", dir_ / enlace);

    ASSERT_EQ(escribir(dir_ / "nuevo.bmp", "nuevo"), 0);
    std::vector<std::string> quedan{carpeta, enlace, "nuevo.bmp"};
    for (const auto& c : casos)
        if (!c.va) quedan.push_back(c.nombre);
    std::sort(quedan.begin(), quedan.end());
    EXPECT_EQ(nombres(dir_), quedan);
    // Another folder's leftovers wait for a write into that folder.
    fs::create_directory(dir_ / "sub");
    const std::string suyo = oculto("x.bmp", equipo, muerto, 0);
    escribirAMano(dir_ / "sub" / suyo, "resto");
    ASSERT_EQ(escribir(dir_ / "nuevo.bmp", "otra vez"), 0);
    EXPECT_EQ(nombres(dir_ / "sub"), std::vector<std::string>{suyo});
}

// Writes cut short by a signal.
class EscrituraInterrumpida : public Carpeta {};

// A long write: 64 MB of zero pages, which cost nothing to hold.
struct Grande {
    static constexpr size_t kBytes = size_t{64} << 20;
    void* p = ::mmap(nullptr, kBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ~Grande() { ::munmap(p, kBytes); }
    int escribirEn(const fs::path& ruta) const {
        const Trozo t{static_cast<const unsigned char*>(p), kBytes};
        return tesel::escribirArchivo(ruta.string(), std::span<const Trozo>(&t, 1));
    }
};

// Waits until `hecho` holds, for a few seconds at most.
template <class F>
bool esperar(F hecho) {
    for (int i = 0; i < 50000; ++i) {
        if (hecho()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

bool hayTemporal(const fs::path& carpeta) {
    for (const auto& e : fs::directory_iterator(carpeta))
        if (e.path().filename().string().ends_with(".tmp")) return true;
    return false;
}

// SIGINT and SIGTERM while a named temporary is being written remove it before the process ends;
// a handler the program had still runs after that.
TEST_F(EscrituraInterrumpida, SignalsThatEndTheProcessRemoveTheNamedTemporary) {
    const Grande grande;
    ASSERT_NE(grande.p, MAP_FAILED);
    struct Caso {
        int senal;
        bool manejadorPropio;
    };
    for (const Caso c : {Caso{SIGTERM, false}, Caso{SIGINT, false}, Caso{SIGTERM, true}}) {
        SCOPED_TRACE(testing::Message() << c.senal << (c.manejadorPropio ? " own handler" : ""));
        escribirAMano(dir_ / "salida.bmp", "viejo");
        const pid_t pid = tesel::test::lanzarHijo([&] {
            tesel::forzarTemporalConNombre(true);
            if (c.manejadorPropio) ::signal(c.senal, [](int) { ::_exit(42); });
            grande.escribirEn(dir_ / "salida.bmp");
            return 0;
        });
        ASSERT_TRUE(esperar([&] { return hayTemporal(dir_); }));
        ::kill(pid, c.senal);
        const FinHijo fin = tesel::test::esperarHijo(pid);
        if (fin.salio && fin.estado == 0) {
            ADD_FAILURE() << "the write ended before the signal came";
            continue;
        }
        if (c.manejadorPropio) {
            EXPECT_TRUE(fin.salio);
            EXPECT_EQ(fin.estado, 42);
        } else {
            EXPECT_EQ(fin.senal, c.senal);
        }
        EXPECT_EQ(leer(dir_ / "salida.bmp"), "viejo");
        EXPECT_EQ(nombres(dir_), std::vector<std::string>{"salida.bmp"});
    }

    // Once the write is over, the handlers are the program's again.
    tesel::forzarTemporalConNombre(true);
    ASSERT_EQ(escribir(dir_ / "salida.bmp", "nuevo"), 0);
    struct sigaction actual {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &actual), 0);
    EXPECT_EQ(actual.sa_handler, SIG_DFL);
    tesel::forzarTemporalConNombre(false);
}

// kill -9 while an unnamed file is being written: it vanishes with the process.
TEST_F(EscrituraInterrumpida, AKilledWriteLeavesNothing) {
    const Grande grande;
    ASSERT_NE(grande.p, MAP_FAILED);
    escribirAMano(dir_ / "salida.bmp", "viejo");
    const pid_t pid = tesel::test::lanzarHijo([&] {
        grande.escribirEn(dir_ / "salida.bmp");
        return 0;
    });
    // The unnamed file shows among the child's descriptors as "#inode (deleted)".
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    auto escribiendo = [&] {
        std::error_code e;
        for (const auto& d : fs::directory_iterator(fds, e)) {
            std::error_code e2;
            const std::string destino = fs::read_symlink(d.path(), e2).string();
            if (destino.rfind(dir_.string() + "/#", 0) == 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(esperar(escribiendo));
    ::kill(pid, SIGKILL);
    const FinHijo fin = tesel::test::esperarHijo(pid);
    if (fin.salio) GTEST_SKIP() << "the write ended before the kill came";
    EXPECT_EQ(fin.senal, SIGKILL);
    EXPECT_EQ(leer(dir_ / "salida.bmp"), "viejo");
    EXPECT_EQ(nombres(dir_), std::vector<std::string>{"salida.bmp"});
}

// A failed write gives the system's own reason for its error number, as strerror says it in the
// user's language; only a destination that is no regular file, which is no system error, is
// told in the program's words.
TEST(TextoErrorEscritura, IsTheSystemsReason) {
    for (const int error : {ENOSPC, EACCES, EFBIG, ENOENT, EISDIR, EXDEV, EROFS}) {
        SCOPED_TRACE(error);
        EXPECT_EQ(tesel::aUtf8(tesel::textoErrorEscritura(error)), std::strerror(error));
        EXPECT_EQ(tesel::textoErrorEscritura(error), tesel::textoDelSistema(error));
    }
    EXPECT_EQ(tesel::textoErrorEscritura(tesel::kDestinoNoRegular),
              L"no es un archivo normal (es una tubería, un dispositivo o un socket)");
    // An error number the system has no text for still gets one.
    EXPECT_FALSE(tesel::textoDelSistema(99999).empty());
}

}  // namespace
