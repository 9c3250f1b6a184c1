// The built tesel-batch program, run on simulated platforms: the bytes it writes and its exit
// status.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Opciones.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"
#include "engine/LimitesSegmentacion.h"
#include "platform/gpu/Platform.h"
#include "tests/cli/Ejecucion.h"
#include "tests/document/BmpBuilder.h"
#include "tests/support/Proceso.h"

// The expected reports are written below as UTF-8 text.
static_assert(sizeof("ó") == 3 && static_cast<unsigned char>("ó"[0]) == 0xC3);

namespace {

namespace fs = std::filesystem;
using tesel::test::Condiciones;
using tesel::test::Ejecucion;
using tesel::test::leer;

class TeselBatch : public tesel::test::ConCarpeta {};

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
    // On this machine with no NVIDIA driver the report ends saying that the device listed is the
    // computer's processor.
    const Ejecucion informe =
        ejecutar({"--report"}, std::nullopt, {"TESEL_CUDA_DRIVER_LIBRARY=none"});
    EXPECT_EQ(informe.estado, 0);
    EXPECT_EQ(informe.salida, kHead + kDriverPass + kVersionPass + devicePasses(0) +
                                  "***Aviso: el dispositivo [0] es el procesador de este equipo; "
                                  "no hay ninguna GPU NVIDIA disponible.\r\n\r\n");
}

// A driver library that was named, or found under its usual name, and could not be used: the
// report says so in one line of its own after the device lines, in the report's line ends. A
// library under the usual name that is simply not there changes nothing.
TEST_F(TeselBatch, TheReportTellsWhyTheDriverLibraryWasNotUsed) {
    if (tesel::gpu::minimumComputeCapability().major == 0)
        GTEST_SKIP() << "built without GPU device code: no driver library is ever opened";
    const std::string sinGpu = kHead + kDriverPass + kVersionPass + devicePasses(0) +
                               "***Aviso: el dispositivo [0] es el procesador de este equipo; "
                               "no hay ninguna GPU NVIDIA disponible.\r\n\r\n";
    const fs::path basura = dir_ / "basura.so", carpeta = dir_ / "carpeta";
    tesel::test::escribirArchivo(basura, "no soy una biblioteca");
    fs::create_directory(carpeta);
    fs::create_directory(dir_ / "usual");
    tesel::test::escribirArchivo(dir_ / "usual" / "libcuda.so.1", "tampoco");
    auto aviso = [](const std::string& ruta, const std::string& motivo) {
        return "***Aviso: no se ha podido usar la biblioteca del driver (" + ruta + "): " + motivo +
               ".\r\n\r\n";
    };
    const struct {
        std::vector<std::string> entorno;
        std::string aviso;  // empty: the report is the one of a machine without the library
    } casos[] = {
        {{"TESEL_CUDA_DRIVER_LIBRARY=none"}, ""},
        {{"TESEL_CUDA_DRIVER_LIBRARY=" + (dir_ / "no-hay.so").string()},
         aviso((dir_ / "no-hay.so").string(), "no existe")},
        {{"TESEL_CUDA_DRIVER_LIBRARY=libtesel-no-hay.so.1"},
         aviso("libtesel-no-hay.so.1", "no se encuentra")},
        {{"TESEL_CUDA_DRIVER_LIBRARY=" + basura.string()},
         aviso(basura.string(), "no es una biblioteca que se pueda cargar (file too short)")},
        {{"TESEL_CUDA_DRIVER_LIBRARY=" + carpeta.string()},
         aviso(carpeta.string(), "es una carpeta, no una biblioteca")},
        {{"TESEL_CUDA_DRIVER_LIBRARY=libm.so.6"},
         aviso("libm.so.6",
               "no es la biblioteca del driver de CUDA (le faltan cuInit, "
               "cuDriverGetVersion y 24 funciones más)")},
        // A name's bytes that are no UTF-8 are shown, not copied.
        {{"TESEL_CUDA_DRIVER_LIBRARY=" + dir_.string() + "/mal\xff.so"},
         aviso(dir_.string() + "/mal\\xFF.so", "no existe")},
        // Found under the usual name where the linker looks, and no library.
        {{"LD_LIBRARY_PATH=" + (dir_ / "usual").string()},
         aviso("libcuda.so.1", "no es una biblioteca que se pueda cargar (" +
                                   (dir_ / "usual" / "libcuda.so.1").string() +
                                   ": file too short)")},
    };
    Condiciones c;
    c.quitar = {"TESEL_CUDA_DRIVER_LIBRARY", "LD_LIBRARY_PATH"};
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.entorno[0]);
        const Ejecucion r = ejecutar({"--report"}, std::nullopt, caso.entorno, c);
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(r.salida, sinGpu + caso.aviso);
        EXPECT_EQ(r.errores, "");
    }
    // The usual name, on a machine that has no such library: nothing to say.
    if (void* real = ::dlopen("libcuda.so.1", RTLD_LAZY)) {
        ::dlclose(real);
    } else {
        const Ejecucion r = ejecutar({"--report"}, std::nullopt, {}, c);
        EXPECT_EQ(r.salida, sinGpu);
    }
}

// Both programs follow one convention: -h/--help and -v/--version on the standard output with
// status 0 and one version string, and a command line that is refused says why in one line that
// starts with the program's name, then where the help is, with status 2. Neither needs a display
// for any of it.
TEST_F(TeselBatch, BothProgramsFollowOneConvention) {
    struct Programa {
        std::string ruta, nombre;
        std::vector<std::vector<std::string>> malos;
    };
    std::vector<Programa> programas = {
        {TESEL_BATCH_PROGRAM,
         "tesel-batch",
         {{},
          {"--bogus"},
          {"--grow-threshold", "x", "a.bmp", "b.bmp"},
          {"--report", "extra"},
          {"a.bmp", "b.gif"},
          {"--method", "bogus", "a.bmp", "b.bmp"},
          {"--labels", "m.jpg", "a.bmp", "b.bmp"},
          {"--help=x"},
          {"a.bmp", "b.bmp", "--device"}}},
    };
#ifdef TESEL_APP_PROGRAM
    programas.push_back({TESEL_APP_PROGRAM,
                         "tesel",
                         {{"--bogus"},
                          {"-x"},
                          {"--screenshot"},
                          {"--segment-on-start=1"},
                          {"a.bmp", "b.bmp"},
                          {"--version=2"}}});
#endif
    for (const Programa& p : programas) {
        SCOPED_TRACE(p.nombre);
        Condiciones c;
        c.programa = p.ruta;
        c.quitar = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        for (const char* ayuda : {"-h", "--help"}) {
            const Ejecucion r = ejecutar({ayuda}, std::nullopt, {}, c);
            EXPECT_EQ(r.estado, 0) << r.errores;
            EXPECT_EQ(r.salida.rfind("Uso: " + p.nombre + " ", 0), 0u) << r.salida;
            EXPECT_EQ(r.errores, "");
            if (p.nombre == "tesel-batch") {
                EXPECT_EQ(r.salida, tesel::cli::textoUso());
            }
        }
        for (const char* version : {"-v", "--version"}) {
            const Ejecucion r = ejecutar({version}, std::nullopt, {}, c);
            EXPECT_EQ(r.estado, 0) << r.errores;
            EXPECT_EQ(r.salida, p.nombre + " " TESEL_VERSION "\n");
            EXPECT_EQ(r.errores, "");
        }
        const std::string pista = "Pruebe «" + p.nombre + " --help» para más información.\n";
        for (const auto& args : p.malos) {
            SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
            const Ejecucion r = ejecutar(args, std::nullopt, {}, c);
            EXPECT_EQ(r.estado, 2);
            EXPECT_EQ(r.salida, "");
            EXPECT_EQ(r.errores.rfind(p.nombre + ": ", 0), 0u) << r.errores;
            ASSERT_GE(r.errores.size(), pista.size());
            EXPECT_EQ(r.errores.substr(r.errores.size() - pista.size()), pista) << r.errores;
            EXPECT_EQ(std::count(r.errores.begin(), r.errores.end(), '\n'), 2) << r.errores;
        }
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

// A TESEL_CPU_THREADS that is no positive integer is refused by both programs before anything
// that needs the device (and the window program before any window: no display is given), in one
// line naming the variable, with status 2. The help and the version need no device.
TEST_F(TeselBatch, AThreadSettingThatGivesNoThreadsIsRefused) {
    const fs::path entrada = dir_ / "foto.bmp";
    fs::copy_file(kFoto, entrada);
    struct Programa {
        std::string ruta, nombre;
        std::vector<std::vector<std::string>> ordenes;
    };
    std::vector<Programa> programas = {
        {TESEL_BATCH_PROGRAM,
         "tesel-batch",
         {{entrada.string(), (dir_ / "s.bmp").string()},
          {"-o", (dir_ / "out").string(), entrada.string()},
          {"--report"},
          {"--devices"}}},
    };
#ifdef TESEL_APP_PROGRAM
    programas.push_back({TESEL_APP_PROGRAM, "tesel", {{}, {entrada.string()}}});
#endif
    const struct {
        std::string valor, dice;
    } valores[] = {
        {"abc", "ha de ser un entero positivo"},          {"0", "ha de ser un entero positivo"},
        {"-3", "ha de ser un entero positivo"},           {"2x", "ha de ser un entero positivo"},
        {" 2", "ha de ser un entero positivo"},           {"", "ha de ser un entero positivo"},
        {"-99999999999", "ha de ser un entero positivo"}, {"99999999999", "es demasiado grande"},
        {"2\n\xff", "ha de ser un entero positivo"},
    };
    for (const Programa& p : programas) {
        SCOPED_TRACE(p.nombre);
        Condiciones c;
        c.programa = p.ruta;
        c.quitar = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TESEL_CPU_THREADS"};
        for (const auto& v : valores) {
            SCOPED_TRACE("TESEL_CPU_THREADS=" + v.valor);
            std::string mostrado = v.valor;
            if (v.valor == "2\n\xff") mostrado = "2\\x0A\\xFF";
            for (const auto& args : p.ordenes) {
                const Ejecucion r =
                    ejecutar(args, std::nullopt, {"TESEL_CPU_THREADS=" + v.valor}, c);
                EXPECT_EQ(r.estado, 2);
                EXPECT_EQ(r.salida, "");
                EXPECT_EQ(r.errores, p.nombre + ": TESEL_CPU_THREADS=\"" + mostrado +
                                         "\" no es un número de hilos válido: " + v.dice + "\n");
            }
            const Ejecucion ayuda =
                ejecutar({"--help"}, std::nullopt, {"TESEL_CPU_THREADS=" + v.valor}, c);
            EXPECT_EQ(ayuda.estado, 0) << ayuda.errores;
        }
    }
    EXPECT_EQ(nombres(dir_), (std::vector<std::string>{"foto.bmp", "stderr", "stdout"}));
}

#ifdef TESEL_APP_PROGRAM
// The window program's --screenshot run, which nobody watches: a picture that cannot be saved,
// or a photograph that cannot be opened, is one line with the reason and status 1.
TEST_F(TeselBatch, AScreenshotThatFailsSaysWhyAndEndsWithStatusOne) {
    Condiciones c;
    c.programa = TESEL_APP_PROGRAM;
    c.quitar = {"DISPLAY", "WAYLAND_DISPLAY"};
    const std::vector<std::string> entorno = {"QT_QPA_PLATFORM=offscreen",
                                              "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                                              "XDG_RUNTIME_DIR=" + dir_.string()};
    const fs::path rota = dir_ / "rota.bmp";
    tesel::test::escribirArchivo(rota, "no soy una foto");
    const struct {
        std::string captura, foto;
        int estado;
        std::string linea;  // the line it writes; empty: none of its own
    } casos[] = {
        {(dir_ / "captura.png").string(), kFoto.string(), 0, ""},
        {(dir_ / "no" / "captura.png").string(), kFoto.string(), 1,
         "tesel: " + (dir_ / "no" / "captura.png").string() +
             ": no se ha podido guardar la captura: " + std::strerror(ENOENT) + "\n"},
        {(dir_ / "otra.png").string(), rota.string(), 1, "tesel: " + rota.string() + ": "},
        {(dir_ / "otra.png").string(), (dir_ / "no-hay.bmp").string(), 1,
         "tesel: " + (dir_ / "no-hay.bmp").string() + ": "},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.captura + " " + caso.foto);
        const Ejecucion r =
            ejecutar({"--screenshot", caso.captura, caso.foto}, std::nullopt, entorno, c);
        EXPECT_EQ(r.estado, caso.estado) << r.errores;
        if (caso.linea.empty()) {
            EXPECT_EQ(r.errores.find("tesel: "), std::string::npos) << r.errores;
            EXPECT_EQ(leer(caso.captura).substr(0, 4), "\x89PNG");
        } else {
            const size_t en = r.errores.find(caso.linea);
            ASSERT_NE(en, std::string::npos) << r.errores;
            // One line, with a reason after the name.
            const size_t fin = r.errores.find('\n', en);
            ASSERT_NE(fin, std::string::npos);
            if (!caso.linea.ends_with('\n')) {
                EXPECT_GT(fin, en + caso.linea.size() + 1);
            }
            EXPECT_FALSE(fs::exists(caso.captura));
        }
    }
}
#endif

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
        // The six planes of 600 x 400 fit into this device's memory, the planes and labels do not.
        {"an image too large for the device",
         {entrada.string(), salida.string()},
         "device memory=3000000\n",
         1,
         "demasiado grande para este dispositivo"},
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

// --- what is refused before any work, and what a failure leaves ---------------------------------

// A 24-bit file of w × h pixels whose rows are a hole in the file: it costs no disk.
void bmpDisperso(const fs::path& p, int32_t w, int32_t h) {
    tesel::test::BmpSpec s;
    s.biWidth = w;
    s.biHeight = h;
    s.pixelBytes = 0;
    auto bytes = tesel::test::buildBmp(s);
    const uint64_t longitud = 54 + uint64_t(tesel::test::strideOf(w)) * uint64_t(h);
    const auto l32 = uint32_t(longitud);
    std::memcpy(bytes.data() + 2, &l32, 4);
    std::ofstream(p, std::ios::binary) << std::string(bytes.begin(), bytes.end());
    fs::resize_file(p, longitud);
}

// Outputs no write can get past are refused before the input is even opened, and each refusal
// names the file it is about, on one line whatever bytes its name holds.
TEST_F(TeselBatch, OutputsThatCannotBeWrittenAreRefusedBeforeAnyWork) {
    const fs::path entrada = dir_ / "foto.bmp";
    fs::copy_file(kFoto, entrada);
    const fs::path tuberia = dir_ / "tuberia.bmp", carpeta = dir_ / "carpeta";
    ASSERT_EQ(::mkfifo(tuberia.c_str(), 0666), 0);
    fs::create_directory(carpeta);
    const std::string noEsArchivo =
        "no se puede escribir el resultado: no es un archivo normal (es una tubería, un "
        "dispositivo o un socket)";
    const struct {
        std::string entrada, salida, culpable, dice;
    } casos[] = {
        {entrada.string(), tuberia.string(), tuberia.string(), noEsArchivo},
        {entrada.string(), "/dev/null", "/dev/null", noEsArchivo},
        {entrada.string(), carpeta.string(), carpeta.string(),
         "no se puede escribir el resultado: " + std::string(std::strerror(EISDIR))},
        {entrada.string(), (dir_ / "no" / "hay.bmp").string(), (dir_ / "no" / "hay.bmp").string(),
         "no se puede escribir el resultado: " + std::string(std::strerror(ENOENT))},
        // A folder's name in a folder that is missing: missing, not "a folder".
        {entrada.string(), (dir_ / "no").string() + "/", (dir_ / "no").string() + "/",
         "no se puede escribir el resultado: " + std::string(std::strerror(ENOENT))},
        {entrada.string(), (dir_ / "no" / "mal\xff.bmp").string(),
         (dir_ / "no").string() + "/mal\\xff.bmp",
         "no se puede escribir el resultado: " + std::string(std::strerror(ENOENT))},
        // One line for each failure, whatever the name holds.
        {entrada.string(), (dir_ / "dos\nlíneas" / "x.bmp").string(),
         dir_.string() + "/dos\\nlíneas/x.bmp",
         "no se puede escribir el resultado: " + std::string(std::strerror(ENOENT))},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.salida);
        const Ejecucion r = ejecutar({c.entrada, c.salida}, std::nullopt);
        EXPECT_EQ(r.estado, 1);
        EXPECT_EQ(r.errores, "tesel-batch: " + c.culpable + ": " + c.dice + "\n");
    }
    // The label map and the region table are told by their own names.
    ASSERT_EQ(::mkfifo((dir_ / "tuberia.png").c_str(), 0666), 0);
    const struct {
        std::string opcion, archivo, dice;
    } analisis[] = {
        {"--labels", (dir_ / "no" / "l.png").string(),
         "no se puede escribir el mapa de etiquetas: " + std::string(std::strerror(ENOENT))},
        {"--labels", (dir_ / "tuberia.png").string(),
         "no se puede escribir el mapa de etiquetas: no es un archivo normal (es una tubería, un "
         "dispositivo o un socket)"},
        {"--regions", carpeta.string(),
         "no se puede escribir la tabla de regiones: " + std::string(std::strerror(EISDIR))},
        {"--regions", (dir_ / "no").string() + "/",
         "no se puede escribir la tabla de regiones: " + std::string(std::strerror(ENOENT))},
    };
    for (const auto& a : analisis) {
        SCOPED_TRACE(a.opcion + " " + a.archivo);
        const Ejecucion r = ejecutar(
            {a.opcion, a.archivo, entrada.string(), (dir_ / "salida.bmp").string()}, std::nullopt);
        EXPECT_EQ(r.estado, 1);
        EXPECT_EQ(r.errores, "tesel-batch: " + a.archivo + ": " + a.dice + "\n");
    }
    EXPECT_EQ(nombres(dir_), (std::vector<std::string>{"carpeta", "foto.bmp", "stderr", "stdout",
                                                       "tuberia.bmp", "tuberia.png"}));
}

// The folder of -o is made when it is missing, parents and all, as mkdir -p makes it; one that
// cannot be had stops the batch before any input is opened, naming the folder at fault.
TEST_F(TeselBatch, TheOutputFolderIsMadeWhenMissing) {
    const fs::path entrada = dir_ / "foto.bmp";
    fs::copy_file(kFoto, entrada);
    fs::permissions(entrada, fs::perms(0644));
    std::ofstream(dir_ / "archivo") << "no soy una carpeta";
    fs::create_directory(dir_ / "cerrada");
    fs::permissions(dir_ / "cerrada", fs::perms(0555));
    const mode_t mascara = ::umask(0);
    ::umask(mascara);
    const auto hechas = static_cast<fs::perms>(0777 & ~mascara);
    const std::string escribir = "no se puede escribir en la carpeta: ";
    const std::string crear = "no se puede crear la carpeta: ";
    const struct {
        const char* que;
        std::string carpeta;
        std::vector<fs::path> nuevas;  // the folders the run makes, the result in the last
        bool sinPrivilegios;
        std::string errores;  // empty: the batch is done
    } casos[] = {
        {"a missing folder", (dir_ / "nueva").string(), {dir_ / "nueva"}, false, ""},
        {"missing parents, doubled and trailing slashes",
         (dir_ / "a" / "b").string() + "//c/",
         {dir_ / "a", dir_ / "a" / "b", dir_ / "a" / "b" / "c"},
         false,
         ""},
        {"a folder there already", (dir_ / "a" / "b").string(), {}, false, ""},
        {"a file in the way",
         (dir_ / "archivo").string(),
         {},
         false,
         (dir_ / "archivo").string() + ": " + escribir + std::strerror(ENOTDIR)},
        {"a file in the way of a parent",
         (dir_ / "archivo" / "sub").string(),
         {},
         false,
         (dir_ / "archivo").string() + ": " + escribir + std::strerror(ENOTDIR)},
        {"an unwritable parent",
         (dir_ / "cerrada" / "nueva" / "sub").string(),
         {},
         true,
         (dir_ / "cerrada" / "nueva").string() + ": " + crear + std::strerror(EACCES)},
    };
    const std::string porDefecto = esperado(entrada, dir_ / "esperado.bmp", {});
    fs::remove(dir_ / "esperado.bmp");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        Condiciones condiciones;
        condiciones.sinPrivilegios = c.sinPrivilegios;
        const Ejecucion r =
            ejecutar({"-o", c.carpeta, entrada.string()}, std::nullopt, {}, condiciones);
        if (r.estado == 126) GTEST_SKIP() << "no unprivileged user to run the program as";
        if (c.errores.empty()) {
            EXPECT_EQ(r.estado, 0) << r.errores;
            EXPECT_EQ(r.errores, "");
            for (const fs::path& n : c.nuevas) {
                SCOPED_TRACE(n.string());
                ASSERT_TRUE(fs::is_directory(n));
                EXPECT_EQ(fs::status(n).permissions(), hechas);
            }
            EXPECT_EQ(leer(fs::path(c.carpeta) / "foto.bmp"), porDefecto);
        } else {
            EXPECT_EQ(r.estado, 1);
            EXPECT_EQ(r.errores, "tesel-batch: " + c.errores + "\n");
        }
    }
    // Nothing but the folders asked for: the refusals made none.
    EXPECT_EQ(nombres(dir_), (std::vector<std::string>{"a", "archivo", "cerrada", "foto.bmp",
                                                       "nueva", "stderr", "stdout"}));
    EXPECT_TRUE(fs::is_empty(dir_ / "cerrada"));
}

// The old output stays whole when the new one cannot be written: a folder that takes no new file
// (as an ordinary user), and a full disk (a file-size limit).
TEST_F(TeselBatch, AnOutputThatCannotBeReplacedIsLeftAsItWas) {
    const fs::path entrada = dir_ / "foto.bmp";
    fs::copy_file(kFoto, entrada);
    fs::permissions(entrada, fs::perms(0644));
    const fs::path d = dir_ / "d";
    fs::create_directory(d);
    const std::string viejo = "el resultado de ayer";
    std::ofstream(d / "out.bmp", std::ios::binary) << viejo;
    fs::permissions(d / "out.bmp", fs::perms(0666));

    fs::permissions(d, fs::perms(0555));
    Condiciones sinPermiso;
    sinPermiso.sinPrivilegios = true;
    const Ejecucion r =
        ejecutar({entrada.string(), (d / "out.bmp").string()}, std::nullopt, {}, sinPermiso);
    if (r.estado == 126) GTEST_SKIP() << "no unprivileged user to run the program as";
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, "tesel-batch: " + (d / "out.bmp").string() +
                             ": no se pudo escribir el resultado: " + std::strerror(EACCES) + "\n");
    EXPECT_EQ(leer(d / "out.bmp"), viejo);
    EXPECT_EQ(nombres(d), std::vector<std::string>{"out.bmp"});

    fs::permissions(d, fs::perms(0755));
    Condiciones discoLleno;
    discoLleno.archivo = 100000;  // the result takes 720,054 bytes
    const Ejecucion lleno =
        ejecutar({entrada.string(), (d / "out.bmp").string()}, std::nullopt, {}, discoLleno);
    EXPECT_EQ(lleno.estado, 1);
    EXPECT_EQ(lleno.errores, "tesel-batch: " + (d / "out.bmp").string() +
                                 ": no se pudo escribir el resultado: " + std::strerror(EFBIG) +
                                 "\n");
    EXPECT_EQ(leer(d / "out.bmp"), viejo);
    EXPECT_EQ(nombres(d), std::vector<std::string>{"out.bmp"});
}

// A label map or a region table never lands on an input, whatever name either goes by: such a
// run is refused before any work, naming the file, and the photograph stays as it was.
TEST_F(TeselBatch, ALabelMapOrRegionTableNeverReplacesAnInput) {
    const fs::path foto = dir_ / "foto.bmp", comoPng = dir_ / "foto.png", out = dir_ / "out";
    fs::copy_file(kFoto, foto);
    fs::copy_file(kFoto, comoPng);
    fs::create_hard_link(foto, dir_ / "enlace.png");
    fs::create_symlink(foto, dir_ / "simbolico.csv");
    fs::create_directory(out);
    fs::copy_file(kFoto, out / "foto.labels.png");
    fs::copy_file(kFoto, out / "foto.regions.csv");
    const std::string original = leer(kFoto);
    const std::string mapa = ": el mapa de etiquetas se escribiría sobre una de las entradas\n";
    const std::string tabla = ": la tabla de regiones se escribiría sobre una de las entradas\n";
    const std::string salida = (dir_ / "salida.bmp").string();
    struct Caso {
        std::vector<std::string> args;
        std::string dice;
        Condiciones condiciones = {};
    };
    Condiciones desdeFoto;
    desdeFoto.entradaDesde = comoPng;
    const Caso casos[] = {
        {{"--labels", comoPng.string(), comoPng.string(), salida}, comoPng.string() + mapa},
        {{"--regions", foto.string(), foto.string(), salida}, foto.string() + tabla},
        // Another name of the same file: a hard link, a symbolic one, another spelling.
        {{"--labels", (dir_ / "enlace.png").string(), foto.string(), salida},
         (dir_ / "enlace.png").string() + mapa},
        {{"--regions", (dir_ / "simbolico.csv").string(), foto.string(), salida},
         (dir_ / "simbolico.csv").string() + tabla},
        {{"--labels", (dir_ / "." / "foto.png").string(), comoPng.string(), salida},
         (dir_ / "." / "foto.png").string() + mapa},
        // With -o, the names made beside each result.
        {{"-o", out.string(), "--labels", foto.string(), (out / "foto.labels.png").string()},
         (out / "foto.labels.png").string() + mapa},
        {{"-o", out.string(), "--regions", foto.string(), (out / "foto.regions.csv").string()},
         (out / "foto.regions.csv").string() + tabla},
        // The standard input, when it is the file itself.
        {{"--labels", comoPng.string(), "-", salida}, comoPng.string() + mapa, desdeFoto},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const Ejecucion r = ejecutar(c.args, std::nullopt, {}, c.condiciones);
        EXPECT_EQ(r.estado, 2);
        EXPECT_EQ(r.errores, "tesel-batch: " + c.dice);
        EXPECT_TRUE(leer(foto) == original);
        EXPECT_TRUE(leer(comoPng) == original);
        EXPECT_TRUE(leer(out / "foto.labels.png") == original);
        EXPECT_TRUE(leer(out / "foto.regions.csv") == original);
        EXPECT_FALSE(fs::exists(salida));
        EXPECT_EQ(nombres(out), (std::vector<std::string>{"foto.labels.png", "foto.regions.csv"}));
    }

    // The result picture may still replace its own input, and the standard input is no file the
    // standard output could land on.
    const Ejecucion propio = ejecutar(
        {"--labels", (dir_ / "mapa.png").string(), foto.string(), foto.string()}, std::nullopt);
    EXPECT_EQ(propio.estado, 0) << propio.errores;
    EXPECT_TRUE(leer(foto) != original);
    EXPECT_TRUE(fs::exists(dir_ / "mapa.png"));
    Condiciones porTubo;
    porTubo.entrada = original;
    const Ejecucion flujo = ejecutar({"--regions", "-", "-", salida}, std::nullopt, {}, porTubo);
    EXPECT_EQ(flujo.estado, 0) << flujo.errores;
    EXPECT_TRUE(flujo.salida.starts_with("label,")) << flujo.salida.substr(0, 40);
}

// A reader that closes the pipe early ("| head -c 10") makes a write that failed, as a full disk
// does: one line that names the standard output with the system's reason, and status 1, not a
// process killed by SIGPIPE.
TEST_F(TeselBatch, AClosedOutputPipeIsAWriteThatFailed) {
    const fs::path entrada = dir_ / "foto.bmp";
    fs::copy_file(kFoto, entrada);
    const std::string roto = std::strerror(EPIPE);
    const struct {
        std::vector<std::string> args;
        size_t leidos;
        std::string dice;
    } casos[] = {
        // The result is 720,054 bytes: far more than a pipe holds once its reader is gone.
        {{entrada.string(), "-"}, 10, "salida estándar: no se pudo escribir el resultado: " + roto},
        {{"--labels", "-", entrada.string(), (dir_ / "r.bmp").string()},
         0,
         "salida estándar: no se pudo escribir el resultado: " + roto},
        {{"--report"}, 0, "no se pudo escribir en la salida estándar: " + roto},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.args.front());
        Condiciones cerrada;
        cerrada.salidaLeida = c.leidos;
        const Ejecucion r = ejecutar(c.args, std::nullopt, {}, cerrada);
        EXPECT_EQ(r.senal, 0);
        EXPECT_EQ(r.estado, 1);
        EXPECT_EQ(r.errores, "tesel-batch: " + c.dice + "\n");
        EXPECT_EQ(r.salida.size(), c.leidos);
    }
}

// A photograph beyond what a run can take is refused from its header, before its pixels are read
// (its rows alone would take 720 MB): by the engine's limits, or, where they would take it, by
// the memory it needs beyond an address-space limit.
TEST_F(TeselBatch, AnImageBeyondWhatARunTakesIsRefusedFromItsHeader) {
    const fs::path enorme = dir_ / "enorme.bmp";
    bmpDisperso(enorme, 20000, 12000);
    const std::wstring limite = motivoRechazoTamano(20000, 12000);
    if (limite.empty() && !tesel::test::kLimiteDeMemoriaPosible)
        GTEST_SKIP() << "the limits take it, and an address-space limit cannot be set under the "
                        "address sanitizer";
    Condiciones condiciones;
    if (tesel::test::kLimiteDeMemoriaPosible) condiciones.espacio = rlim_t{1500} << 20;
    const Ejecucion r =
        ejecutar({enorme.string(), (dir_ / "salida.bmp").string()}, std::nullopt, {}, condiciones);
    EXPECT_EQ(r.estado, 1);
    const std::string motivo = limite.empty()
                                   ? "No hay memoria suficiente para segmentar la imagen: necesita "
                                   : tesel::aUtf8(limite);
    EXPECT_EQ(r.errores.rfind("tesel-batch: " + enorme.string() + ": " + motivo, 0), 0u)
        << r.errores;
    EXPECT_EQ(std::count(r.errores.begin(), r.errores.end(), '\n'), 1) << r.errores;
    EXPECT_LT(r.picoKB, 200 * 1024) << "the pixels were read";
    EXPECT_FALSE(fs::exists(dir_ / "salida.bmp"));
}

// Under an address-space limit a photograph that needs more memory than may be had is refused at
// once, saying how much it needs and how much there is, and the batch goes on with the next
// file; nothing aborts.
TEST_F(TeselBatch, MemoryThatCannotBeHadFailsOneFileAndTheBatchGoesOn) {
    if (!tesel::test::kLimiteDeMemoriaPosible)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    // 3600 × 3600 stays within the tiles a run takes; its run needs about 200 MB.
    const fs::path grande = dir_ / "grande.bmp", pequena = dir_ / "pequena.bmp",
                   otra = dir_ / "otra.bmp";
    bmpDisperso(grande, 3600, 3600);
    bmpDisperso(otra, 3600, 3600);
    fs::copy_file(kFoto, pequena);
    fs::create_directory(dir_ / "out");
    const std::string esperada = esperado(pequena, dir_ / "esperada.bmp", {});
    Condiciones condiciones;
    condiciones.espacio = rlim_t{120} << 20;
    const Ejecucion r =
        ejecutar({"-o", (dir_ / "out").string(), grande.string(), pequena.string(), otra.string()},
                 std::nullopt, {"TESEL_CPU_THREADS=2"}, condiciones);
    EXPECT_EQ(r.senal, 0);
    EXPECT_EQ(r.estado, 1);
    const std::string linea = "tesel-batch: " + grande.string() +
                              ": No hay memoria suficiente para segmentar la imagen: necesita ";
    EXPECT_EQ(r.errores.rfind(linea, 0), 0u) << r.errores;
    EXPECT_NE(r.errores.find(" MB y solo se dispone de "), std::string::npos) << r.errores;
    EXPECT_EQ(std::count(r.errores.begin(), r.errores.end(), '\n'), 2) << r.errores;
    EXPECT_EQ(r.errores.find("terminate"), std::string::npos) << r.errores;
    EXPECT_TRUE(leer(dir_ / "out" / "pequena.bmp") == esperada);
    EXPECT_EQ(nombres(dir_ / "out"), std::vector<std::string>{"pequena.bmp"});

    // The figures are true: with what the refusal said was missing, and a little, it is done.
    unsigned long necesita = 0, dispone = 0;
    ASSERT_EQ(std::sscanf(r.errores.c_str() + linea.size(), "%lu MB y solo se dispone de %lu MB",
                          &necesita, &dispone),
              2)
        << r.errores;
    ASSERT_GT(necesita, dispone);
    condiciones.espacio += rlim_t{necesita - dispone + 16} * 1000000;
    const Ejecucion bastante = ejecutar({grande.string(), (dir_ / "out" / "grande.bmp").string()},
                                        std::nullopt, {"TESEL_CPU_THREADS=2"}, condiciones);
    EXPECT_EQ(bastante.estado, 0) << bastante.errores;
    EXPECT_TRUE(fs::exists(dir_ / "out" / "grande.bmp"));
}

// An endless input that starts as a BMP (the record tells its kind only at its end) is read
// only as far as the memory that may be had: it ends in a refusal that says why, not in a
// process that takes all of the machine's memory. (/dev/zero itself starts as no picture, and
// is refused after its first bytes.)
TEST_F(TeselBatch, AnEndlessInputIsReadOnlyAsFarAsMemoryAllows) {
    if (!tesel::test::kLimiteDeMemoriaPosible)
        GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
    const fs::path fifo = dir_ / "sin-fin.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread escritor([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string bloque = "BM" + std::string(size_t{1} << 20, '\0');
        while (fd >= 0 && ::write(fd, bloque.data(), bloque.size()) > 0) {
        }
        ::close(fd);
    });
    Condiciones condiciones;
    condiciones.espacio = rlim_t{400} << 20;
    const Ejecucion r =
        ejecutar({fifo.string(), (dir_ / "salida.bmp").string()}, std::nullopt, {}, condiciones);
    escritor.join();
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, "tesel-batch: " + fifo.string() + ": No se puede leer el archivo: " +
                             std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_LT(r.picoKB, 400 * 1024);
    EXPECT_FALSE(fs::exists(dir_ / "salida.bmp"));
}

// A platform description that is no regular file of at most 1 MB is an error naming it, at once,
// and the program goes on as on a machine without a driver.
TEST_F(TeselBatch, APlatformDescriptionThatIsNoFileReadsAsNoDriver) {
    const fs::path tuberia = dir_ / "plataforma-fifo";
    ASSERT_EQ(::mkfifo(tuberia.c_str(), 0666), 0);
    const struct {
        std::string archivo;
        const char* dice;
    } casos[] = {
        {"/dev/zero", "no es un archivo normal (es una tubería, un dispositivo o un socket)"},
        {tuberia.string(), "no es un archivo normal (es una tubería, un dispositivo o un socket)"},
        {dir_.string(), "es una carpeta, no un archivo"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.archivo);
        const Ejecucion r =
            ejecutar({"--devices"}, std::nullopt, {"TESEL_GPU_PLATFORM=" + c.archivo});
        EXPECT_EQ(r.estado, 3);
        EXPECT_EQ(r.salida, "");
        EXPECT_EQ(r.errores.rfind("tesel-batch: " + c.archivo +
                                      ": la descripción de la plataforma GPU " + c.dice + "\n",
                                  0),
                  0u)
            << r.errores;
        EXPECT_LT(r.picoKB, 100 * 1024);
        const Ejecucion informe =
            ejecutar({"--report"}, std::nullopt, {"TESEL_GPU_PLATFORM=" + c.archivo});
        EXPECT_EQ(informe.salida, kNoDriver);
    }
}

}  // namespace
