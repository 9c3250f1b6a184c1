// The command line of tesel-batch: what the user asked for, read from the arguments alone (no
// file is touched and nothing is printed here).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/Segmentacion.h"

namespace tesel::cli {

enum class Orden {
    Ayuda,         // --help: the usage on standard output
    Version,       // --version
    Informe,       // --report: the diagnostic report
    Dispositivos,  // --devices: the qualifying devices, best first
    Segmentar,     // INPUT.bmp OUTPUT.bmp, or -o DIR INPUT.bmp...
};

struct Opciones {
    Orden orden = Orden::Ayuda;
    ParametrosSegmentacion parametros;
    std::optional<int> dispositivo;  // --device N; none: the best qualifying device
    std::vector<std::string> entradas;
    std::string salida;                           // OUTPUT.bmp, when -o is not given
    std::optional<std::string> directorioSalida;  // -o DIR: one result per input, same name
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

// The usage text, UTF-8, ending in a line feed.
const char* textoUso();

}  // namespace tesel::cli
