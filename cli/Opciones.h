// The command line of tesel-batch: what the user asked for, read from the arguments alone (no
// file is touched and nothing is printed here). The arguments are taken as the bytes they are:
// a file name need not be UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/ArchivosRegiones.h"
#include "document/FormatosImagen.h"
#include "document/Segmentacion.h"

namespace tesel::cli {
// What separates the folders of a path: '/', and on Windows '\\' too.
#ifdef _WIN32
inline constexpr std::string_view kSeparadores = "/\\";
#else
inline constexpr std::string_view kSeparadores = "/";
#endif
}  // namespace tesel::cli

namespace tesel::cli {

enum class Orden {
    Ayuda,         // -h, --help: the usage on standard output
    Version,       // -v, --version
    Informe,       // --report: the diagnostic report
    Dispositivos,  // --devices: the qualifying devices, best first
    Segmentar,     // INPUT OUTPUT, or -o DIR INPUT...
};

// What stands for the standard input (as an input) or output (as an output).
inline constexpr std::string_view kFlujoEstandar = "-";

struct Opciones {
    Orden orden = Orden::Ayuda;
    // --method and the four values: those not given are the method's defaults.
    ParametrosSegmentacion parametros;
    std::optional<int> dispositivo;  // --device N; none: the best qualifying device
    std::vector<std::string> entradas;
    std::string salida;                           // OUTPUT, when -o is not given
    std::optional<std::string> directorioSalida;  // -o DIR: one result per input, named after it
    // --format NAME. The format of every output: for -o and the standard output as given (BMP
    // when not), for a named output the one its suffix names (which --format must agree with).
    FormatoImagen formato = FormatoImagen::BMP;
    bool formatoDado = false;
    // --labels and --regions: the label map and the region table. Without -o they name their
    // files; with -o they take no value, and each output gets NAME.labels.png (or .tif) and
    // NAME.regions.csv beside it.
    bool etiquetas = false;
    std::string archivoEtiquetas;
    bool regiones = false;
    std::string archivoRegiones;
    // The label maps' format: with -o and on the standard output --labels-format's (PNG when
    // not given), for a named map the one its suffix names (which --labels-format must agree
    // with).
    tesel::LabelMapFormat labelMapFormat = tesel::LabelMapFormat::PNG;
    bool labelMapFormatGiven = false;
    std::optional<int> trabajos;  // --jobs N: files in work at once; none: what is fastest
    bool silencio = false;        // --quiet: no progress
};

// Either the options or why the arguments were refused (one line, no trailing line feed).
struct AnalisisOpciones {
    std::optional<Opciones> opciones;
    std::string error;
};

// Reads the arguments after the program name. Numbers are read the same whatever the locale; the
// value of an option is the argument after it even when it starts with '-' (a negative
// threshold), and "--" ends the options.
AnalisisOpciones analizarOpciones(const std::vector<std::string_view>& argumentos);

// Where the result of `entrada` goes with -o DIR: DIR/NAME.SUFFIX, NAME being the input's file
// name without its suffix and SUFFIX the format's.
std::string salidaEnDirectorio(const std::string& directorio, const std::string& entrada,
                               FormatoImagen formato);
// The label map and region table beside `salida` (-o): NAME.labels.png (or NAME.labels.tif),
// NAME.regions.csv.
std::string etiquetasJuntoA(const std::string& salida,
                            tesel::LabelMapFormat formato = tesel::LabelMapFormat::PNG);
std::string regionesJuntoA(const std::string& salida);

// `texto` (an argument, a file name) as it may stand in a one-line message: line feeds, tabs and
// other control characters as \n, \t and \xNN, and so every byte that is not part of valid
// UTF-8; everything else as it is.
std::string enUnaLinea(std::string_view texto);

// The usage text, UTF-8, ending in a line feed.
const char* textoUso();

}  // namespace tesel::cli
