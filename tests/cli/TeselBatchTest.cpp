// The built tesel-batch program, run on simulated platforms: the bytes it writes and its exit
// status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Opciones.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"

extern char** environ;

// The expected reports are written below as UTF-8 text.
static_assert(sizeof("ó") == 3 && static_cast<unsigned char>("ó"[0]) == 0xC3);

namespace {

namespace fs = std::filesystem;

struct Ejecucion {
    int estado = -1;  // exit status, -1 when the program did not exit normally
    std::string salida;
    std::string errores;
};

std::string leer(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TeselBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string plantilla = (fs::path(::testing::TempDir()) / "tesel-batch-XXXXXX").string();
        ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
        dir_ = plantilla;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program with `args`. `plataforma`: the text of a platform description, or none
    // for the machine's own CPU device. `entorno`: more NAME=VALUE settings.
    Ejecucion ejecutar(const std::vector<std::string>& args,
                       const std::optional<std::string>& plataforma,
                       const std::vector<std::string>& entorno = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            if (v.rfind("TESEL_GPU_PLATFORM=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
                v.rfind("LANG=", 0) == 0)
                continue;
            env.emplace_back(v);
        }
        if (plataforma) {
            const fs::path descripcion = dir_ / "plataforma.txt";
            std::ofstream(descripcion, std::ios::binary) << *plataforma;
            env.push_back("TESEL_GPU_PLATFORM=" + descripcion.string());
        }
        env.insert(env.end(), entorno.begin(), entorno.end());

        std::vector<std::string> argv = {TESEL_BATCH_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvp, envp;
        for (std::string& a : argv) argvp.push_back(a.data());
        argvp.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_addopen(&acciones, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&acciones, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        const int fallo =
            posix_spawn(&pid, argvp[0], &acciones, nullptr, argvp.data(), envp.data());
        posix_spawn_file_actions_destroy(&acciones);
        Ejecucion r;
        if (fallo != 0) {
            ADD_FAILURE() << "cannot start " << argvp[0] << ": " << std::strerror(fallo);
            return r;
        }
        int estado = 0;
        if (waitpid(pid, &estado, 0) != pid) ADD_FAILURE() << "waitpid";
        if (WIFEXITED(estado)) r.estado = WEXITSTATUS(estado);
        r.salida = leer(out);
        r.errores = leer(err);
        return r;
    }

    fs::path dir_;
};

const std::string kHead =
    "Diagnóstico de CUDA\r\n"
    "=======================================================\r\n\r\n";
const std::string kDriverPass = "Detección del driver de NVIDIA: \t\t\tPASS\r\n\r\n";
const std::string kVersionPass = "Versión del runtime CUDA en el driver NVIDIA: \t\tPASS\r\n\r\n";
const std::string kNoDriver =
    kHead +
    "Detección del driver de NVIDIA: \t\t\tFAIL:\n"
    "***¡Advertencia! El driver NVIDIA no está instalado o bien es demasiado antiguo, ignorando "
    "las GPUs del sistema.\r\n\r\n";

std::string devicePasses(int i) {
    const std::string n = std::to_string(i);
    return "Ausencia de emulación por CPU -- Dispositivo [" + n + "]:\t\tPASS\r\n\r\n" +
           "Capacidad computacional -- Dispositivo [" + n + "]:\t\tPASS\r\n\r\n" +
           "Timeout -- Dispositivo [" + n + "]:\t\t\t\tPASS\r\n\r\n" +
           "Ausencia de prohibición para cómputo -- Dispositivo [" + n + "]:\tPASS\r\n\r\n";
}

TEST_F(TeselBatch, ReportBytesAndStatus) {
    struct Caso {
        const char* what;
        std::string plataforma;
        std::string informe;
        int estado;
    };
    const Caso casos[] = {
        {"one suitable device", "driver 4000\ndevice name=\"Ñandú\" major=2 minor=0\n",
         "Diagnóstico de CUDA\r\n"
         "=======================================================\r\n\r\n"
         "Detección del driver de NVIDIA: \t\t\tPASS\r\n\r\n"
         "Versión del runtime CUDA en el driver NVIDIA: \t\tPASS\r\n\r\n"
         "Ausencia de emulación por CPU -- Dispositivo [0]:\t\tPASS\r\n\r\n"
         "Capacidad computacional -- Dispositivo [0]:\t\tPASS\r\n\r\n"
         "Timeout -- Dispositivo [0]:\t\t\t\tPASS\r\n\r\n"
         "Ausencia de prohibición para cómputo -- Dispositivo [0]:\tPASS\r\n\r\n",
         0},
        {"no driver", "driver 0\ndevice\n", kNoDriver, 3},
        {"driver 3.2", "driver 3020\ndevice\n",
         kHead + kDriverPass +
             "Versión del runtime CUDA en el driver NVIDIA: \t\tFAIL:\n"
             "***¡Advertencia! El driver de NVIDIA instalado en este sistema soporta como "
             "mucho\r\n"
             "la versión  3.2 del CUDA Runtime (CUDART)\r\n"
             "Este sistema fue compilado sobre CUDA Runtime versión 4.0\r\n"
             "Ignorando las GPUs del sistema. Instale el driver NVIDIA 270.x o superior.\r\n\r\n",
         3},
        {"compute prohibited", "device mode=2\n",
         kHead + kDriverPass + kVersionPass +
             "Ausencia de emulación por CPU -- Dispositivo [0]:\t\tPASS\r\n\r\n"
             "Capacidad computacional -- Dispositivo [0]:\t\tPASS\r\n\r\n"
             "Timeout -- Dispositivo [0]:\t\t\t\tPASS\r\n\r\n"
             "Ausencia de prohibición para cómputo -- Dispositivo [0]:\tFAILAdvertencia: la GPU "
             "con identifidor 0 no está disponible porque se ha prohibido su funcionalidad de "
             "cómputo.\r\n\r\n"
             "\n***¡Advertencia! No se ha encontrado ninguna GPU NVIDIA que cumpla los "
             "requisitos.\r\n\r\n",
         3},
        {"failed device count", "device\nfail device-count\n",
         kHead + kDriverPass + kVersionPass +
             "\n***¡Error! Error en la llamada cudaGetDeviceCount().\r\n\r\n",
         3},
        {"failed score query", "device\ndevice\nfail device-score 1\n",
         kHead + kDriverPass + kVersionPass + devicePasses(0) + devicePasses(1) +
             "\n***¡Error! Error en la llamada cudaGetDeviceProperties().\r\n\r\n",
         3},
    };
    // The program's bytes do not follow the locale the user runs it in.
    const std::vector<std::vector<std::string>> entornos = {
        {}, {"LC_ALL=C.UTF-8"}, {"LANG=de_DE.UTF-8", "LC_NUMERIC=de_DE.UTF-8"}};
    for (const Caso& c : casos) {
        for (const auto& entorno : entornos) {
            SCOPED_TRACE(std::string(c.what) + (entorno.empty() ? "" : ", " + entorno[0]));
            const Ejecucion r = ejecutar({"--report"}, c.plataforma, entorno);
            EXPECT_EQ(r.estado, c.estado);
            EXPECT_EQ(r.salida, c.informe);
            EXPECT_EQ(r.errores, "");
        }
    }
}

TEST_F(TeselBatch, ABrokenDescriptionReadsAsNoDriver) {
    const Ejecucion r = ejecutar({"--report"}, std::string("device speed=3\n"));
    EXPECT_EQ(r.estado, 3);
    EXPECT_EQ(r.salida, kNoDriver);
    EXPECT_NE(r.errores.find("plataforma.txt:1"), std::string::npos) << r.errores;
}

TEST_F(TeselBatch, DevicesBestFirst) {
    const Ejecucion r =
        ejecutar({"--devices"}, std::string("device name=Alpha multiprocessors=4\n"
                                            "device name=\"Beta ß\" multiprocessors=10\n"
                                            "device name=Gamma multiprocessors=10\n"
                                            "device name=Delta multiprocessors=20 mode=2\n"));
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.salida, "1\tBeta ß\n2\tGamma\n0\tAlpha\n");
    EXPECT_EQ(r.errores, "");

    const Ejecucion ninguno =
        ejecutar({"--devices"}, std::string("device major=9999 minor=9999\n"));
    EXPECT_EQ(ninguno.estado, 3);
    EXPECT_EQ(ninguno.salida, "");
    EXPECT_NE(ninguno.errores.find("tesel-batch: "), std::string::npos);
    EXPECT_EQ(std::count(ninguno.errores.begin(), ninguno.errores.end(), '\n'), 1);

    // Without a description: the machine's CPU device.
    const Ejecucion cpu = ejecutar({"--devices"}, std::nullopt);
    EXPECT_EQ(cpu.estado, 0);
    EXPECT_EQ(cpu.salida.rfind("0\tCPU", 0), 0u) << cpu.salida;
    EXPECT_EQ(std::count(cpu.salida.begin(), cpu.salida.end(), '\n'), 1);
    const Ejecucion informe = ejecutar({"--report"}, std::nullopt);
    EXPECT_EQ(informe.estado, 0);
    EXPECT_EQ(informe.salida, kHead + kDriverPass + kVersionPass + devicePasses(0));
}

TEST_F(TeselBatch, HelpVersionAndBadArguments) {
    const Ejecucion ayuda = ejecutar({"--help"}, std::nullopt);
    EXPECT_EQ(ayuda.estado, 0);
    EXPECT_EQ(ayuda.salida, tesel::cli::textoUso());
    EXPECT_EQ(ayuda.errores, "");

    const Ejecucion version = ejecutar({"--version"}, std::nullopt);
    EXPECT_EQ(version.estado, 0);
    EXPECT_EQ(version.salida, "tesel-batch " TESEL_VERSION "\n");
    EXPECT_EQ(version.errores, "");

    const std::vector<std::vector<std::string>> malos = {
        {}, {"--bogus"}, {"--grow-threshold", "x", "a.bmp", "b.bmp"}, {"--report", "extra"}};
    for (const auto& args : malos) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        const Ejecucion r = ejecutar(args, std::nullopt);
        EXPECT_EQ(r.estado, 2);
        EXPECT_EQ(r.salida, "");
        EXPECT_EQ(r.errores.rfind("tesel-batch: ", 0), 0u) << r.errores;
        EXPECT_NE(r.errores.find(tesel::cli::textoUso()), std::string::npos);
    }
}

// --- segmentation ---------------------------------------------------------------------------

const fs::path kFoto = fs::path(TESEL_SOURCE_DIR) / "data" / "coffee_600x400.bmp";

// A file name as the record takes it, whatever the test's locale (the names here are UTF-8).
std::wstring ancho(const fs::path& p) {
    std::wstring w;
    EXPECT_TRUE(tesel::desdeUtf8(p.string(), w));
    return w;
}

// What the window program's OK would leave in the file: load, segment, save, in this process.
std::string esperado(const fs::path& entrada, const fs::path& salida,
                     const ParametrosSegmentacion& p) {
    ImagenBMP imagen;
    EXPECT_TRUE(imagen.loadBMP(ancho(entrada)));
    EXPECT_TRUE(segmentarImagen(imagen, p).ok());
    EXPECT_EQ(imagen.saveBMP(ancho(salida)), 1);
    return leer(salida);
}

TEST_F(TeselBatch, SegmentsAFileAsTheWindowProgramDoes) {
    const fs::path entrada = dir_ / "café.bmp";
    fs::copy_file(kFoto, entrada);
    const std::string porDefecto = esperado(entrada, dir_ / "esperado.bmp", {});
    const Ejecucion r = ejecutar({entrada.string(), (dir_ / "salida.bmp").string()}, std::nullopt);
    EXPECT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(r.salida, "");
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(leer(dir_ / "salida.bmp"), porDefecto);
    EXPECT_NE(porDefecto, leer(entrada));

    // The four values reach the run, a negative one included, whatever the locale.
    const std::string otros = esperado(entrada, dir_ / "esperado2.bmp", {7, 3, -1.0f, 0.35f});
    const Ejecucion o =
        ejecutar({"--grow-iterations", "7", "--join-iterations=3", "--grow-threshold", "-1",
                  "--join-threshold", "0.35", entrada.string(), (dir_ / "salida2.bmp").string()},
                 std::nullopt, {"LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(o.estado, 0) << o.errores;
    EXPECT_EQ(leer(dir_ / "salida2.bmp"), otros);
    EXPECT_NE(otros, porDefecto);

    // The output may be the input: it is replaced whole.
    const Ejecucion mismo = ejecutar({entrada.string(), entrada.string()}, std::nullopt);
    EXPECT_EQ(mismo.estado, 0) << mismo.errores;
    EXPECT_EQ(leer(entrada), porDefecto);
}

TEST_F(TeselBatch, AFailedInputDoesNotStopTheOthers) {
    const fs::path buena = dir_ / "buena.bmp", rota = dir_ / "rota.bmp";
    fs::copy_file(kFoto, buena);
    std::ofstream(rota, std::ios::binary) << "esto no es un BMP";
    fs::create_directory(dir_ / "out");
    const std::string porDefecto = esperado(buena, dir_ / "esperado.bmp", {});
    const Ejecucion r = ejecutar({"-o", (dir_ / "out").string(), rota.string(), buena.string(),
                                  (dir_ / "no-existe.bmp").string()},
                                 std::nullopt);
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(leer(dir_ / "out" / "buena.bmp"), porDefecto);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "rota.bmp"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "no-existe.bmp"));
    // One line for each failure, naming the file.
    EXPECT_EQ(std::count(r.errores.begin(), r.errores.end(), '\n'), 2) << r.errores;
    EXPECT_NE(r.errores.find("rota.bmp: "), std::string::npos) << r.errores;
    EXPECT_NE(r.errores.find("no-existe.bmp: "), std::string::npos) << r.errores;
    // Nothing but the results lands in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
}

TEST_F(TeselBatch, SegmentationFailuresAndTheirStatus) {
    const fs::path entrada = dir_ / "foto.bmp", salida = dir_ / "salida.bmp";
    fs::copy_file(kFoto, entrada);
    struct Caso {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> plataforma;
        int estado;
        const char* dice;
    };
    const Caso casos[] = {
        {"no usable device", {entrada.string(), salida.string()}, "driver 0\n", 3, "ningún"},
        {"a device that does not qualify",
         {"--device", "1", entrada.string(), salida.string()},
         "device\ndevice mode=2\n",
         2,
         "--devices"},
        {"no such device",
         {"--device", "7", entrada.string(), salida.string()},
         std::nullopt,
         2,
         "--devices"},
        // 551 tiles need 1102 bytes of shared memory to be merged: more than this device has.
        {"an image too large for the device",
         {entrada.string(), salida.string()},
         "device sharedmem=1024\n",
         1,
         "memoria compartida"},
        {"an output that cannot be written",
         {entrada.string(), (dir_ / "no" / "hay" / "salida.bmp").string()},
         std::nullopt,
         1,
         "salida.bmp: "},
        {"two inputs of one name into one folder",
         {"-o", dir_.string(), entrada.string(), entrada.string()},
         std::nullopt,
         2,
         "foto.bmp"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.what);
        const Ejecucion r = ejecutar(c.args, c.plataforma);
        EXPECT_EQ(r.estado, c.estado);
        EXPECT_NE(r.errores.find(c.dice), std::string::npos) << r.errores;
        EXPECT_EQ(r.errores.find("Cuda error"), std::string::npos) << r.errores;
        EXPECT_FALSE(fs::exists(salida));
    }
    // A chosen device that qualifies is used.
    const Ejecucion r = ejecutar({"--device", "1", entrada.string(), salida.string()},
                                 std::string("device\ndevice\n"));
    EXPECT_EQ(r.estado, 0) << r.errores;
    EXPECT_TRUE(fs::exists(salida));
}

}  // namespace
