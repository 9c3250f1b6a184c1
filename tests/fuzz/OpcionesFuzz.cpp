// Fuzzes the command line of tesel-batch: the input is a list of arguments separated by NUL
// bytes. A refusal says why in one line; an accepted command line asks for something whole, and
// written back out as arguments it is read as the very same request.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Opciones.h"
#include "document/FormatosImagen.h"

namespace {

using tesel::cli::Opciones;
using tesel::cli::Orden;

// Each input makes one round trip: LLVMFuzzerTestOneInput cuts it into arguments, analizarOpciones
// parses them, and an accepted request is checked against the rules it must keep. Then argumentos
// turns it back into arguments, which are parsed again, and iguales compares the two requests.
// Every broken rule goes through comprobar, which names it on stderr and aborts, so the fuzzer
// records that input as a crash. Nothing is kept from one input to the next.
void comprobar(bool condicion, const char* que) {
    if (!condicion) {
        std::fprintf(stderr, "command line fuzz: broken: %s\n", que);
        std::abort();
    }
}

// The fields are listed by hand. One added to Opciones has to be added here and in argumentos too,
// or its loss in the round trip goes unnoticed.
bool iguales(const Opciones& a, const Opciones& b) {
    return a.orden == b.orden && a.parametros == b.parametros && a.dispositivo == b.dispositivo &&
           a.entradas == b.entradas && a.salida == b.salida &&
           a.directorioSalida == b.directorioSalida && a.formato == b.formato &&
           a.formatoDado == b.formatoDado && a.etiquetas == b.etiquetas &&
           a.archivoEtiquetas == b.archivoEtiquetas && a.regiones == b.regiones &&
           a.archivoRegiones == b.archivoRegiones && a.labelMapFormat == b.labelMapFormat &&
           a.labelMapFormatGiven == b.labelMapFormatGiven && a.trabajos == b.trabajos &&
           a.silencio == b.silencio;
}

const char* nombreCorto(tesel::FormatoImagen f) {
    // The suffix without its dot is a name --format takes.
    return tesel::sufijoDe(f) + 1;
}

// Without a precision, to_chars writes the shortest text that reads back as exactly the same
// float, whatever the locale: 0.2f becomes "0.2". It adds no terminating NUL, so the string is
// built from the range up to fin.
std::string real(float v) {
    char texto[64];
    const auto [fin, ec] = std::to_chars(texto, texto + sizeof texto, v);
    comprobar(ec == std::errc(), "a number written out");
    return std::string(texto, fin);
}

// The request as arguments: every value given, the names after "--".
std::vector<std::string> argumentos(const Opciones& o) {
    // These four orders are written as a lone flag and drop every other field, yet iguales still
    // compares them all.
    switch (o.orden) {
        case Orden::Ayuda:
            return {"--help"};
        case Orden::Version:
            return {"--version"};
        case Orden::Informe:
            return {"--report"};
        case Orden::Dispositivos:
            return {"--devices"};
        case Orden::Segmentar:
            break;
    }
    std::vector<std::string> a = {
        "--method",          methodName(o.parametros.metodo),
        "--grow-iterations", std::to_string(o.parametros.iteracionesCrecReg),
        "--join-iterations", std::to_string(o.parametros.iteracionesJuntarReg),
        "--grow-threshold",  real(o.parametros.umbralCrecReg),
        "--join-threshold",  real(o.parametros.umbralJuntarReg)};
    // Optional values are written only when present, because iguales also tells an absent value
    // from a given one.
    if (o.dispositivo) {
        a.push_back("--device");
        a.push_back(std::to_string(*o.dispositivo));
    }
    if (o.directorioSalida) {
        a.push_back("-o");
        a.push_back(*o.directorioSalida);
    }
    if (o.formatoDado) {
        a.push_back("--format");
        a.push_back(nombreCorto(o.formato));
    }
    if (o.trabajos) {
        a.push_back("--jobs");
        a.push_back(std::to_string(*o.trabajos));
    }
    if (o.silencio) a.push_back("--quiet");
    // Without an output folder the flag is followed by the label map's file name; with one it
    // stands alone. Regions follow the same pattern below.
    if (o.etiquetas) {
        a.push_back("--labels");
        if (!o.directorioSalida) a.push_back(o.archivoEtiquetas);
    }
    if (o.labelMapFormatGiven) {
        a.push_back("--labels-format");
        a.push_back(o.labelMapFormat == tesel::LabelMapFormat::TIFF ? "tif" : "png");
    }
    if (o.regiones) {
        a.push_back("--regions");
        if (!o.directorioSalida) a.push_back(o.archivoRegiones);
    }
    // After "--" a name that starts with a dash is still read as a name, not as an option.
    a.push_back("--");
    a.insert(a.end(), o.entradas.begin(), o.entradas.end());
    // Without a folder the output is the last name, after the single input: "-- in.png out.png".
    if (!o.directorioSalida) a.push_back(o.salida);
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view entrada(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args;
    // The <= keeps an empty last argument: "a" followed by NUL gives "a" and "". Whatever follows
    // the 64th argument is ignored.
    for (size_t inicio = 0; inicio <= entrada.size() && args.size() < 64;) {
        const size_t nul = entrada.find('\0', inicio);
        const size_t fin = nul == std::string_view::npos ? entrada.size() : nul;
        args.push_back(entrada.substr(inicio, fin - inicio));
        inicio = fin + 1;
    }
    // For an empty input the loop has pushed one empty argument; clearing it tests a command line
    // with no arguments.
    if (size == 0) args.clear();

    const tesel::cli::AnalisisOpciones a = tesel::cli::analizarOpciones(args);
    if (!a.opciones) {
        comprobar(!a.error.empty(), "a reason for a refusal");
        comprobar(a.error.find('\n') == std::string::npos, "a reason of one line");
        return 0;
    }
    comprobar(a.error.empty(), "no reason on success");
    // Refers into a, which must live until the final comparison.
    const Opciones& o = *a.opciones;
    if (o.orden == Orden::Segmentar) {
        comprobar(!o.entradas.empty(), "an input to segment");
        for (const std::string& e : o.entradas) comprobar(!e.empty(), "no empty input name");
        if (o.directorioSalida) {
            comprobar(!o.directorioSalida->empty() && o.salida.empty(), "a folder for -o");
            comprobar(o.archivoEtiquetas.empty() && o.archivoRegiones.empty(),
                      "no names of their own for the regions' files with -o");
            for (const std::string& e : o.entradas)
                comprobar(e != tesel::cli::kFlujoEstandar, "no standard input with -o");
        } else {
            comprobar(o.entradas.size() == 1 && !o.salida.empty(), "one input, one output");
            // The standard stream has no suffix to name a format, so it is exempt here and for the
            // label map below.
            if (o.salida != tesel::cli::kFlujoEstandar)
                comprobar(tesel::formatoPorNombre(o.salida) == o.formato,
                          "the output's format is the one its suffix names");
            if (o.etiquetas && o.archivoEtiquetas != tesel::cli::kFlujoEstandar)
                comprobar(tesel::labelMapFormatOf(o.archivoEtiquetas) == o.labelMapFormat,
                          "the label map's format is the one its suffix names");
            // Holds both ways: a file asked for has a name, and a name is present only if its file
            // was asked for.
            comprobar(o.etiquetas == !o.archivoEtiquetas.empty() &&
                          o.regiones == !o.archivoRegiones.empty(),
                      "a name for each regions' file asked for");
        }
        comprobar(!o.labelMapFormatGiven || o.etiquetas, "a label map for its format");
        comprobar(!o.dispositivo || *o.dispositivo >= 0, "a device number");
        comprobar(!o.trabajos || (*o.trabajos >= 1 && *o.trabajos <= 1024), "a number of jobs");
    }

    const std::vector<std::string> otra = argumentos(o);
    // These views point into the strings of otra, which must stay alive and unchanged while they
    // are parsed.
    const std::vector<std::string_view> vistas(otra.begin(), otra.end());
    const tesel::cli::AnalisisOpciones b = tesel::cli::analizarOpciones(vistas);
    // Has to come before the comparison, which dereferences b.opciones.
    comprobar(b.opciones.has_value(), "the request written back being accepted");
    comprobar(iguales(o, *b.opciones), "the request written back read as the same");
    return 0;
}
