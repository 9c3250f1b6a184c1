// The command line of tesel-batch: what each form of arguments asks for, and what is refused.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Opciones.h"
#include "document/FormatosImagen.h"

using namespace tesel::cli;

namespace {

using Args = std::vector<std::string_view>;

// Expected result of a segmentation run. Only the order, the inputs and the output are set, so the
// other fields keep the defaults of Opciones; comparing against it also checks that the parser
// leaves options absent from the line at their defaults. Callers that expect -o leave salida empty
// and fill directorioSalida themselves.
Opciones segmentar(std::vector<std::string> entradas, std::string salida = {}) {
    Opciones o;
    o.orden = Orden::Segmentar;
    o.entradas = std::move(entradas);
    o.salida = std::move(salida);
    return o;
}

// Expected result for an order that takes no images: nothing but the order differs from a default
// Opciones. Inside the body the parameter hides the function of the same name.
Opciones orden(Orden orden) {
    Opciones o;
    o.orden = orden;
    return o;
}

// One accepted line and the exact Opciones it must give. Args holds string_views, which own
// nothing; the rows use string literals, which outlive them.
struct Aceptado {
    Args args;
    Opciones esperado;
};

// Builds the expectations that need more than one field first, under a name, then pairs them with
// their arguments in the list at the end. To add a form, start from segmentar() or orden() and set
// just what the line changes.
std::vector<Aceptado> aceptados() {
    Opciones todo = segmentar({"in.bmp"}, "out.bmp");
    // By position: grow iterations, join iterations, grow threshold, join threshold, as the row
    // with 10, -3, -1 and 1e-2 gives them. Reordering the fields of the struct would shift these
    // values. Negative iterations and thresholds are accepted as they stand.
    todo.parametros = {10, -3, -1.0f, 0.01f};
    todo.dispositivo = 2;

    Opciones enLinea = segmentar({"a.bmp"}, "b.bmp");
    enLinea.parametros.umbralCrecReg = 0.35f;
    enLinea.parametros.iteracionesCrecReg = 0;
    // The lowest int is still accepted. At the other end RefusedForms gives 2147483648, one past
    // INT_MAX, which is refused.
    enLinea.parametros.iteracionesJuntarReg = INT_MIN;

    // With -o each name without an option is an input, so the third one is no error and salida
    // stays empty. The threshold is typed "-.5": a value may start with '-' and lack the digit
    // before the point.
    Opciones directorio = segmentar({"a.bmp", "b.bmp", "c.bmp"});
    directorio.directorioSalida = "salida";
    directorio.parametros.umbralJuntarReg = -0.5f;

    // Options may stand between and after the names; the two names still pair up as input and
    // output.
    Opciones mezclado = segmentar({"a.bmp"}, "b.bmp");
    mezclado.dispositivo = 0;
    mezclado.parametros.umbralJuntarReg = 250.0f;

    // What follows -o is taken as its value even when it looks like an option, so "-d" becomes the
    // directory and is not refused as unknown.
    Opciones guion = segmentar({"a.bmp"});
    guion.directorioSalida = "-d";

    Opciones unido = segmentar({"a.jpg"});
    unido.directorioSalida = "DIR";

    // The output's suffix names the format; --format may say the same.
    Opciones png = segmentar({"a.jpg"}, "b.PNG");
    // The suffix is matched whatever its case. formatoDado stays false because the format came
    // from the name and not from --format.
    png.formato = tesel::FormatoImagen::PNG;
    // Copied after the format is set, so the two expectations differ in the flag alone: the same
    // format, this time asked for.
    Opciones pngDicho = png;
    pngDicho.formatoDado = true;
    // No suffix is accepted too and leaves the default format. RefusedForms shows which one that
    // is: there "b" beside --format png is refused as a name of BMP.
    Opciones sinSufijo = segmentar({"a.png"}, "resultado");
    // Only the last part of the path counts: the dot in the directory "c.d" starts no suffix.
    Opciones tiff = segmentar({"a.png"}, "c.d/e.tiff");
    tiff.formato = tesel::FormatoImagen::TIFF;

    // The standard streams: the output's format from --format.
    Opciones tuberia = segmentar({"-"}, "-");
    tuberia.formato = tesel::FormatoImagen::WebP;
    tuberia.formatoDado = true;

    // Regions: files of their own without -o, beside each output with it.
    Opciones regiones = segmentar({"a.jpg"}, "b.png");
    regiones.formato = tesel::FormatoImagen::PNG;
    regiones.etiquetas = true;
    // The name is kept as typed, capitals included. The regions can go to the standard output here
    // because the image and the map both have files; two results sent to "-" are refused.
    regiones.archivoEtiquetas = "m.PNG";
    regiones.regiones = true;
    regiones.archivoRegiones = "-";
    // With -o neither --labels nor --regions takes a name: in the row "--regions" is followed by
    // "a.jpg", which must come out as an input, and both file names stay at their defaults.
    Opciones regionesLote = segmentar({"a.jpg", "b.jpg"});
    regionesLote.directorioSalida = "out";
    regionesLote.etiquetas = true;
    regionesLote.regiones = true;
    regionesLote.formato = tesel::FormatoImagen::PNG;
    regionesLote.formatoDado = true;
    regionesLote.trabajos = 3;
    regionesLote.silencio = true;

    // Help wins over whatever else is on the line, before or after it, even an unknown option or
    // an order that otherwise admits no company. That is why "--bogus --help" stands here while
    // "--bogus" with two images stands among the refused forms.
    return {
        {{"--help"}, orden(Orden::Ayuda)},
        {{"-h"}, orden(Orden::Ayuda)},
        {{"--report", "--help"}, orden(Orden::Ayuda)},
        {{"a.bmp", "--help", "--bogus"}, orden(Orden::Ayuda)},
        {{"--bogus", "--help"}, orden(Orden::Ayuda)},
        {{"--version"}, orden(Orden::Version)},
        {{"-v"}, orden(Orden::Version)},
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
        {{"-oDIR", "a.jpg"}, unido},
        {{"-", "out.bmp"}, segmentar({"-"}, "out.bmp")},
        {{"a.jpg", "b.PNG"}, png},
        {{"--format", "png", "a.jpg", "b.PNG"}, pngDicho},
        {{"a.png", "resultado"}, sinSufijo},
        {{"a.png", "c.d/e.tiff"}, tiff},
        {{"--format=webp", "-", "-"}, tuberia},
        {{"--labels", "m.PNG", "a.jpg", "b.png", "--regions", "-"}, regiones},
        {{"-o", "out", "--labels", "--regions", "a.jpg", "b.jpg", "--format", "png", "--jobs", "3",
          "--quiet"},
         regionesLote},
    };
}

// Compares field by field so that a failure names the field, and with EXPECT so that one
// difference does not hide the next. A field added to Opciones needs its line here, or a wrong
// value in it goes unnoticed by AcceptedForms.
void expectSame(const Opciones& a, const Opciones& b) {
    EXPECT_EQ(a.orden, b.orden);
    EXPECT_EQ(a.parametros.metodo, b.parametros.metodo);
    EXPECT_EQ(a.parametros.iteracionesCrecReg, b.parametros.iteracionesCrecReg);
    EXPECT_EQ(a.parametros.iteracionesJuntarReg, b.parametros.iteracionesJuntarReg);
    EXPECT_EQ(a.parametros.umbralCrecReg, b.parametros.umbralCrecReg);
    EXPECT_EQ(a.parametros.umbralJuntarReg, b.parametros.umbralJuntarReg);
    EXPECT_EQ(a.dispositivo, b.dispositivo);
    EXPECT_EQ(a.entradas, b.entradas);
    EXPECT_EQ(a.salida, b.salida);
    EXPECT_EQ(a.directorioSalida, b.directorioSalida);
    EXPECT_EQ(a.formato, b.formato);
    EXPECT_EQ(a.formatoDado, b.formatoDado);
    EXPECT_EQ(a.etiquetas, b.etiquetas);
    EXPECT_EQ(a.archivoEtiquetas, b.archivoEtiquetas);
    EXPECT_EQ(a.regiones, b.regiones);
    EXPECT_EQ(a.archivoRegiones, b.archivoRegiones);
    EXPECT_EQ(a.labelMapFormat, b.labelMapFormat);
    EXPECT_EQ(a.labelMapFormatGiven, b.labelMapFormatGiven);
    EXPECT_EQ(a.trabajos, b.trabajos);
    EXPECT_EQ(a.silencio, b.silencio);
}

// Labels a case in the failure output. The brackets keep empty arguments and inner blanks visible:
// {"-o", "", "a.bmp"} reads [-o][][a.bmp].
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
    // Each char is a group size as a number, hence the byte 3 and not the digit '3'; the last size
    // repeats, so thousands and millions are both split.
    std::string do_grouping() const override { return "\3"; }
};

// Runs the accepted forms under a locale where the point separates thousands. A parser that read
// numbers through a stream with the global locale would not get 0.35 from "0.35", so the rows with
// fractions show that parsing does not depend on it.
TEST(Opciones, AcceptedForms) {
    // global() returns the locale it replaces, kept here to be put back. The new locale owns the
    // facet and deletes it with its last reference, so the bare new needs no delete.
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

// Pins the default values as literals. The other tests build their expectations from the same
// default constructor, so a changed default would pass them unseen and fail only here.
TEST(Opciones, DefaultsAreThoseOfTheWindowProgram) {
    const ParametrosSegmentacion p;
    EXPECT_EQ(p.iteracionesCrecReg, 50);
    EXPECT_EQ(p.iteracionesJuntarReg, 50);
    EXPECT_EQ(p.umbralCrecReg, 0.2f);
    EXPECT_EQ(p.umbralJuntarReg, 0.2f);
}

// Each line must give no options and a reason that contains the expected text. Matching a part
// lets the rest of the message change without touching the table.
TEST(Opciones, RefusedForms) {
    struct Rechazado {
        Args args;
        std::string_view motivo;  // a part of the reason
    };
    // A number must fill its whole argument: a leading blank, a plus sign, a decimal comma or a
    // fraction for an integer is refused, as are nan and infinities. Giving an option twice is
    // refused even when both values are equal, as with the two "--device 1".
    const Rechazado casos[] = {
        {{}, "faltan la imagen de entrada y la de salida"},
        {{"a.bmp"}, "falta la imagen de salida"},
        {{"a.bmp", "b.bmp", "c.bmp"}, "use -o DIRECTORIO"},
        {{"--bogus", "a.bmp", "b.bmp"}, "opción desconocida: --bogus"},
        {{"-x", "a.bmp", "b.bmp"}, "opción desconocida: -x"},
        {{"a.bmp", "b.bmp", "--grow-iterations"}, "falta el valor de --grow-iterations"},
        {{"a.bmp", "-o"}, "falta el valor de -o"},
        {{"a.bmp", "b.bmp", "--labels"}, "falta el valor de --labels"},
        {{"--grow-iterations", "abc", "a", "b"}, "\"abc\" no es un número entero"},
        {{"--grow-iterations", "1.5", "a", "b"}, "\"1.5\""},
        {{"--join-iterations", "2147483648", "a", "b"}, "\"2147483648\""},
        {{"--join-iterations", " 5", "a", "b"}, "\" 5\""},
        {{"--join-iterations", "+5", "a", "b"}, "\"+5\""},
        {{"--grow-threshold", "0,2", "a", "b"}, "\"0,2\" no es un número válido"},
        {{"--grow-threshold", "nan", "a", "b"}, "\"nan\""},
        {{"--join-threshold", "-inf", "a", "b"}, "\"-inf\""},
        {{"--join-threshold", "1e999", "a", "b"}, "\"1e999\""},
        {{"--device", "-1", "a", "b"}, "\"-1\" no es un número de dispositivo"},
        {{"--device", "1", "--device", "1", "a", "b"}, "--device se ha dado dos veces"},
        {{"--jobs", "0", "-o", "d", "a"}, "\"0\" no es un número de trabajos válido"},
        {{"--jobs", "x", "-o", "d", "a"}, "\"x\" no es un número de trabajos válido"},
        {{"--format", "gif", "-o", "d", "a"}, "\"gif\" no es un formato que se pueda escribir"},
        {{"--report", "a.bmp"}, "--report no admite otros argumentos"},
        {{"--device", "0", "--devices"}, "--devices no admite otros argumentos"},
        {{"--quiet", "--version"}, "--version no admite otros argumentos"},
        {{"--report", "--devices"}, "--report y --devices no se pueden combinar"},
        {{"--version=2"}, "--version no lleva valor"},
        {{"--help=1"}, "--help no lleva valor"},
        {{"--quiet=no", "a", "b"}, "--quiet no lleva valor"},
        {{"-o", "salida"}, "falta al menos una imagen de entrada"},
        {{"-o", "", "a.bmp"}, "-o necesita un directorio"},
        {{"", "b.bmp"}, "un nombre de archivo vacío"},
        {{"-o", "d", "-"}, "la entrada estándar (-) no tiene un nombre"},
        // The output's suffix decides its format before any work: an unknown one is refused.
        {{"a.bmp", "b.gif"}, "b.gif: el sufijo no corresponde a ningún formato"},
        {{"a.bmp", "b."}, "b.: el sufijo no corresponde"},
        {{"--format", "png", "a.bmp", "b.jpg"}, "--format pide PNG y b.jpg es un nombre de JPEG"},
        {{"--format", "png", "a.bmp", "b"}, "--format pide PNG y b es un nombre de BMP"},
        {{"--labels", "m.jpg", "a.bmp", "b.png"},
         "m.jpg: el mapa de etiquetas es un PNG o un TIFF; su nombre acaba en .png, .tif o .tiff"},
        {{"--labels=-", "a.bmp", "-"}, "solo uno de los resultados puede ir a la salida estándar"},
        {{"-o", "d", "--labels=m.png", "a.bmp"}, "--labels no lleva valor: con -o"},
        // "--" as the value of --regions ends nothing: the -o after it is an option, yet
        // --regions was read as taking a name.
        {{"--regions", "--", "-o", "d", "a.bmp"}, "no se entienden los argumentos"},
        // What the user typed stays on one line, control characters and bytes that are no
        // UTF-8 shown as escapes.
        {{"--jo\nin", "a", "b"}, "opción desconocida: --jo\\nin"},
        {{"--grow-threshold", "0.2\n\t\x01\x7f", "a", "b"}, "\"0.2\\n\\t\\x01\\x7f\""},
        {{"--grow-threshold", "\xff\xc3\xa9", "a", "b"}, "\"\\xffé\""},
    };
    for (const Rechazado& c : casos) {
        SCOPED_TRACE(mostrar(c.args));
        const AnalisisOpciones r = analizarOpciones(c.args);
        EXPECT_FALSE(r.opciones);
        EXPECT_NE(r.error.find(c.motivo), std::string::npos) << r.error;
        // Asked of each row, not just those with control characters in them: a reason must fit on
        // one line whatever the arguments hold.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

// Kept at namespace scope, unlike the struct local to RefusedForms, because expectRefused takes it
// and the tests of the method and of the label map share it.
struct Rechazo {
    Args args;
    std::string_view motivo;  // a part of the reason
};

// Makes the same three checks as the loop of RefusedForms. The trace lasts until the function
// returns, so each failure shows its arguments, and using only EXPECT lets the caller's loop go on
// to the next case.
void expectRefused(const Rechazo& c) {
    SCOPED_TRACE(mostrar(c.args));
    const AnalisisOpciones r = analizarOpciones(c.args);
    EXPECT_FALSE(r.opciones);
    EXPECT_NE(r.error.find(c.motivo), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
}

// --method names the method, whose defaults stand for the values not given, wherever on the line
// those that are given stand; the join iterations are taken even where the method uses none.
// A threshold is a float: any number within its range is taken, one too small to tell from 0 as
// 0 (or the nearest float there is), one beyond its largest refused.
TEST(Opciones, ThresholdsWithinSinglePrecisionsRange) {
    // The edges come from the float type: its smallest value above zero is about 1.4e-45, so
    // 1.5e-45 rounds to it, while 1e-46 is under half of it and becomes 0. At the top 3.4028234e38
    // rounds to FLT_MAX and 3.5e38 is past it. 1e50 would fit a double, so its refusal shows that
    // the float's range is the one that counts.
    const struct {
        const char* texto;
        std::optional<float> valor;  // none: refused
    } casos[] = {
        {"0", 0.0f},
        {"-0", -0.0f},
        {"-2.5", -2.5f},
        {"1e-50", 0.0f},
        {"-1e-50", -0.0f},
        {"1e-400", 0.0f},   // too small for a double as well
        {"1e-5000", 0.0f},  // and for any type at all
        {"0.0000000000000000000000000000000000000000000000000000000001", 0.0f},
        {"1e-46", 0.0f},
        {"1e-40", 1e-40f},  // below the normal floats: the nearest one there is
        {"1.5e-45", 1.4e-45f},
        {"1e-38", 1e-38f},
        {"3.4028234e38", FLT_MAX},
        {"-3.4028234e38", -FLT_MAX},
        {"1e50", std::nullopt},
        {"-1e50", std::nullopt},
        {"3.5e38", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e5000", std::nullopt},
    };
    for (const auto& c : casos) {
        // Both thresholds go through each row, so neither option can have a range or a message of
        // its own.
        for (const char* opcion : {"--grow-threshold", "--join-threshold"}) {
            SCOPED_TRACE(std::string(opcion) + " " + c.texto);
            const AnalisisOpciones r = analizarOpciones({opcion, c.texto, "a.bmp", "b.bmp"});
            if (!c.valor) {
                EXPECT_FALSE(r.opciones);
                // Here the whole message is compared. insert puts the opening quote before the
                // text, so 1e50 given to --grow-threshold must yield: "1e50" no es un número
                // válido para --grow-threshold.
                EXPECT_EQ(r.error, std::string(c.texto).insert(0, 1, '"') +
                                       "\" no es un número válido para " + opcion);
                continue;
            }
            // ASSERT and not EXPECT, because the optional is dereferenced next; without a value
            // that would be undefined behaviour.
            ASSERT_TRUE(r.opciones) << r.error;
            // opcion is a const char*, and == between two of those compares addresses; the
            // string_view makes it compare the text.
            const float leido = opcion == std::string_view("--grow-threshold")
                                    ? r.opciones->parametros.umbralCrecReg
                                    : r.opciones->parametros.umbralJuntarReg;
            EXPECT_EQ(leido, *c.valor);
            // 0.0f and -0.0f compare equal, so the check above would pass with the sign lost. This
            // one holds "-0" and "-1e-50" to a negative zero.
            EXPECT_EQ(std::signbit(leido), std::signbit(*c.valor));
        }
    }
}

TEST(Opciones, TheMethodAndItsDefaults) {
    // A default-constructed set of parameters is that of tiles, the method used when --method is
    // absent; the first two rows of the table expect the same values.
    const ParametrosSegmentacion tiles;
    const auto regions = ParametrosSegmentacion::defaultsFor(SegmentationMethod::Regions);
    // Guards the table: were both sets of defaults equal, the rows could not tell whether --method
    // had any effect.
    ASSERT_NE(regions, tiles);
    ASSERT_EQ(regions.metodo, SegmentationMethod::Regions);
    // For the row where --grow-threshold comes before --method=regions. Filling in the method's
    // defaults on reaching --method would overwrite the 0.3 already read; it must survive while
    // the rest become those of regions.
    ParametrosSegmentacion crecimientoAntes = regions;
    crecimientoAntes.umbralCrecReg = 0.3f;
    // Two values given after the method: these replace its defaults and the grow values stay those
    // of regions.
    ParametrosSegmentacion unionDada = regions;
    unionDada.iteracionesJuntarReg = 3;
    unionDada.umbralJuntarReg = 0.5f;
    // Again a value ahead of --method, this time with the method that is the default anyway:
    // naming it must not reset the 7.
    ParametrosSegmentacion tilesConUnion = tiles;
    tilesConUnion.iteracionesJuntarReg = 7;
    const struct {
        Args args;
        ParametrosSegmentacion esperados;
    } buenos[] = {
        {{"a.bmp", "b.bmp"}, tiles},
        {{"--method", "tiles", "a.bmp", "b.bmp"}, tiles},
        {{"--method", "regions", "a.bmp", "b.bmp"}, regions},
        {{"--grow-threshold", "0.3", "--method=regions", "a.bmp", "b.bmp"}, crecimientoAntes},
        {{"--method", "regions", "--join-iterations", "3", "--join-threshold", "0.5", "a", "b"},
         unionDada},
        {{"--join-iterations", "7", "--method", "tiles", "a", "b"}, tilesConUnion},
        {{"-o", "d", "--method", "regions", "a.bmp", "c.png"}, regions},
    };
    for (const auto& c : buenos) {
        SCOPED_TRACE(mostrar(c.args));
        const AnalisisOpciones r = analizarOpciones(c.args);
        ASSERT_TRUE(r.opciones) << r.error;
        EXPECT_EQ(r.opciones->orden, Orden::Segmentar);
        EXPECT_TRUE(r.opciones->parametros == c.esperados);
    }

    // Method names are matched exactly, so "Regions" is refused, although format names and
    // suffixes are taken in either case. An empty name is refused with its own quotes shown, and a
    // bad number is still reported when a method is given.
    const Rechazo malos[] = {
        {{"--method", "bogus", "a", "b"},
         "\"bogus\" no es un método de segmentación (tiles, regions)"},
        {{"--method", "Regions", "a", "b"}, "\"Regions\" no es un método de segmentación"},
        {{"--method", "", "a", "b"}, "\"\" no es un método de segmentación"},
        {{"--method", "tiles", "--method", "regions", "a", "b"}, "--method se ha dado dos veces"},
        {{"a", "b", "--method"}, "falta el valor de --method"},
        {{"--devices", "--method", "tiles"}, "--devices no admite otros argumentos"},
        {{"--method", "regions", "--grow-iterations", "x", "a", "b"},
         "\"x\" no es un número entero válido para --grow-iterations"},
    };
    for (const Rechazo& c : malos) expectRefused(c);
}

// A named label map is a PNG or a TIFF as its suffix says; --labels-format chooses for -o and the
// standard output, and must agree with a named map.
TEST(Opciones, TheLabelMapsFormat) {
    using tesel::LabelMapFormat;
    // dado tells whether --labels-format was on the line, not whether the format is known: a map
    // named m.tif is TIFF with dado false. Without a name or an option to decide, the format is
    // PNG. A name that is nothing but ".png" counts as having that suffix, and in "d.png/M.TIFF"
    // only the last part decides.
    const struct {
        Args args;
        LabelMapFormat formato;
        bool dado;
    } buenos[] = {
        {{"--labels", "m.png", "a", "b.bmp"}, LabelMapFormat::PNG, false},
        {{"--labels", "m.tif", "a", "b.bmp"}, LabelMapFormat::TIFF, false},
        {{"--labels", "d.png/M.TIFF", "a", "b.bmp"}, LabelMapFormat::TIFF, false},
        {{"--labels", ".png", "a", "b.bmp"}, LabelMapFormat::PNG, false},
        {{"--labels", "-", "a", "b.bmp"}, LabelMapFormat::PNG, false},
        {{"--labels", "-", "--labels-format", "tif", "a", "b.bmp"}, LabelMapFormat::TIFF, true},
        {{"--labels-format=png", "--labels", "m.PNG", "a", "b.bmp"}, LabelMapFormat::PNG, true},
        {{"--labels-format", "TIFF", "--labels", "m.tif", "a", "b.bmp"},
         LabelMapFormat::TIFF,
         true},
        {{"-o", "d", "--labels", "a"}, LabelMapFormat::PNG, false},
        {{"-o", "d", "--labels", "--labels-format", "tif", "a"}, LabelMapFormat::TIFF, true},
        {{"-o", "d", "--labels-format", "tiff", "--labels", "a"}, LabelMapFormat::TIFF, true},
    };
    for (const auto& c : buenos) {
        SCOPED_TRACE(mostrar(c.args));
        const AnalisisOpciones r = analizarOpciones(c.args);
        ASSERT_TRUE(r.opciones) << r.error;
        EXPECT_TRUE(r.opciones->etiquetas);
        EXPECT_EQ(r.opciones->labelMapFormat, c.formato);
        EXPECT_EQ(r.opciones->labelMapFormatGiven, c.dado);
    }

    // A map's name must end in a known suffix: "mapa" is refused, where an output image without
    // one is accepted, and in "m.tif.bak" only the last suffix counts. --labels-format needs
    // --labels itself; --regions does not stand in for it.
    const Rechazo malos[] = {
        {{"--labels", "m.jpg", "a", "b"}, "m.jpg: el mapa de etiquetas es un PNG o un TIFF"},
        {{"--labels", "mapa", "a", "b"}, "mapa: el mapa de etiquetas es un PNG o un TIFF"},
        {{"--labels", "m.tif.bak", "a", "b"}, "m.tif.bak: el mapa de etiquetas"},
        {{"--labels-format", "png", "--labels", "m.tif", "a", "b"},
         "--labels-format pide PNG y m.tif es un nombre de TIFF"},
        {{"--labels-format", "tif", "--labels", "m.png", "a", "b"},
         "--labels-format pide TIFF y m.png es un nombre de PNG"},
        {{"-o", "d", "--labels", "--labels-format", "jpg", "a"},
         "\"jpg\" no es un formato de mapa de etiquetas (png, tif, tiff)"},
        {{"--labels-format", "tif", "a", "b"}, "--labels-format no sirve sin --labels"},
        {{"-o", "d", "--regions", "--labels-format", "tif", "a"},
         "--labels-format no sirve sin --labels"},
        {{"-o", "d", "--labels", "--labels-format", "tif", "--labels-format", "tif", "a"},
         "--labels-format se ha dado dos veces"},
        {{"--report", "--labels-format", "tif"}, "--report no admite otros argumentos"},
    };
    for (const Rechazo& c : malos) expectRefused(c);
}

// With -o each result is named after its input, with the suffix of its format, and the regions
// files after the result.
TEST(Opciones, NamesOfABatchsResults) {
    using tesel::FormatoImagen;
    // The input's directory is dropped and only its last suffix replaced, so a.b.tiff gives
    // a.b.png. A slash ending the directory is not doubled. In "/x.d/sin-sufijo" the dot belongs
    // to the directory, and the leading dot of ".oculto" starts no suffix, so there the new one is
    // appended. The byte \xe9 alone is not valid UTF-8 and must pass through unchanged.
    const struct {
        const char* directorio;
        const char* entrada;
        FormatoImagen formato;
        const char* salida;
        const char* etiquetas;
        const char* regiones;
    } casos[] = {
        {"out", "fotos/a.jpg", FormatoImagen::BMP, "out/a.bmp", "out/a.labels.png",
         "out/a.regions.csv"},
        {"out/", "a.b.tiff", FormatoImagen::PNG, "out/a.b.png", "out/a.b.labels.png",
         "out/a.b.regions.csv"},
        {"/tmp/o", "/x.d/sin-sufijo", FormatoImagen::JPEG, "/tmp/o/sin-sufijo.jpg",
         "/tmp/o/sin-sufijo.labels.png", "/tmp/o/sin-sufijo.regions.csv"},
        {".", ".oculto", FormatoImagen::WebP, "./.oculto.webp", "./.oculto.labels.png",
         "./.oculto.regions.csv"},
        {"o", "caf\xe9.BMP", FormatoImagen::TIFF, "o/caf\xe9.tif", "o/caf\xe9.labels.png",
         "o/caf\xe9.regions.csv"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        // The other two names are derived from this result and not from the input: out/a.bmp loses
        // its suffix and gains .labels.png or .regions.csv. What this call returns is therefore
        // the base that keeps the three files of one input together.
        const std::string salida = salidaEnDirectorio(c.directorio, c.entrada, c.formato);
        EXPECT_EQ(salida, c.salida);
        EXPECT_EQ(etiquetasJuntoA(salida), c.etiquetas);
        // The TIFF map is named as the PNG one, with its own suffix.
        std::string tif = c.etiquetas;
        // The last four characters are ".png" in each row, so out/a.labels.png becomes
        // out/a.labels.tif. The call above with no format must give the PNG name, which makes PNG
        // the default of that parameter.
        tif.replace(tif.size() - 4, 4, ".tif");
        EXPECT_EQ(etiquetasJuntoA(salida, tesel::LabelMapFormat::TIFF), tif);
        EXPECT_EQ(regionesJuntoA(salida), c.regiones);
    }
}

}  // namespace
