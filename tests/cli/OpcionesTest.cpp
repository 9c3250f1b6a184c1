// The command line of tesel-batch: what each form of arguments asks for, and what is refused.
#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Opciones.h"

using namespace tesel::cli;

namespace {

using Args = std::vector<std::string_view>;

Opciones segmentar(std::vector<std::string> entradas, std::string salida = {}) {
    Opciones o;
    o.orden = Orden::Segmentar;
    o.entradas = std::move(entradas);
    o.salida = std::move(salida);
    return o;
}

Opciones orden(Orden orden) {
    Opciones o;
    o.orden = orden;
    return o;
}

struct Aceptado {
    Args args;
    Opciones esperado;
};

std::vector<Aceptado> aceptados() {
    Opciones todo = segmentar({"in.bmp"}, "out.bmp");
    todo.parametros = {10, -3, -1.0f, 0.01f};
    todo.dispositivo = 2;

    Opciones enLinea = segmentar({"a.bmp"}, "b.bmp");
    enLinea.parametros.umbralCrecReg = 0.35f;
    enLinea.parametros.iteracionesCrecReg = 0;
    enLinea.parametros.iteracionesJuntarReg = INT_MIN;

    Opciones directorio = segmentar({"a.bmp", "b.bmp", "c.bmp"});
    directorio.directorioSalida = "salida";
    directorio.parametros.umbralJuntarReg = -0.5f;

    Opciones mezclado = segmentar({"a.bmp"}, "b.bmp");
    mezclado.dispositivo = 0;
    mezclado.parametros.umbralJuntarReg = 250.0f;

    Opciones guion = segmentar({"a.bmp"});
    guion.directorioSalida = "-d";

    return {
        {{"--help"}, orden(Orden::Ayuda)},
        {{"-h"}, orden(Orden::Ayuda)},
        {{"--report", "--help"}, orden(Orden::Ayuda)},
        {{"a.bmp", "--help", "--bogus"}, orden(Orden::Ayuda)},
        {{"--version"}, orden(Orden::Version)},
        {{"--report"}, orden(Orden::Informe)},
        {{"--devices"}, orden(Orden::Dispositivos)},
        {{"in.bmp", "out.bmp"}, segmentar({"in.bmp"}, "out.bmp")},
        {{"--grow-iterations", "10", "--join-iterations", "-3", "--grow-threshold", "-1",
          "--join-threshold", "1e-2", "--device", "2", "in.bmp", "out.bmp"},
         todo},
        {{"--grow-threshold=0.35", "--grow-iterations=0", "--join-iterations=-2147483648", "a.bmp",
          "b.bmp"},
         enLinea},
        {{"-o", "salida", "--join-threshold", "-.5", "a.bmp", "b.bmp", "c.bmp"}, directorio},
        {{"a.bmp", "--device", "0", "b.bmp", "--join-threshold", "2.5e2"}, mezclado},
        // "--" ends the options; the value of -o may itself start with '-'.
        {{"--", "-x.bmp", "--report"}, segmentar({"-x.bmp"}, "--report")},
        {{"-o", "-d", "a.bmp"}, guion},
        {{"-", "out.bmp"}, segmentar({"-"}, "out.bmp")},
    };
}

void expectSame(const Opciones& a, const Opciones& b) {
    EXPECT_EQ(a.orden, b.orden);
    EXPECT_EQ(a.parametros.iteracionesCrecReg, b.parametros.iteracionesCrecReg);
    EXPECT_EQ(a.parametros.iteracionesJuntarReg, b.parametros.iteracionesJuntarReg);
    EXPECT_EQ(a.parametros.umbralCrecReg, b.parametros.umbralCrecReg);
    EXPECT_EQ(a.parametros.umbralJuntarReg, b.parametros.umbralJuntarReg);
    EXPECT_EQ(a.dispositivo, b.dispositivo);
    EXPECT_EQ(a.entradas, b.entradas);
    EXPECT_EQ(a.salida, b.salida);
    EXPECT_EQ(a.directorioSalida, b.directorioSalida);
}

std::string mostrar(const Args& args) {
    std::string s;
    for (std::string_view a : args) {
        s += '[';
        s += a;
        s += ']';
    }
    return s;
}

// A locale that writes and reads numbers as "1.234,5".
struct ComaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(Opciones, AcceptedForms) {
    const std::locale antes =
        std::locale::global(std::locale(std::locale::classic(), new ComaDecimal));
    for (const Aceptado& c : aceptados()) {
        SCOPED_TRACE(mostrar(c.args));
        const AnalisisOpciones r = analizarOpciones(c.args);
        ASSERT_TRUE(r.opciones) << r.error;
        EXPECT_EQ(r.error, "");
        expectSame(*r.opciones, c.esperado);
    }
    std::locale::global(antes);
}

TEST(Opciones, DefaultsAreThoseOfTheWindowProgram) {
    const ParametrosSegmentacion p;
    EXPECT_EQ(p.iteracionesCrecReg, 50);
    EXPECT_EQ(p.iteracionesJuntarReg, 50);
    EXPECT_EQ(p.umbralCrecReg, 0.2f);
    EXPECT_EQ(p.umbralJuntarReg, 0.2f);
}

TEST(Opciones, RefusedForms) {
    struct Rechazado {
        Args args;
        std::string_view motivo;  // a part of the reason
    };
    const Rechazado casos[] = {
        {{}, "faltan la imagen de entrada y la de salida"},
        {{"a.bmp"}, "falta la imagen de salida"},
        {{"a.bmp", "b.bmp", "c.bmp"}, "use -o DIRECTORIO"},
        {{"--bogus", "--help"}, "opción desconocida: --bogus"},
        {{"-x", "a.bmp", "b.bmp"}, "opción desconocida: -x"},
        {{"a.bmp", "b.bmp", "--grow-iterations"}, "falta el valor de --grow-iterations"},
        {{"--grow-iterations", "abc", "a", "b"}, "\"abc\" no es un número entero"},
        {{"--grow-iterations", "1.5", "a", "b"}, "\"1.5\""},
        {{"--join-iterations", "2147483648", "a", "b"}, "\"2147483648\""},
        {{"--join-iterations", " 5", "a", "b"}, "\" 5\""},
        {{"--join-iterations", "+5", "a", "b"}, "\"+5\""},
        {{"--grow-threshold", "0,2", "a", "b"}, "\"0,2\" no es un número válido"},
        {{"--grow-threshold", "nan", "a", "b"}, "\"nan\""},
        {{"--join-threshold", "-inf", "a", "b"}, "\"-inf\""},
        {{"--join-threshold", "1e999", "a", "b"}, "\"1e999\""},
        {{"--join-threshold=", "a", "b"}, "\"\""},
        {{"--device", "-1", "a", "b"}, "\"-1\" no es un número de dispositivo"},
        {{"--device", "1", "--device", "1", "a", "b"}, "--device se ha dado dos veces"},
        {{"--report", "a.bmp"}, "--report no admite otros argumentos"},
        {{"--device", "0", "--devices"}, "--devices no admite otros argumentos"},
        {{"--report", "--devices"}, "--report y --devices no se pueden combinar"},
        {{"--version=2"}, "--version no lleva valor"},
        {{"--help=1"}, "--help no lleva valor"},
        {{"-o", "salida"}, "falta al menos una imagen de entrada"},
        {{"-o", "", "a.bmp"}, "-o necesita un directorio"},
        {{"", "b.bmp"}, "un nombre de archivo vacío"},
        // What the user typed stays on one line, control characters shown as escapes.
        {{"--jo\nin", "a", "b"}, "opción desconocida: --jo\\nin"},
        {{"--grow-threshold", "0.2\n\t\x01\x7f", "a", "b"}, "\"0.2\\n\\t\\x01\\x7f\""},
    };
    for (const Rechazado& c : casos) {
        SCOPED_TRACE(mostrar(c.args));
        const AnalisisOpciones r = analizarOpciones(c.args);
        EXPECT_FALSE(r.opciones);
        EXPECT_NE(r.error.find(c.motivo), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

}  // namespace
