// The window program's command line: what each form asks for, what is refused and in which
// words, and Qt's own options let through for the application object.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>

#include "app/LineaOrdenes.h"

namespace {

using tesel::app::LineaOrdenes;
using Accion = LineaOrdenes::Accion;

// Puts the program's name in front, as the parser expects a full argument list whose first entry
// is not an argument.
LineaOrdenes leer(std::initializer_list<const char*> args) {
    QStringList argumentos = {QStringLiteral("tesel")};
    for (const char* a : args) argumentos << QString::fromUtf8(a);
    return tesel::app::leerLineaOrdenes(argumentos);
}

// The brackets keep an empty argument visible in a failure's trace: the last refused form reads
// [--screenshot][][f.bmp].
std::string mostrar(std::initializer_list<const char*> args) {
    std::string s;
    for (const char* a : args) s += std::string("[") + a + "]";
    return s;
}

TEST(LineaOrdenes, AcceptedForms) {
    struct Caso {
        std::initializer_list<const char*> args;
        Accion accion;
        // Compared with both the decoded name and its bytes, and empty when no file is given.
        const char* archivo;
        bool segmentar, ajuste, bordes;
        const char* captura;
    };
    // Qt's options have to be known by whether they take a value: "offscreen" belongs to -platform
    // and must not be taken for the image, while -reverse takes none and leaves f.bmp as the file.
    // After "--" even a name with a leading dash is a file.
    const Caso casos[] = {
        {{}, Accion::Arrancar, "", false, false, false, ""},
        {{"foto.png"}, Accion::Arrancar, "foto.png", false, false, false, ""},
        {{"--segment-on-start", "--live-tuning", "--boundaries", "--screenshot", "s.png", "f.bmp"},
         Accion::Arrancar,
         "f.bmp",
         true,
         true,
         true,
         "s.png"},
        {{"--screenshot=s.png", "f.bmp"}, Accion::Arrancar, "f.bmp", false, false, false, "s.png"},
        // Qt's own options, with one dash or two, with a value or without.
        {{"-platform", "offscreen", "--style=fusion", "-reverse", "f.bmp"},
         Accion::Arrancar,
         "f.bmp",
         false,
         false,
         false,
         ""},
        {{"--", "-raro.bmp"}, Accion::Arrancar, "-raro.bmp", false, false, false, ""},
        // The help wins over anything else given with it; the version comes next.
        {{"-h"}, Accion::Ayuda, "", false, false, false, ""},
        {{"--version", "--help", "f.bmp"}, Accion::Ayuda, "", false, false, false, ""},
        {{"-v"}, Accion::Version, "", false, false, false, ""},
        {{"--version", "-platform", "offscreen"}, Accion::Version, "", false, false, false, ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(mostrar(c.args));
        const LineaOrdenes r = leer(c.args);
        // The reason is printed on failure, since a form wrongly refused says there what the
        // parser disliked.
        EXPECT_EQ(r.accion, c.accion) << r.motivo.toStdString();
        EXPECT_EQ(r.opciones.file.toStdString(), c.archivo);
        EXPECT_EQ(r.opciones.fileBytes.toStdString(), c.archivo);
        EXPECT_EQ(r.opciones.segmentOnStart, c.segmentar);
        EXPECT_EQ(r.opciones.liveTuning, c.ajuste);
        EXPECT_EQ(r.opciones.boundaries, c.bordes);
        EXPECT_EQ(r.opciones.screenshot.toStdString(), c.captura);
    }
}

TEST(LineaOrdenes, RefusedForms) {
    // An unknown option is refused even next to --help, so the help's precedence covers only known
    // ones. A line break inside an option comes back as a written-out \n, which keeps the reason
    // on one line.
    const struct {
        std::initializer_list<const char*> args;
        const char* motivo;  // the whole reason
    } casos[] = {
        {{"--bogus"}, "opción desconocida: --bogus"},
        {{"-x", "f.bmp"}, "opción desconocida: -x"},
        {{"--bogus=3"}, "opción desconocida: --bogus=3"},
        {{"--jo\nin"}, "opción desconocida: --jo\\nin"},
        {{"--bogus", "--help"}, "opción desconocida: --bogus"},
        {{"--segment-on-start=1"}, "--segment-on-start no lleva valor"},
        {{"-reverse=si"}, "-reverse no lleva valor"},
        {{"--version=2"}, "--version no lleva valor"},
        {{"--screenshot"}, "falta el valor de --screenshot"},
        {{"f.bmp", "-platform"}, "falta el valor de -platform"},
        {{"--version", "f.bmp"}, "--version no admite otros argumentos"},
        {{"--version", "--boundaries"}, "--version no admite otros argumentos"},
        {{"a.bmp", "b.bmp"}, "sobran argumentos: la ventana abre una sola imagen"},
        {{""}, "un nombre de archivo vacío"},
        {{"--screenshot", "", "f.bmp"}, "--screenshot necesita un nombre de archivo"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(mostrar(c.args));
        const LineaOrdenes r = leer(c.args);
        EXPECT_EQ(r.accion, Accion::Rechazo);
        // The whole text is compared, so changing the wording of a refusal means changing this
        // table.
        EXPECT_EQ(r.motivo.toStdString(), c.motivo);
    }
}

// A photograph's name that is no UTF-8 keeps its bytes, for the window to open it by them.
TEST(LineaOrdenes, TheFilesBytesAsGiven) {
    // Writable arrays, because argv holds pointers to non-const char.
    char programa[] = "tesel";
    char opcion[] = "--boundaries";
    char nombre[] = "foto-\xff.bmp";
    // Ends with a null pointer as main's argv does; the count of 3 passed below leaves it out.
    char* argv[] = {programa, opcion, nombre, nullptr};
    // Uses the overload that takes the raw arguments. Going through QString::fromUtf8, as leer
    // does, would replace the byte 0xff and lose the real name.
    const LineaOrdenes r = tesel::app::leerLineaOrdenes(3, argv);
    EXPECT_EQ(r.accion, Accion::Arrancar);
    EXPECT_TRUE(r.opciones.boundaries);
    EXPECT_EQ(r.opciones.fileBytes, QByteArray("foto-\xff.bmp"));
}

}  // namespace
