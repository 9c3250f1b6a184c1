// tesel-batch with photographs of every format: outputs by their suffix, pipes, progress on a
// terminal, names that are no UTF-8, the system's reasons, the regions' files and many files at
// once. The inputs are made here with Qt's own writers; what the program writes is compared with
// what the same steps give in this process.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "document/ArchivosRegiones.h"
#include "document/FormatosImagen.h"
#include "document/ImagenBMP.h"
#include "document/Regiones.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"
#include "engine/LimitesSegmentacion.h"
#include "tests/cli/Ejecucion.h"
#include "tests/support/ArchivosHostiles.h"

namespace {

namespace fs = std::filesystem;
using tesel::test::Condiciones;
using tesel::test::Ejecucion;
using tesel::test::escribirArchivo;
using tesel::test::leer;

class FormatosLote : public tesel::test::ConCarpeta {};

const fs::path kCafe = fs::path(TESEL_SOURCE_DIR) / "data" / "coffee_600x400.bmp";
const fs::path kAstronauta = fs::path(TESEL_SOURCE_DIR) / "data" / "astronaut_512x512.bmp";

std::string enBytes(const QByteArray& b) {
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

QImage decodificar(const std::string& archivo) {
    QByteArray datos(archivo.data(), static_cast<qsizetype>(archivo.size()));
    QBuffer buffer(&datos);
    buffer.open(QIODevice::ReadOnly);
    QImageReader lector(&buffer);
    lector.setAutoTransform(true);
    return lector.read();
}

std::string formatoDe(const std::string& archivo) {
    QByteArray datos(archivo.data(), static_cast<qsizetype>(archivo.size()));
    QBuffer buffer(&datos);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).format().toStdString();
}

std::string codificar(const QImage& imagen, const char* formato, int calidad = -1) {
    QByteArray salida;
    QBuffer buffer(&salida);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter escritor(&buffer, formato);
    if (calidad >= 0) escritor.setQuality(calidad);
    EXPECT_TRUE(escritor.write(imagen)) << formato;
    return enBytes(salida);
}

// The photograph of a BMP file as another format's file.
std::string comoFormato(const fs::path& bmp, const char* formato) {
    QImage imagen;
    EXPECT_TRUE(imagen.load(QString::fromStdString(bmp.string())));
    return codificar(imagen, formato, std::string(formato) == "webp" ? 100 : -1);
}

// The same pixels, whatever the formats of the two pictures.
bool mismosPixeles(const QImage& a, const QImage& b) {
    return a.size() == b.size() &&
           a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// What a run in this process leaves of `archivo`: the result as a file of `formato`, and the
// regions' files.
struct EnProceso {
    std::string resultado;
    std::string etiquetas;
    std::string regiones;
};

EnProceso enProceso(const std::string& archivo, tesel::FormatoImagen formato) {
    ImagenBMP imagen;
    EnProceso r;
    const auto* datos = reinterpret_cast<const unsigned char*>(archivo.data());
    EXPECT_TRUE(tesel::cargarImagenDeMemoria(imagen, datos, archivo.size()));
    RegionesImagen regiones;
    OpcionesSegmentacion opciones;
    opciones.regiones = &regiones;
    EXPECT_TRUE(segmentarImagen(imagen, {}, opciones).ok());
    std::vector<unsigned char> bytes;
    std::wstring motivo;
    EXPECT_TRUE(tesel::codificarImagen(imagen, formato, bytes, motivo));
    r.resultado.assign(bytes.begin(), bytes.end());
    EXPECT_TRUE(tesel::codificarMapaEtiquetas(regiones, bytes, motivo));
    r.etiquetas.assign(bytes.begin(), bytes.end());
    r.regiones = tesel::tablaRegionesCSV(regiones);
    return r;
}

std::string lineaDeFallo(const std::string& archivo, const std::string& motivo) {
    return "tesel-batch: " + archivo + ": " + motivo + "\n";
}

// A thread that cannot be made, for want of processes or of address space, never ends the
// batch: the files go to the threads there are (down to the first alone) and come out as they
// would on every core; under a tight address space each file is done or refused with its line.
TEST_F(FormatosLote, AThreadThatCannotBeMadeNeverEndsTheBatch) {
    const std::string png = comoFormato(kCafe, "png");
    std::vector<std::string> entradas;
    for (const char* nombre : {"c0.bmp", "p0.png", "c1.bmp", "p1.png", "c2.bmp"}) {
        const fs::path p = dir_ / nombre;
        if (p.extension() == ".png")
            escribirArchivo(p, png);
        else
            fs::copy_file(kCafe, p);
        fs::permissions(p, fs::perms(0644));
        entradas.push_back(p.string());
    }
    const std::string esperado = enProceso(leer(kCafe), tesel::FormatoImagen::BMP).resultado;
    fs::permissions(dir_, fs::perms(0777));  // an ordinary user makes the output folder here

    // What must come out: every file, the BMP files (the others need a thread for the image
    // library, which may be refused for memory), or each file or its line.
    enum class Salen { Todos, LosBmp, CadaUnoOSuLinea };
    struct Caso {
        const char* nombre;
        Condiciones condiciones;
        Salen salen;
    };
    std::vector<Caso> casos;
    for (const rlim_t procesos : {1, 2}) {
        Condiciones pocos;
        pocos.sinPrivilegios = true;
        pocos.procesos = procesos;
        // The leak checker of a sanitised build stops the program's threads from a thread of
        // its own, which it could not make either.
        pocos.quitar = {"ASAN_OPTIONS", "LSAN_OPTIONS"};
        casos.push_back({procesos == 1 ? "no thread beside the first" : "one thread beside it",
                         pocos, procesos == 1 ? Salen::Todos : Salen::LosBmp});
    }
    if (tesel::test::kLimiteDeMemoriaPosible)
        for (const rlim_t megas : {24, 32, 40, 48, 64, 100}) {
            Condiciones estrecha;
            estrecha.espacio = megas << 20;
            casos.push_back(
                {"an address space of a few megabytes", estrecha, Salen::CadaUnoOSuLinea});
        }
    for (size_t k = 0; k < casos.size(); ++k) {
        const Caso& c = casos[k];
        SCOPED_TRACE(std::string(c.nombre) + ", case " + std::to_string(k));
        const fs::path out = dir_ / ("out" + std::to_string(k));
        std::vector<std::string> args = {"-o", out.string()};
        args.insert(args.end(), entradas.begin(), entradas.end());
        const Ejecucion r =
            ejecutar(args, std::nullopt, {"ASAN_OPTIONS=detect_leaks=0"}, c.condiciones);
        ASSERT_EQ(r.senal, 0) << r.errores;
        EXPECT_EQ(r.errores.find("terminate"), std::string::npos) << r.errores;
        const bool refusals = r.errores.find("tesel-batch: ") != std::string::npos;
        EXPECT_EQ(r.estado, refusals ? 1 : 0) << r.errores;
        if (c.salen == Salen::Todos) {
            EXPECT_FALSE(refusals) << r.errores;
        }
        for (const std::string& e : entradas) {
            const fs::path salida = out / fs::path(e).filename().replace_extension(".bmp");
            if (fs::exists(salida))
                EXPECT_TRUE(leer(salida) == esperado) << salida;
            else
                EXPECT_NE(r.errores.find("tesel-batch: " + e + ": "), std::string::npos)
                    << e << " neither came out nor was refused:\n"
                    << r.errores;
            if (c.salen == Salen::LosBmp && fs::path(e).extension() == ".bmp") {
                EXPECT_TRUE(fs::exists(salida)) << salida << "\n" << r.errores;
            }
        }
    }
}

// Any photograph in, the output's suffix decides what comes out; an unknown suffix is refused
// before anything is read or written.
TEST_F(FormatosLote, ReadsEveryFormatAndWritesTheFormatItsOutputNames) {
    const std::string bmp = leer(kCafe);
    const EnProceso esperado = enProceso(bmp, tesel::FormatoImagen::BMP);
    const QImage resultado = decodificar(esperado.resultado);
    for (const char* formato : {"png", "jpeg", "tiff", "webp", "bmp"}) {
        SCOPED_TRACE(formato);
        const std::string entrada =
            formato == std::string("bmp") ? bmp : comoFormato(kCafe, formato);
        escribirArchivo(dir_ / "foto", entrada);
        const std::string delProceso = enProceso(entrada, tesel::FormatoImagen::BMP).resultado;
        const Ejecucion r =
            ejecutar({(dir_ / "foto").string(), (dir_ / "salida.bmp").string()}, std::nullopt);
        EXPECT_EQ(r.estado, 0) << r.errores;
        EXPECT_EQ(r.errores, "");
        EXPECT_EQ(leer(dir_ / "salida.bmp"), delProceso);
        // A lossless copy of the photograph segments to exactly the BMP's result.
        if (formato != std::string("jpeg")) {
            EXPECT_EQ(delProceso, esperado.resultado);
        }
    }

    escribirArchivo(dir_ / "foto.png", comoFormato(kCafe, "png"));
    const struct {
        const char* nombre;
        const char* formato;  // as Qt's reader names it
        bool sinPerdida;
    } salidas[] = {
        {"r.bmp", "bmp", true},    {"r", "bmp", true},       {"r.PNG", "png", true},
        {"r.tif", "tiff", true},   {"r.tiff", "tiff", true}, {"r.jpg", "jpeg", false},
        {"r.jpeg", "jpeg", false}, {"r.webp", "webp", true},
    };
    for (const auto& s : salidas) {
        SCOPED_TRACE(s.nombre);
        const Ejecucion r =
            ejecutar({(dir_ / "foto.png").string(), (dir_ / s.nombre).string()}, std::nullopt);
        EXPECT_EQ(r.estado, 0) << r.errores;
        const std::string escrito = leer(dir_ / s.nombre);
        EXPECT_EQ(formatoDe(escrito), s.formato);
        if (s.sinPerdida) {
            EXPECT_TRUE(mismosPixeles(decodificar(escrito), resultado));
        }
        if (s.formato == std::string("bmp")) {
            EXPECT_EQ(escrito, esperado.resultado);
        }
        // JPEG at quality 95, as Qt's own writer makes it of the result.
        if (s.formato == std::string("jpeg")) {
            EXPECT_EQ(escrito, codificar(resultado, "jpeg", 95));
        }
        fs::remove(dir_ / s.nombre);
    }

    // Refused by the name alone: the input, which does not exist, is never opened.
    for (const char* nombre : {"r.gif", "r.txt", "r."}) {
        SCOPED_TRACE(nombre);
        const Ejecucion r =
            ejecutar({(dir_ / "no-existe.png").string(), (dir_ / nombre).string()}, std::nullopt);
        EXPECT_EQ(r.estado, 2);
        EXPECT_EQ(r.errores.rfind("tesel-batch: " + (dir_ / nombre).string() +
                                      ": el sufijo no corresponde a ningún formato",
                                  0),
                  0u)
            << r.errores;
    }
    EXPECT_EQ(nombres(dir_),
              (std::vector<std::string>{"foto", "foto.png", "salida.bmp", "stderr", "stdout"}));
}

// A PNG whose header claims w × h over the rows of a small picture.
std::string pngQueDice(uint32_t w, uint32_t h) {
    std::string png = comoFormato(kCafe, "png");
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    uint32_t crc = 0xFFFFFFFFu;  // of IHDR's type and data
    for (size_t i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= static_cast<unsigned char>(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return png;
}

// The refusals from the header hold for every format: a PNG that says it is larger than a run
// can take is refused for what it says, before a pixel is decoded.
TEST_F(FormatosLote, APhotographBeyondWhatARunTakesIsRefusedFromItsHeaderInAnyFormat) {
    // Within what the record holds (1.08 G pixels, rows of 3.2 GB); its planes on the device,
    // rows rounded up to 1,024 bytes, are not.
    escribirArchivo(dir_ / "enorme.png", pngQueDice(513, 2100000));
    const std::wstring limite = motivoRechazoTamano(513, 2100000);
    ASSERT_FALSE(limite.empty());
    const Ejecucion r =
        ejecutar({(dir_ / "enorme.png").string(), (dir_ / "s.bmp").string()}, std::nullopt);
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, lineaDeFallo((dir_ / "enorme.png").string(), tesel::aUtf8(limite)));
    EXPECT_LT(r.picoKB, 200 * 1024) << "the pixels were decoded";
}

std::string comoTexto(const tesel::test::Bytes& b) {
    return std::string(b.begin(), b.end());
}

// A batch of hostile files: every kind cut short, and header bombs of every format. Each is
// one line with its reason, none is decoded (the batch stays small), no line of the image
// libraries' own reaches the standard error stream, and the whole files still come out.
TEST_F(FormatosLote, HostileFilesAreEachOneLineWithTheirReason) {
    using namespace tesel::test;
    const auto bytesDe = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const Bytes png = bytesDe(comoFormato(kCafe, "png")),
                jpeg = bytesDe(comoFormato(kCafe, "jpeg"));
    const Bytes tiff = bytesDe(comoFormato(kCafe, "tiff")),
                webp = bytesDe(comoFormato(kCafe, "webp"));
    const Bytes bmp24 = bytesDe(comoFormato(kCafe, "bmp"));
    const std::string filas = "El archivo está incompleto: faltan filas de píxeles.";
    const std::string cabeceras = "El archivo está incompleto: faltan las cabeceras de la imagen.";
    const std::string demasiados = "La imagen tiene demasiados píxeles.";
    const auto corto = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
    const Bytes unos(64, 1);
    const struct {
        const char* nombre;
        Bytes archivo;
        std::string motivo;
    } casos[] = {
        {"png-cuarto.png", corto(png, png.size() / 4), filas},
        {"jpeg-mitad.jpg", corto(jpeg, jpeg.size() / 2), filas},
        {"tiff-mitad.tif", corto(tiff, tiff.size() / 2), cabeceras},
        {"webp-mitad.webp", corto(webp, webp.size() / 2), filas},
        {"bmp24-mitad.bmp", corto(bmp24, bmp24.size() / 2), filas},
        {"bmp8-10000.bmp", bmpQueDice(8, 10000, 10000, 2102), filas},
        {"png-46000.png", tesel::test::pngQueDice(png, 46000, 46000), demasiados},
        {"jpeg-38000.jpg", corto(jpegQueDice(jpeg, 38000, 38000), 2340), demasiados},
        {"tiff-60000.tif", tiffGris(60000, 60000, unos), demasiados},
        {"bigtiff-60000.tif", tiffGris(60000, 60000, unos, true), demasiados},
    };
    fs::create_directory(dir_ / "in");
    std::vector<std::string> args = {"-o", (dir_ / "out").string()};
    std::string esperado;
    for (const auto& c : casos) {
        escribirArchivo(dir_ / "in" / c.nombre, comoTexto(c.archivo));
        args.push_back((dir_ / "in" / c.nombre).string());
        esperado += lineaDeFallo(args.back(), c.motivo);
    }
    fs::copy_file(kCafe, dir_ / "in" / "entera.bmp");
    escribirArchivo(dir_ / "in" / "bigtiff.tif", comoTexto(tiffGris(3, 2, Bytes(6, 9), true)));
    args.push_back((dir_ / "in" / "entera.bmp").string());
    args.push_back((dir_ / "in" / "bigtiff.tif").string());
    const Ejecucion r = ejecutar(args, std::nullopt);
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, esperado);
    EXPECT_LT(r.picoKB, 200 * 1024) << "a picture was decoded";
    EXPECT_EQ(nombres(dir_ / "out"), (std::vector<std::string>{"bigtiff.bmp", "entera.bmp"}));
}

// A FIFO whose writer comes late is waited for and read as a stream; a device or a pipe that
// holds no picture is refused after its first bytes, not read on.
TEST_F(FormatosLote, StreamsAreWaitedForAndReadWithABound) {
    const fs::path fifo = dir_ / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string png = comoFormato(kCafe, "png");
    std::thread tarde([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (size_t hecho = 0; fd >= 0 && hecho < png.size();) {
            const ssize_t n = ::write(fd, png.data() + hecho, png.size() - hecho);
            if (n <= 0) break;
            hecho += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    const Ejecucion r = ejecutar({fifo.string(), (dir_ / "s.bmp").string()}, std::nullopt);
    tarde.join();
    EXPECT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(leer(dir_ / "s.bmp"), enProceso(png, tesel::FormatoImagen::BMP).resultado);

    const std::string noEsImagen = "El archivo no es una imagen de un formato admitido.";
    Condiciones ceros;
    ceros.entradaDesde = "/dev/zero";
    const Ejecucion tuberia = ejecutar({"-", (dir_ / "z.bmp").string()}, std::nullopt, {}, ceros);
    EXPECT_EQ(tuberia.errores, lineaDeFallo("entrada estándar", noEsImagen));
    const Ejecucion dispositivo = ejecutar({"/dev/zero", (dir_ / "z.bmp").string()}, std::nullopt);
    EXPECT_EQ(dispositivo.errores, lineaDeFallo("/dev/zero", noEsImagen));
    EXPECT_LT(dispositivo.picoKB, 100 * 1024);
    EXPECT_FALSE(fs::exists(dir_ / "z.bmp"));
}

// "-" as the input reads the standard input (a pipe); as the output it writes the standard
// output, in the format of --format (BMP when it is not given).
TEST_F(FormatosLote, TheStandardStreams) {
    const std::string png = comoFormato(kCafe, "png");
    Condiciones conPng;
    conPng.entrada = png;
    const Ejecucion bmp = ejecutar({"-", "-"}, std::nullopt, {}, conPng);
    EXPECT_EQ(bmp.estado, 0) << bmp.errores;
    EXPECT_EQ(bmp.errores, "");
    EXPECT_EQ(bmp.salida, enProceso(png, tesel::FormatoImagen::BMP).resultado);

    for (const char* formato : {"png", "webp", "tif"}) {
        SCOPED_TRACE(formato);
        const Ejecucion r = ejecutar({"--format", formato, "-", "-"}, std::nullopt, {}, conPng);
        EXPECT_EQ(r.estado, 0) << r.errores;
        EXPECT_EQ(r.salida, enProceso(png, *tesel::formatoPorNombreCorto(formato)).resultado);
    }

    // A BMP from the pipe into a named file, its region table to the standard output.
    Condiciones conBmp;
    conBmp.entrada = leer(kCafe);
    const Ejecucion tabla =
        ejecutar({"--regions", "-", "-", (dir_ / "r.png").string()}, std::nullopt, {}, conBmp);
    EXPECT_EQ(tabla.estado, 0) << tabla.errores;
    const EnProceso esperado = enProceso(*conBmp.entrada, tesel::FormatoImagen::PNG);
    EXPECT_EQ(tabla.salida, esperado.regiones);
    EXPECT_EQ(leer(dir_ / "r.png"), esperado.resultado);

    Condiciones vacia;
    vacia.entrada = "";
    const Ejecucion nada = ejecutar({"-", "-"}, std::nullopt, {}, vacia);
    EXPECT_EQ(nada.estado, 1);
    EXPECT_EQ(nada.salida, "");
    EXPECT_EQ(nada.errores, lineaDeFallo("entrada estándar",
                                         "El archivo no es una imagen de un formato admitido."));
}

// A batch shows how far it has got on the standard error stream when that is a terminal, and
// only then; --quiet keeps it quiet. A failure's line stands on its own.
TEST_F(FormatosLote, ProgressShowsOnlyOnATerminal) {
    fs::copy_file(kCafe, dir_ / "a.bmp");
    escribirArchivo(dir_ / "b.png", comoFormato(kAstronauta, "png"));
    escribirArchivo(dir_ / "roto.jpg", "no es una foto");
    fs::create_directory(dir_ / "out");
    const std::vector<std::string> args = {"-o", (dir_ / "out").string(), (dir_ / "a.bmp").string(),
                                           (dir_ / "roto.jpg").string(), (dir_ / "b.png").string()};
    Condiciones terminal;
    terminal.errorEnTerminal = true;
    const Ejecucion r = ejecutar(args, std::nullopt, {}, terminal);
    EXPECT_EQ(r.estado, 1) << r.senal << r.errores;
    for (const std::string& paso :
         {"[1/3] " + (dir_ / "a.bmp").string(), "[2/3] " + (dir_ / "roto.jpg").string(),
          "[3/3] " + (dir_ / "b.png").string()})
        EXPECT_NE(r.errores.find(paso), std::string::npos) << r.errores;
    // The failure's line, whole, at the start of a line of the terminal.
    EXPECT_NE(r.errores.find("\r\x1b[Ktesel-batch: " + (dir_ / "roto.jpg").string() + ": "),
              std::string::npos)
        << r.errores;
    EXPECT_LT(r.errores.find("[1/3]"), r.errores.find("tesel-batch: "));
    EXPECT_LT(r.errores.find("tesel-batch: "), r.errores.find("[2/3]"));

    std::vector<std::string> callado = args;
    callado.insert(callado.begin(), "--quiet");
    const Ejecucion q = ejecutar(callado, std::nullopt, {}, terminal);
    EXPECT_EQ(q.estado, 1);
    EXPECT_EQ(q.errores.find("[1/3]"), std::string::npos) << q.errores;
    EXPECT_NE(q.errores.find("roto.jpg: "), std::string::npos) << q.errores;

    const Ejecucion archivo = ejecutar(args, std::nullopt);
    EXPECT_EQ(archivo.errores, lineaDeFallo((dir_ / "roto.jpg").string(),
                                            "El archivo no es una imagen de un formato admitido."));
    EXPECT_EQ(nombres(dir_ / "out"), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// Linux names are bytes: a name that is no UTF-8 opens and saves, and a message shows its
// stray bytes as escapes.
TEST_F(FormatosLote, NamesThatAreNoUtf8OpenAndSave) {
    const std::string png = comoFormato(kCafe, "png");
    const fs::path entrada = dir_ / "foto-\xff\xfe.png";
    escribirArchivo(entrada, png);
    const std::string esperado = enProceso(png, tesel::FormatoImagen::BMP).resultado;
    const fs::path salida = dir_ / "salida-\xe9.bmp";
    const Ejecucion r = ejecutar({entrada.string(), salida.string()}, std::nullopt);
    EXPECT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(leer(salida), esperado);

    fs::create_directory(dir_ / "out\xff");
    const Ejecucion lote =
        ejecutar({"-o", (dir_ / "out\xff").string(), "--labels", entrada.string()}, std::nullopt);
    EXPECT_EQ(lote.estado, 0) << lote.errores;
    EXPECT_EQ(leer(dir_ / "out\xff" / "foto-\xff\xfe.bmp"), esperado);
    EXPECT_TRUE(fs::exists(dir_ / "out\xff" / "foto-\xff\xfe.labels.png"));

    const Ejecucion falta =
        ejecutar({(dir_ / "no-\xff.png").string(), salida.string()}, std::nullopt);
    EXPECT_EQ(falta.estado, 1);
    EXPECT_EQ(falta.errores,
              lineaDeFallo(dir_.string() + "/no-\\xff.png",
                           "No se puede abrir el archivo: " + std::string(std::strerror(ENOENT))));
}

// Every failed open, read or write names the file at fault and gives the system's reason, in
// the user's language (CI runs in the C locale: the texts are compared by their error number).
TEST_F(FormatosLote, FailuresNameTheFileAndGiveTheSystemsReason) {
    fs::copy_file(kCafe, dir_ / "foto.bmp");
    fs::permissions(dir_ / "foto.bmp", fs::perms(0644));
    const std::string abrir = "No se puede abrir el archivo: ";
    Condiciones discoLleno;
    discoLleno.archivo = 1000;
    const struct {
        const char* que;
        std::vector<std::string> args;
        Condiciones condiciones;
        std::string linea;
    } casos[] = {
        {"a missing input",
         {(dir_ / "falta.png").string(), (dir_ / "s.png").string()},
         {},
         lineaDeFallo((dir_ / "falta.png").string(), abrir + std::strerror(ENOENT))},
        {"a folder as the input",
         {dir_.string(), (dir_ / "s.png").string()},
         {},
         lineaDeFallo(dir_.string(), abrir + std::strerror(EISDIR))},
        {"a full disk under a PNG",
         {(dir_ / "foto.bmp").string(), (dir_ / "s.png").string()},
         discoLleno,
         lineaDeFallo((dir_ / "s.png").string(),
                      std::string("no se pudo escribir el resultado: ") + std::strerror(EFBIG))},
        {"a batch into a file",
         {"-o", (dir_ / "foto.bmp").string(), (dir_ / "foto.bmp").string()},
         {},
         "tesel-batch: " + (dir_ / "foto.bmp").string() +
             ": no se puede escribir en la carpeta: " + std::strerror(ENOTDIR) + "\n"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        const Ejecucion r = ejecutar(c.args, std::nullopt, {}, c.condiciones);
        EXPECT_EQ(r.estado, 1);
        EXPECT_EQ(r.errores, c.linea);
        EXPECT_FALSE(fs::exists(dir_ / "s.png"));
    }

    // As an ordinary user: an input the user may not read, and a label map in a folder that
    // takes no new file (the result beside it is written, the map is not).
    fs::permissions(dir_ / "foto.bmp", fs::perms(0200));
    Condiciones sinPrivilegios;
    sinPrivilegios.sinPrivilegios = true;
    fs::create_directory(dir_ / "abierta");
    fs::permissions(dir_ / "abierta", fs::perms(0777));
    fs::create_directory(dir_ / "cerrada");
    fs::permissions(dir_ / "cerrada", fs::perms(0555));
    const Ejecucion r = ejecutar({(dir_ / "foto.bmp").string(), (dir_ / "abierta/s.bmp").string()},
                                 std::nullopt, {}, sinPrivilegios);
    if (r.estado == 126) GTEST_SKIP() << "no unprivileged user to run the program as";
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, lineaDeFallo((dir_ / "foto.bmp").string(), abrir + std::strerror(EACCES)));
    fs::permissions(dir_ / "foto.bmp", fs::perms(0644));
    const Ejecucion mapa =
        ejecutar({"--labels", (dir_ / "cerrada/m.png").string(), (dir_ / "foto.bmp").string(),
                  (dir_ / "abierta/s.bmp").string()},
                 std::nullopt, {}, sinPrivilegios);
    EXPECT_EQ(mapa.estado, 1);
    EXPECT_EQ(mapa.errores, lineaDeFallo((dir_ / "cerrada/m.png").string(),
                                         std::string("no se pudo escribir el mapa de etiquetas: ") +
                                             std::strerror(EACCES)));
    EXPECT_TRUE(fs::exists(dir_ / "abierta/s.bmp"));
    EXPECT_TRUE(fs::is_empty(dir_ / "cerrada"));

    // In a Spanish locale the system speaks Spanish, where the machine has one.
    for (const char* nombre : {"es_ES.UTF-8", "es_ES.utf8"}) {
        const locale_t es = ::newlocale(LC_ALL_MASK, nombre, nullptr);
        if (es == nullptr) continue;
        const std::string texto = ::strerror_l(ENOENT, es);
        ::freelocale(es);
        const Ejecucion enEspanol =
            ejecutar({(dir_ / "falta.png").string(), (dir_ / "s.png").string()}, std::nullopt,
                     {std::string("LC_ALL=") + nombre});
        EXPECT_EQ(enEspanol.errores, lineaDeFallo((dir_ / "falta.png").string(), abrir + texto));
        break;
    }
}

// 61 × 41: columns 0 to 20 red, the rest blue. The red tiles join into region 1, the blue ones
// into region 2; the last column and row lie outside the conversion grid and the first outside
// every tile, so they have no region (0).
std::string dosColores() {
    QImage im(61, 41, QImage::Format_RGB32);
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 61; ++x)
            im.setPixel(x, y, x <= 20 ? qRgb(200, 40, 30) : qRgb(20, 40, 210));
    return codificar(im, "png");
}

int etiquetaEsperada(int x, int y) {
    if (y < 1 || y > 39 || x < 1 || x > 59) return 0;
    return x <= 20 ? 1 : 2;
}

const char* const kTablaEsperada =
    "label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1\n"
    "1,780,2,200.00,40.00,30.00,1,1,20,39\n"
    "2,1521,4,20.00,40.00,210.00,21,1,59,39\n";

// The label map and the region table of a picture whose regions are known, and of a photograph
// against the same run in this process; with -o, beside each result under its name.
TEST_F(FormatosLote, LabelMapAndRegionTable) {
    escribirArchivo(dir_ / "dos.png", dosColores());
    const Ejecucion r =
        ejecutar({"--labels", (dir_ / "m.png").string(), "--regions", (dir_ / "t.csv").string(),
                  (dir_ / "dos.png").string(), (dir_ / "r.bmp").string()},
                 std::nullopt);
    ASSERT_EQ(r.estado, 0) << r.errores;
    EXPECT_EQ(leer(dir_ / "t.csv"), kTablaEsperada);
    const QImage mapa = decodificar(leer(dir_ / "m.png"));
    ASSERT_EQ(mapa.format(), QImage::Format_Grayscale16);
    ASSERT_EQ(mapa.size(), QSize(61, 41));
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 61; ++x)
            ASSERT_EQ(reinterpret_cast<const uint16_t*>(mapa.constScanLine(y))[x],
                      etiquetaEsperada(x, y))
                << x << ", " << y;

    const std::string jpeg = comoFormato(kCafe, "jpeg");
    escribirArchivo(dir_ / "cafe.jpg", jpeg);
    fs::create_directory(dir_ / "out");
    const Ejecucion lote =
        ejecutar({"-o", (dir_ / "out").string(), "--format", "png", "--labels", "--regions",
                  (dir_ / "cafe.jpg").string(), (dir_ / "dos.png").string()},
                 std::nullopt);
    ASSERT_EQ(lote.estado, 0) << lote.senal << lote.errores;
    EXPECT_EQ(nombres(dir_ / "out"),
              (std::vector<std::string>{"cafe.labels.png", "cafe.png", "cafe.regions.csv",
                                        "dos.labels.png", "dos.png", "dos.regions.csv"}));
    const EnProceso cafe = enProceso(jpeg, tesel::FormatoImagen::PNG);
    EXPECT_EQ(leer(dir_ / "out" / "cafe.png"), cafe.resultado);
    EXPECT_EQ(leer(dir_ / "out" / "cafe.labels.png"), cafe.etiquetas);
    EXPECT_EQ(leer(dir_ / "out" / "cafe.regions.csv"), cafe.regiones);
    EXPECT_EQ(leer(dir_ / "out" / "dos.labels.png"), leer(dir_ / "m.png"));
    EXPECT_EQ(leer(dir_ / "out" / "dos.regions.csv"), kTablaEsperada);
}

// However many files are in work at once, every result, every message and the exit status are
// those of one run after another, and each result that of a run of that file alone.
TEST_F(FormatosLote, ManyFilesAtOnceGiveWhatOneFileAtATimeGives) {
    const fs::path in = dir_ / "in";
    fs::create_directory(in);
    std::vector<std::string> entradas;
    const auto anadir = [&](const std::string& nombre, const std::string& bytes) {
        escribirArchivo(in / nombre, bytes);
        entradas.push_back((in / nombre).string());
    };
    anadir("cafe.bmp", leer(kCafe));
    anadir("astronauta.png", comoFormato(kAstronauta, "png"));
    anadir("roto.png", comoFormato(kCafe, "png").substr(0, 3000));
    anadir("cafe2.jpg", comoFormato(kCafe, "jpeg"));
    entradas.push_back((in / "falta.bmp").string());
    anadir("astronauta2.tif", comoFormato(kAstronauta, "tiff"));
    anadir("texto.webp", "hola");
    anadir("dos.png", dosColores());

    std::optional<Ejecucion> primera;
    std::vector<std::string> primeros;
    for (const char* trabajos : {"1", "3", "8", ""}) {
        SCOPED_TRACE(trabajos);
        const fs::path out = dir_ / ("out" + std::string(trabajos));
        fs::create_directory(out);
        std::vector<std::string> args = {"-o", out.string(), "--regions", "--format", "png"};
        if (*trabajos) args.insert(args.end(), {"--jobs", trabajos});
        args.insert(args.end(), entradas.begin(), entradas.end());
        const Ejecucion r = ejecutar(args, std::nullopt);
        EXPECT_EQ(r.estado, 1);
        std::vector<std::string> escritos;
        for (const std::string& n : nombres(out)) escritos.push_back(leer(out / n));
        if (!primera) {
            primera = r;
            primeros = escritos;
            EXPECT_EQ(nombres(out).size(), 10u);
            EXPECT_EQ(std::count(r.errores.begin(), r.errores.end(), '\n'), 3) << r.errores;
            // Each as a run of that file alone.
            for (const char* nombre : {"cafe", "astronauta", "cafe2", "astronauta2", "dos"}) {
                SCOPED_TRACE(nombre);
                const auto entrada = std::find_if(
                    entradas.begin(), entradas.end(),
                    [&](const std::string& e) { return fs::path(e).stem() == nombre; });
                const Ejecucion sola = ejecutar({"--regions", (dir_ / "sola.csv").string(),
                                                 *entrada, (dir_ / "sola.png").string()},
                                                std::nullopt);
                EXPECT_EQ(sola.estado, 0) << sola.errores;
                EXPECT_EQ(leer(out / (std::string(nombre) + ".png")), leer(dir_ / "sola.png"));
                EXPECT_EQ(leer(out / (std::string(nombre) + ".regions.csv")),
                          leer(dir_ / "sola.csv"));
            }
        } else {
            EXPECT_EQ(r.errores, primera->errores);
            EXPECT_EQ(escritos, primeros);
        }
    }
}

}  // namespace
