// The soak CI runs after the tests: tesel-batch over a thousand generated files in one run, and
// kill -9 during the write of a 12 MP result.
//
//   tesel_soak lote PROGRAM FOLDER [FILES]
//       Writes FILES small files (default 1000: valid BMP files of odd sizes and headers, broken
//       ones, large headers on short files; GIF, TIFF, BigTIFF, PPM and 8-bit BMP files, whole,
//       cut short or claiming a huge size) and runs PROGRAM -o --labels --regions over all of
//       them, then over the first tenth. Every valid file's output, label map and region table
//       must equal what this process makes of the same file, every refused file must have one
//       line with the reason this process gives, nothing else may be written, and the peak
//       memory of the whole run must not exceed that of the tenth by more than a small margin:
//       it must not grow with the number of files.
//   tesel_soak muerte PROGRAM FOLDER [ROUNDS]
//       Segments a 12 MP photograph over an older output ROUNDS times (default 20), killing the
//       program with SIGKILL while it writes the result. The output must always be the whole old
//       file or the whole new one. The only file a kill may leave is the hidden name of the
//       killed process's write, and the next write into the folder must remove it.
//
// Exit status 0 when everything held, 1 with the broken rule on the standard error stream.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "document/ArchivosRegiones.h"
#include "document/EscrituraArchivo.h"
#include "document/FormatosImagen.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"
#include "platform/gpu/Platform.h"
#include "tests/document/BmpBuilder.h"
#include "tests/support/ArchivosHostiles.h"

namespace {

namespace fs = std::filesystem;
using tesel::test::BmpSpec;
using tesel::test::buildBmp;

extern "C" char** environ;

int fallos = 0;

void falla(const std::string& que) {
    std::fprintf(stderr, "soak: %s\n", que.c_str());
    ++fallos;
}

std::string leer(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void escribir(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string texto(const std::vector<uint8_t>& v) {
    return {v.begin(), v.end()};
}

struct Ejecucion {
    int estado = -1;
    int senal = 0;
    long picoKB = 0;  // the peak resident memory of the program alone
    std::string errores;
};

// Starts `argv` with its standard error into `errores`; returns the process.
pid_t lanzarArgv(std::vector<std::string> argv, const fs::path& errores) {
    std::vector<char*> argvp;
    for (std::string& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    const int fd = ::open(errores.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(nulo, 1);
        ::dup2(fd, 2);
        ::execve(argvp[0], argvp.data(), environ);
        ::_exit(127);
    }
    ::close(fd);
    ::close(nulo);
    return pid;
}

pid_t lanzar(const std::string& programa, const std::vector<std::string>& args,
             const fs::path& errores) {
    std::vector<std::string> argv = {programa};
    argv.insert(argv.end(), args.begin(), args.end());
    return lanzarArgv(std::move(argv), errores);
}

Ejecucion esperar(pid_t pid, const fs::path& errores) {
    Ejecucion r;
    int estado = 0;
    rusage uso{};
    if (::wait4(pid, &estado, 0, &uso) == pid) {
        if (WIFEXITED(estado)) r.estado = WEXITSTATUS(estado);
        if (WIFSIGNALED(estado)) r.senal = WTERMSIG(estado);
        r.picoKB = uso.ru_maxrss;
    }
    r.errores = leer(errores);
    return r;
}

// This program's own path, to start PROGRAM from a fresh copy of it (`medir`).
std::string gEstePrograma = "/proc/self/exe";

// Runs PROGRAM and measures its peak memory from a fresh small process: a child forked from
// this one would count this process's memory as its own (the peak includes what a child holds
// when it starts the program).
Ejecucion medida(const std::string& programa, const std::vector<std::string>& args,
                 const fs::path& carpeta) {
    const fs::path errores = carpeta / "errores.txt", pico = carpeta / "pico.txt";
    std::vector<std::string> argv = {gEstePrograma, "medir", pico.string(), programa};
    argv.insert(argv.end(), args.begin(), args.end());
    Ejecucion r = esperar(lanzarArgv(std::move(argv), errores), errores);
    std::istringstream medido(leer(pico));
    medido >> r.estado >> r.senal >> r.picoKB;
    return r;
}

// `tesel_soak medir FILE PROGRAM ARGS...`: runs PROGRAM with its standard streams as they are and
// writes its exit status, signal and peak memory into FILE.
int medir(int argc, char** argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[3], argv + 3);
        ::_exit(127);
    }
    int estado = 0;
    rusage uso{};
    if (::wait4(pid, &estado, 0, &uso) != pid) return 1;
    std::ofstream(argv[2]) << (WIFEXITED(estado) ? WEXITSTATUS(estado) : -1) << ' '
                           << (WIFSIGNALED(estado) ? WTERMSIG(estado) : 0) << ' ' << uso.ru_maxrss
                           << '\n';
    (void)argc;
    return 0;
}

// --- the batch -------------------------------------------------------------------------------

// One generated file: its bytes, and what this process makes of it.
struct Caso {
    std::string nombre;
    std::string bytes;
    bool valido = false;
    std::string resultado;  // the output's bytes, for a valid file
    std::string etiquetas;  // its label map (PNG)
    std::string tabla;      // its region table
    std::string motivo;     // the reason of a refusal, UTF-8
};

// A picture with regions to find: smooth patches, edges and some noise.
void pintar(std::vector<uint8_t>& bytes, const BmpSpec& s, std::mt19937& azar) {
    const uint32_t inicio = 14 + s.biSize + uint32_t(s.gap);
    const int64_t paso = tesel::test::strideOf(s.biWidth);
    std::uniform_int_distribution<int> ruido(-6, 6);
    const int centros = 1 + int(azar() % 5);
    std::vector<std::array<int, 5>> manchas;  // x, y, b, g, r
    for (int i = 0; i < centros; ++i)
        manchas.push_back({int(azar() % uint32_t(s.biWidth)), int(azar() % uint32_t(s.biHeight)),
                           int(azar() % 256), int(azar() % 256), int(azar() % 256)});
    for (int32_t y = 0; y < s.biHeight; ++y)
        for (int32_t x = 0; x < s.biWidth; ++x) {
            const auto& m =
                *std::min_element(manchas.begin(), manchas.end(), [&](auto& a, auto& b) {
                    return std::abs(a[0] - x) + std::abs(a[1] - y) <
                           std::abs(b[0] - x) + std::abs(b[1] - y);
                });
            const size_t i = inicio + size_t(y * paso + 3 * x);
            if (i + 2 >= bytes.size()) continue;
            for (int c = 0; c < 3; ++c)
                bytes[i + c] = uint8_t(std::clamp(m[2 + c] + ruido(azar), 0, 255));
        }
}

Caso generar(int i, std::mt19937& azar) {
    Caso c;
    c.nombre = std::to_string(10000 + i);
    c.nombre.insert(0, 1, 'f');
    c.nombre += ".bmp";
    BmpSpec s;
    std::vector<uint8_t> bytes;
    // The first files hold the largest of every kind, so the tenth run meets them too.
    const int clase = i < 6 ? i : int(azar() % 100);
    auto tamano = [&](int maximo) { return 1 + int(azar() % uint32_t(maximo)); };
    if (clase == 0 || clase >= 40) {  // valid, of any size up to 160 × 120
        s.biWidth = i == 0 ? 160 : tamano(160);
        s.biHeight = i == 0 ? 120 : tamano(120);
        const int cabecera = int(azar() % 8);
        if (cabecera == 1) s.biSize = 108;
        if (cabecera == 2) s.biSize = 124;
        if (cabecera == 3) s.gap = azar() % 64;
        if (cabecera == 4) s.trailing = azar() % 64;
        if (cabecera == 5) s.biSizeImage = 0;
        if (cabecera == 6) s.biPlanes = uint16_t(azar() % 4);
        bytes = buildBmp(s);
        pintar(bytes, s, azar);
        c.valido = true;
    } else if (clase == 1 || clase < 10) {  // the sizes at the edges of the tile grid
        const int32_t lados[] = {1, 2, 3, 4, 5, 19, 20, 21, 22, 40, 41};
        s.biWidth = lados[azar() % std::size(lados)];
        s.biHeight = lados[azar() % std::size(lados)];
        bytes = buildBmp(s);
        pintar(bytes, s, azar);
        c.valido = true;
    } else if (clase >= 30) {  // other kinds, whole, cut short, or claiming a huge size
        const int w = tamano(60), h = tamano(40);
        tesel::test::Bytes paleta(3 * 64), grises(size_t(w) * size_t(h)), rgb(3 * grises.size());
        for (auto& b : paleta) b = uint8_t(azar());
        for (auto& b : grises) b = uint8_t(azar() % 64);
        for (auto& b : rgb) b = uint8_t(azar());
        const auto indice = [&](int x, int y) { return grises[size_t(y) * size_t(w) + x]; };
        switch (clase % 5) {
            case 0:
                bytes = tesel::test::gif(w, h, paleta, indice);
                break;
            case 1:
                bytes = tesel::test::tiffGris(uint32_t(w), uint32_t(h), grises);
                break;
            case 2:
                bytes = tesel::test::tiffGris(uint32_t(w), uint32_t(h), grises, true);
                break;
            case 3:
                bytes = tesel::test::ppmQueDice(uint32_t(w), uint32_t(h), rgb);
                break;
            default:
                bytes = tesel::test::bmpQueDice(8, w, h, 54 + 1024 + size_t(w + 3) / 4 * 4 * h);
        }
        const int dano = int(azar() % 4);
        if (dano == 1) bytes.resize(azar() % bytes.size());
        if (dano == 2) {
            const int32_t lado = clase % 2 ? 40000 : 60000;
            bytes = clase % 5 == 0   ? tesel::test::gif(4, 4, paleta, indice, 65535, 65535)
                    : clase % 5 == 3 ? tesel::test::ppmQueDice(lado, lado, rgb)
                                     : tesel::test::tiffGris(lado, lado, grises, clase % 2);
        }
    } else if (clase == 2 || clase < 20) {  // large headers on short files
        s.biWidth = clase % 2 ? 20000 : 65535;
        s.biHeight = clase % 3 ? 12000 : 30000;
        s.pixelBytes = azar() % 200;
        bytes = buildBmp(s);
    } else {  // broken and other kinds
        s.biWidth = tamano(50);
        s.biHeight = tamano(50);
        bytes = buildBmp(s);
        pintar(bytes, s, azar);
        switch (clase % 10) {
            case 0:
                bytes.resize(azar() % bytes.size());
                break;
            case 1:
                bytes[10] = uint8_t(azar());
                bytes[11] = uint8_t(azar());
                break;
            case 2:
                bytes[0] = 'X';
                break;
            case 3:
                bytes[30] = 1;  // compressed
                break;
            case 4:
                bytes[28] = 8;  // 8 bits a pixel
                break;
            case 5:
                bytes[25] = 0xFF;  // a negative height: top-down rows
                break;
            case 6:
                bytes[14] = 12;  // an OS/2 header
                break;
            case 7:
                bytes.resize(azar() % 54);
                break;
            case 8:
                std::memset(bytes.data() + 18, 0, 4);  // no width
                break;
            default:
                for (int k = 0; k < 8; ++k) bytes[azar() % bytes.size()] = uint8_t(azar());
        }
    }
    c.bytes = texto(bytes);
    return c;
}

// What this process makes of the file, as the window program's Open, OK and Save As would.
void esperado(Caso& c, const fs::path& ruta) {
    ImagenBMP imagen;
    const CargaBMP carga = tesel::cargarImagen(imagen, ruta.string());
    if (!carga) {
        c.valido = false;
        c.motivo = tesel::aUtf8(tesel::textoRechazo(carga));
        return;
    }
    RegionesImagen regiones;
    OpcionesSegmentacion opciones;
    opciones.regiones = &regiones;
    const ResultadoSegmentacion r = segmentarImagen(imagen, {}, opciones);
    if (!r.ok()) {
        c.valido = false;
        c.motivo = tesel::aUtf8(r.motivo);
        return;
    }
    std::vector<unsigned char> bytes;
    std::wstring motivo;
    if (!tesel::codificarImagen(imagen, tesel::FormatoImagen::BMP, bytes, motivo))
        falla("cannot encode the expected result of " + c.nombre);
    c.resultado.assign(bytes.begin(), bytes.end());
    if (!tesel::encodeLabelMap(regiones, tesel::LabelMapFormat::PNG, bytes, motivo))
        falla("cannot encode the expected label map of " + c.nombre);
    c.etiquetas.assign(bytes.begin(), bytes.end());
    c.tabla = tesel::tablaRegionesCSV(regiones);
    c.valido = true;
}

int lote(const std::string& programa, const fs::path& carpeta, int archivos) {
    const fs::path entradas = carpeta / "entradas", salidas = carpeta / "salidas",
                   salidasDecimo = carpeta / "salidas-decimo";
    for (const fs::path& p : {entradas, salidas, salidasDecimo}) {
        fs::remove_all(p);
        fs::create_directories(p);
    }
    std::mt19937 azar(20261221);
    std::vector<Caso> casos;
    for (int i = 0; i < archivos; ++i) {
        Caso c = generar(i, azar);
        escribir(entradas / c.nombre, c.bytes);
        esperado(c, entradas / c.nombre);
        casos.push_back(std::move(c));
    }
    const long validos =
        std::count_if(casos.begin(), casos.end(), [](auto& c) { return c.valido; });
    std::fprintf(stderr, "soak: %d files, %ld valid\n", archivos, validos);

    auto correr = [&](const fs::path& destino, size_t cuantos) {
        std::vector<std::string> args = {"-o", destino.string(), "--labels", "--regions"};
        for (size_t i = 0; i < cuantos; ++i) args.push_back((entradas / casos[i].nombre).string());
        return medida(programa, args, carpeta);
    };

    const size_t decimo = std::max<size_t>(1, casos.size() / 10);
    const Ejecucion pocos = correr(salidasDecimo, decimo);
    const auto inicio = std::chrono::steady_clock::now();
    const Ejecucion todos = correr(salidas, casos.size());
    const double segundos =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    std::fprintf(stderr, "soak: %zu files in %.1f s; peak %ld KB (%zu files: %ld KB)\n",
                 casos.size(), segundos, todos.picoKB, decimo, pocos.picoKB);

    if (todos.senal) falla("the program ended by signal " + std::to_string(todos.senal));
    if (todos.estado != (validos == archivos ? 0 : 1))
        falla("exit status " + std::to_string(todos.estado));

    // Every refusal: one line with the file's name and this process's reason.
    std::map<std::string, std::string> lineas;
    std::istringstream err(todos.errores);
    for (std::string linea; std::getline(err, linea);) {
        const std::string prefijo = "tesel-batch: " + entradas.string() + "/";
        const size_t fin = linea.find(".bmp: ");
        if (linea.rfind(prefijo, 0) != 0 || fin == std::string::npos) {
            falla("a line that names no input: " + linea);
            continue;
        }
        const std::string nombre = linea.substr(prefijo.size(), fin + 4 - prefijo.size());
        if (!lineas.emplace(nombre, linea.substr(fin + 6)).second) falla("two lines for " + nombre);
    }
    size_t iguales = 0;
    for (const Caso& c : casos) {
        const fs::path salida = salidas / c.nombre;
        const std::string base = c.nombre.substr(0, c.nombre.size() - 4);
        const struct {
            fs::path ruta;
            const std::string& bytes;
            const char* que;
        } archivos[] = {{salida, c.resultado, "output"},
                        {salidas / (base + ".labels.png"), c.etiquetas, "label map"},
                        {salidas / (base + ".regions.csv"), c.tabla, "region table"}};
        const auto linea = lineas.find(c.nombre);
        if (c.valido) {
            bool todos = true;
            for (const auto& a : archivos) {
                if (!fs::exists(a.ruta))
                    falla(c.nombre + ": no " + a.que + "; " +
                          (linea == lineas.end() ? "no reason" : linea->second));
                else if (leer(a.ruta) != a.bytes)
                    falla(c.nombre + ": the " + a.que + " differs from this process's");
                else
                    continue;
                todos = false;
            }
            if (todos) ++iguales;
            if (linea != lineas.end()) falla(c.nombre + ": a failure line for a valid file");
        } else {
            for (const auto& a : archivos)
                if (fs::exists(a.ruta)) falla(c.nombre + ": a " + a.que + " for a refused file");
            if (linea == lineas.end())
                falla(c.nombre + ": refused without a reason (expected: " + c.motivo + ")");
            else if (linea->second != c.motivo)
                falla(c.nombre + ": reason \"" + linea->second + "\", expected \"" + c.motivo +
                      "\"");
        }
    }
    const auto enSalidas = std::distance(fs::directory_iterator(salidas), fs::directory_iterator());
    if (enSalidas != 3 * validos) falla(std::to_string(enSalidas) + " files in the output folder");
    std::fprintf(stderr,
                 "soak: %zu outputs, label maps and region tables equal the results of this "
                 "process\n",
                 iguales);
    std::map<std::string, int> motivos;
    for (const Caso& c : casos)
        if (!c.valido) ++motivos[c.motivo];
    for (const auto& [motivo, veces] : motivos)
        std::fprintf(stderr, "soak: %4d refused: %s\n", veces, motivo.c_str());

    // Ten times the files may not take more memory than a small margin over a tenth of them.
    // (The address sanitizer's quarantine must then be small: ASAN_OPTIONS=quarantine_size_mb=1.)
    const long margenKB = 8 * 1024;
    if (todos.picoKB > pocos.picoKB + pocos.picoKB / 10 + margenKB)
        falla("the peak memory grows with the number of files: " + std::to_string(todos.picoKB) +
              " KB for " + std::to_string(casos.size()) + " files, " +
              std::to_string(pocos.picoKB) + " KB for " + std::to_string(decimo));
    return fallos ? 1 : 0;
}

// --- kill -9 while writing -------------------------------------------------------------------

// Whether process `pid` has a file open in `carpeta` that is the unnamed file of a write
// ("/folder/#inode (deleted)") or a hidden temporary.
bool escribiendo(pid_t pid, const fs::path& carpeta) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (!d) return false;
    bool si = false;
    while (dirent* e = ::readdir(d)) {
        char destino[4096];
        const std::string enlace = fds + "/" + e->d_name;
        const ssize_t n = ::readlink(enlace.c_str(), destino, sizeof destino - 1);
        if (n <= 0) continue;
        const std::string t(destino, size_t(n));
        // (The output itself open for writing would be a write in place.)
        if (t.rfind(carpeta.string() + "/#", 0) == 0 || t.find(".tmp") != std::string::npos ||
            t == (carpeta / "salida.bmp").string())
            si = true;
    }
    ::closedir(d);
    return si;
}

int muerte(const std::string& programa, const fs::path& carpeta, int rondas) {
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    const fs::path entrada = carpeta / "foto.bmp", salida = carpeta / "salida.bmp";
    BmpSpec s;
    s.biWidth = 4000;
    s.biHeight = 3000;
    std::vector<uint8_t> bytes = buildBmp(s);
    std::mt19937 azar(4000);
    pintar(bytes, s, azar);
    escribir(entrada, texto(bytes));
    // The old output: another photograph of the same size.
    pintar(bytes, s, azar);
    const std::string viejo = texto(bytes);

    // The new output, from a run that is not disturbed.
    const fs::path errores = carpeta / "errores.txt";
    escribir(salida, viejo);
    const Ejecucion entera =
        esperar(lanzar(programa, {entrada.string(), salida.string()}, errores), errores);
    if (entera.estado != 0) {
        falla("the undisturbed run failed: " + entera.errores);
        return 1;
    }
    const std::string nuevo = leer(salida);
    if (nuevo == viejo || nuevo.size() != viejo.size())
        falla("the new output is no new photograph");

    // The hidden name a killed write may leave: only the killed process's, of this machine.
    auto esResto = [](const std::string& nombre, pid_t pid) {
        const std::string suyo =
            ".salida.bmp." + tesel::hiddenNameHostTag() + "." + std::to_string(pid) + "-";
        return nombre.rfind(suyo, 0) == 0 && nombre.ends_with(".tmp");
    };
    std::vector<std::string> restos;  // left by the round before, for this round's write to remove
    int vieja = 0, nueva = 0, durante = 0, acabadas = 0, dejados = 0;
    std::uniform_int_distribution<int> espera(0, 80000);  // microseconds after the write begins
    for (int ronda = 0; ronda < rondas; ++ronda) {
        escribir(salida, viejo);
        const pid_t pid = lanzar(programa, {entrada.string(), salida.string()}, errores);
        bool visto = false, acabada = false;
        // Looked for every 100 µs: the write of 36 MB takes some tens of milliseconds. On a busy
        // machine this process may not get to look while it lasts: the run then ends on its own,
        // and its output must be the new file.
        for (int i = 0; i < 1200000 && !visto && !acabada; ++i) {
            visto = escribiendo(pid, carpeta);
            if (!visto) std::this_thread::sleep_for(std::chrono::microseconds(100));
            int estado = 0;
            acabada = !visto && ::waitpid(pid, &estado, WNOHANG) == pid;
        }
        if (visto) {
            ++durante;
            std::this_thread::sleep_for(std::chrono::microseconds(espera(azar)));
        }
        if (acabada) {
            ++acabadas;
            if (leer(salida) != nuevo)
                falla("round " + std::to_string(ronda) + ": a run that ended left no new file");
        } else {
            ::kill(pid, SIGKILL);
            esperar(pid, errores);
        }
        // A run seen writing, or one that ended, wrote into the folder: what the round before
        // left is gone.
        for (const std::string& n : restos)
            if ((visto || acabada) && fs::exists(carpeta / n))
                falla("round " + std::to_string(ronda) + ": " + n +
                      ", left by the round before, was not removed by this round's write");
        restos.clear();
        const std::string ahora = leer(salida);
        if (ahora == viejo)
            ++vieja;
        else if (ahora == nuevo)
            ++nueva;
        else
            falla("round " + std::to_string(ronda) +
                  ": the output is neither the old file nor the new one (" +
                  std::to_string(ahora.size()) + " bytes)");
        for (const auto& e : fs::directory_iterator(carpeta)) {
            const std::string n = e.path().filename().string();
            if (n == "foto.bmp" || n == "salida.bmp" || n == "errores.txt") continue;
            if (!acabada && esResto(n, pid)) {
                restos.push_back(n);
                ++dejados;
                continue;
            }
            falla("round " + std::to_string(ronda) + ": " + n + " is left in the folder");
        }
    }
    // The last round's, by one more write.
    if (!restos.empty()) {
        const std::string antes = leer(salida);
        if (tesel::escribirArchivo(
                salida.string(),
                {{reinterpret_cast<const unsigned char*>(antes.data()), antes.size()}}) != 0)
            falla("the write after the last round failed");
        for (const std::string& n : restos)
            if (fs::exists(carpeta / n)) falla(n + " was not removed by the next write");
    }
    std::fprintf(stderr,
                 "soak: %d rounds of kill -9, %d during the write: old file %d times, new file %d "
                 "times (%d runs ended before they were seen writing; %d hidden names left, each "
                 "removed by the next write)\n",
                 rondas, durante, vieja, nueva, acabadas, dejados);
    if (durante < rondas / 2)
        falla("only " + std::to_string(durante) + " of " + std::to_string(rondas) +
              " rounds were killed during the write");
    return fallos ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The results are the same on any number of cores; one is the quickest for small pictures.
    tesel::gpu::setCpuThreads(1);
    if (argc < 4) {
        std::fprintf(stderr, "usage: tesel_soak lote|muerte PROGRAM FOLDER [COUNT]\n");
        return 2;
    }
    const std::string modo = argv[1];
    if (modo == "medir") return medir(argc, argv);
    const int cuantos = argc > 4 ? std::atoi(argv[4]) : 0;
    if (modo == "lote") return lote(argv[2], argv[3], cuantos > 0 ? cuantos : 1000);
    if (modo == "muerte") return muerte(argv[2], argv[3], cuantos > 0 ? cuantos : 20);
    std::fprintf(stderr, "usage: tesel_soak lote|muerte PROGRAM FOLDER [COUNT]\n");
    return 2;
}
