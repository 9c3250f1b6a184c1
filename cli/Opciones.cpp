// Reading the command line of tesel-batch, with CLI11. CLI11 finds the options and their values;
// the values are checked here, so that every refusal is ours, in Spanish, and numbers are read
// the same whatever the locale says.
#include "cli/Opciones.h"

#include <CLI/CLI.hpp>

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>

namespace tesel::cli {
namespace {

// from_chars reads the same digits and decimal point whatever the locale says, and takes no
// sign '+' and no spaces.
bool leerEntero(std::string_view texto, int& valor) {
    // The pointer p must reach the end of the text: "50x" stops at the 'x' and is refused, as is a
    // number too large for an int. In the first case valor already holds 50, so callers must not
    // use it after a false.
    const char* fin = texto.data() + texto.size();
    auto [p, ec] = std::from_chars(texto.data(), fin, valor);
    return !texto.empty() && ec == std::errc() && p == fin;
}

// Any number within a float's range: one too small to tell from 0 is the nearest float there is
// (0 or one below the normal floats, of its sign); one beyond the largest float is none.
bool leerReal(std::string_view texto, float& valor) {
    const char* fin = texto.data() + texto.size();
    auto [p, ec] = std::from_chars(texto.data(), fin, valor, std::chars_format::general);
    if (texto.empty() || p != fin) return false;
    if (ec == std::errc()) return std::isfinite(valor);
    if (ec != std::errc::result_out_of_range) return false;
    double d = 0;
    if (std::from_chars(texto.data(), fin, d, std::chars_format::general).ec == std::errc()) {
        if (std::fabs(d) > FLT_MAX) return false;
        valor = static_cast<float>(d);
        return true;
    }
    // Beyond a double too: whether too small or too large, the C locale's strtod tells (the
    // text is one from_chars took whole, so it reads it alike).
#ifdef _WIN32
    static const _locale_t c = ::_create_locale(LC_ALL, "C");
    if (!c) return false;
    const std::string copia(texto);
    const double grande = ::_strtod_l(copia.c_str(), nullptr, c);
#else
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (!c) return false;
    const std::string copia(texto);
    const double grande = ::strtod_l(copia.c_str(), nullptr, c);
#endif
    if (std::isinf(grande)) return false;
    valor = std::copysign(0.0f, static_cast<float>(grande));
    return true;
}

std::string entreComillas(std::string_view s) {
    return '"' + enUnaLinea(s) + '"';
}

// An empty optional is what main tests to tell a refusal from a result, so a reason must leave
// here without any options.
AnalisisOpciones error(std::string motivo) {
    return {std::nullopt, std::move(motivo)};
}

// Whether -o is among the options (before a "--" that ends them), alone, with its value joined
// ("-oDIR") or at the end of a group of the one-letter flags ("-vo DIR"). It decides, before
// the options are read, whether --labels and --regions take a file name.
bool conDirectorio(const std::vector<std::string_view>& argumentos) {
    // This runs on the raw arguments because Lectura must know how to declare --labels and
    // --regions before CLI11 parses anything.
    for (const std::string_view a : argumentos) {
        if (a == "--") return false;
        // A lone "-" is a standard stream and "--labels" is a long option; neither can hold the
        // letter o as an option.
        if (a.size() < 2 || a[0] != '-' || a[1] == '-') continue;
        // Only h and v may stand before the o, since they take no value: "-vo" is found at its
        // second letter, while "-xo" stops at the x. A new one-letter flag must be added to this
        // test too.
        for (size_t i = 1; i < a.size(); ++i) {
            if (a[i] == 'o') return true;
            if (a[i] != 'h' && a[i] != 'v') break;
        }
    }
    return false;
}

// The option named by the last argument, whose value is missing: "--join-threshold", or the
// last letter of "-vo".
std::string opcionDelFinal(std::string_view ultimo) {
    // With no '=' in the argument, find gives npos and substr keeps it whole; "--device=" is cut
    // to "--device".
    if (ultimo.starts_with("--")) return enUnaLinea(ultimo.substr(0, ultimo.find('=')));
    // In a group only the last letter can be waiting for a value, so "-vo" is reported as "-o".
    if (ultimo.size() >= 2 && ultimo[0] == '-')
        return "-" + enUnaLinea(ultimo.substr(ultimo.size() - 1));
    return enUnaLinea(ultimo);
}

// The names are for messages only. The switch has no default, so that a compiler can warn of a
// format added to the enumeration and forgotten here.
const char* nombreFormato(FormatoImagen f) {
    switch (f) {
        case FormatoImagen::BMP:
            return "BMP";
        case FormatoImagen::PNG:
            return "PNG";
        case FormatoImagen::TIFF:
            return "TIFF";
        case FormatoImagen::JPEG:
            return "JPEG";
        case FormatoImagen::WebP:
            return "WebP";
    }
    return "BMP";
}

const char* nombreFormato(tesel::LabelMapFormat f) {
    return f == tesel::LabelMapFormat::TIFF ? "TIFF" : "PNG";
}

// --- The options that take a value ------------------------------------------------------------

// Reads the text of option `name`'s value into `o`: empty when it does, else why not.
using ValueReader = std::string (*)(std::string_view name, const std::string& value, Opciones& o);

// An option that takes a value. With -o, those with `flagWithFolder` take none: each result then
// gets its file beside it, and the option only says it is wanted.
struct ValueOption {
    const char* name;
    ValueReader read;
    void (*flagWithFolder)(Opciones& o) = nullptr;
};

std::string readMethod(std::string_view, const std::string& value, Opciones& o) {
    SegmentationMethod method = SegmentationMethod::Tiles;
    if (!parseMethod(value, method))
        return entreComillas(value) + " no es un método de segmentación (tiles, regions)";
    // The method's own defaults, for the values not given: those given are read after it.
    o.parametros = ParametrosSegmentacion::defaultsFor(method);
    return {};
}

template <int ParametrosSegmentacion::*field>
std::string readIterations(std::string_view name, const std::string& value, Opciones& o) {
    if (!leerEntero(value, o.parametros.*field))
        return entreComillas(value) + " no es un número entero válido para " + std::string(name);
    return {};
}

template <float ParametrosSegmentacion::*field>
std::string readThreshold(std::string_view name, const std::string& value, Opciones& o) {
    if (!leerReal(value, o.parametros.*field))
        return entreComillas(value) + " no es un número válido para " + std::string(name);
    return {};
}

std::string readDevice(std::string_view, const std::string& value, Opciones& o) {
    int d = 0;
    if (!leerEntero(value, d) || d < 0)
        return entreComillas(value) + " no es un número de dispositivo válido para --device";
    o.dispositivo = d;
    return {};
}

std::string readJobs(std::string_view, const std::string& value, Opciones& o) {
    int n = 0;
    if (!leerEntero(value, n) || n < 1 || n > 1024)
        return entreComillas(value) +
               " no es un número de trabajos válido para --jobs (de 1 a 1024)";
    o.trabajos = n;
    return {};
}

std::string readFormat(std::string_view, const std::string& value, Opciones& o) {
    const std::optional<FormatoImagen> f = formatoPorNombreCorto(value);
    if (!f)
        return entreComillas(value) +
               " no es un formato que se pueda escribir (bmp, png, tif, tiff, jpg, jpeg, webp)";
    o.formato = *f;
    o.formatoDado = true;
    return {};
}

std::string readLabelMapFormat(std::string_view, const std::string& value, Opciones& o) {
    const std::optional<tesel::LabelMapFormat> f = tesel::labelMapFormatNamed(value);
    if (!f) return entreComillas(value) + " no es un formato de mapa de etiquetas (png, tif, tiff)";
    o.labelMapFormat = *f;
    o.labelMapFormatGiven = true;
    return {};
}

std::string readFolder(std::string_view, const std::string& value, Opciones& o) {
    if (value.empty()) return "-o necesita un directorio";
    o.directorioSalida = value;
    return {};
}

// Without -o the files of the regions are named; an empty name is refused once the command line
// is whole.
std::string readLabelsFile(std::string_view, const std::string& value, Opciones& o) {
    o.etiquetas = true;
    o.archivoEtiquetas = value;
    return {};
}

std::string readRegionsFile(std::string_view, const std::string& value, Opciones& o) {
    o.regiones = true;
    o.archivoRegiones = value;
    return {};
}

// In the order their values are read, and so the order their refusals come in: the method first,
// so that the values given override its defaults wherever they stand on the line.
const ValueOption kValueOptions[] = {
    {"--method", readMethod},
    {"--grow-iterations", readIterations<&ParametrosSegmentacion::iteracionesCrecReg>},
    {"--join-iterations", readIterations<&ParametrosSegmentacion::iteracionesJuntarReg>},
    {"--grow-threshold", readThreshold<&ParametrosSegmentacion::umbralCrecReg>},
    {"--join-threshold", readThreshold<&ParametrosSegmentacion::umbralJuntarReg>},
    {"--device", readDevice},
    {"--jobs", readJobs},
    {"--format", readFormat},
    {"-o", readFolder},
    {"--labels", readLabelsFile, [](Opciones& o) { o.etiquetas = true; }},
    {"--labels-format", readLabelMapFormat},
    {"--regions", readRegionsFile, [](Opciones& o) { o.regiones = true; }},
};
constexpr size_t kValueOptionCount = std::size(kValueOptions);

// --- What CLI11 finds --------------------------------------------------------------------------

// The options as CLI11 is told of them. Values are kept as text and read afterwards.
struct Lectura {
    CLI::App app;
    CLI::Option* ayuda = nullptr;
    CLI::Option* version = nullptr;
    CLI::Option* informe = nullptr;
    CLI::Option* dispositivos = nullptr;
    CLI::Option* silencio = nullptr;
    CLI::Option* valores[kValueOptionCount] = {};  // one for each of kValueOptions
    // CLI11 fills this through a reference kept since the constructor; a Lectura is therefore used
    // where it was made, never copied or moved.
    std::vector<std::string> posicionales;

    explicit Lectura(bool modoDirectorio) {
        // The help, the version and every message are ours.
        app.set_help_flag();
        app.allow_extras();  // unknown options are refused below, in our words
        // "/carpeta/foto.bmp" is a file on Windows too, never an option.
        app.allow_windows_style_options(false);
        ayuda = app.add_flag("-h,--help");
        version = app.add_flag("-v,--version");
        informe = app.add_flag("--report");
        dispositivos = app.add_flag("--devices");
        silencio = app.add_flag("--quiet");
        for (size_t i = 0; i < kValueOptionCount; ++i) {
            const ValueOption& v = kValueOptions[i];
            valores[i] =
                modoDirectorio && v.flagWithFolder ? app.add_flag(v.name) : conValor(v.name);
        }
        app.add_option("entradas", posicionales);
    }

    // The next argument is the value whatever it looks like: "--grow-threshold -1" is -1.
    CLI::Option* conValor(const char* nombre) {
        // TakeAll keeps the values of a repeated option, so that analizarOpciones can count them
        // and refuse the repetition in its own words. The default policy would make CLI11 throw
        // instead.
        return app.add_option(nombre)->expected(1)->allow_extra_args(false)->multi_option_policy(
            CLI::MultiOptionPolicy::TakeAll);
    }

    CLI::Option* carpeta() const {
        for (size_t i = 0; i < kValueOptionCount; ++i)
            if (kValueOptions[i].read == readFolder) return valores[i];
        return nullptr;
    }

    // The options with -o that take no value there.
    std::vector<CLI::Option*> flagsWithFolder() const {
        std::vector<CLI::Option*> flags;
        for (size_t i = 0; i < kValueOptionCount; ++i)
            if (kValueOptions[i].flagWithFolder) flags.push_back(valores[i]);
        return flags;
    }
};

// A flag says nothing but that it was given: "--quiet=no" is refused, not read as false.
std::string flagConValor(const std::vector<CLI::Option*>& flags) {
    for (const CLI::Option* f : flags)
        for (const std::string& r : f->results())
            if (r != "true") return f->get_name() + " no lleva valor";
    return {};
}

// Lets CLI11 find the options and their values: empty when it does, else why not.
std::string encontrarOpciones(Lectura& l, const std::vector<std::string_view>& argumentos) {
    // CLI11 takes the arguments last first.
    std::vector<std::string> alReves(argumentos.rbegin(), argumentos.rend());
    try {
        l.app.parse(alReves);
    } catch (const CLI::ArgumentMismatch&) {
        // Every option takes the argument after it, so only the last one can lack its value.
        return "falta el valor de " + opcionDelFinal(argumentos.back());
    } catch (const CLI::ParseError&) {
        return "no se entienden los argumentos";
    }
    return {};
}

// Options that are none of ours, and flags given a value.
std::string comprobarNombres(const Lectura& l, bool modoDirectorio) {
    for (const std::string& extra : l.app.remaining())
        if (extra != "--") return "opción desconocida: " + enUnaLinea(extra);
    if (std::string e = flagConValor({l.version, l.informe, l.dispositivos, l.silencio});
        !e.empty())
        return e;
    if (modoDirectorio) {
        if (std::string e = flagConValor(l.flagsWithFolder()); !e.empty())
            return e + ": con -o, cada mapa y cada tabla se escriben junto a su resultado";
    }
    return {};
}

// Reads every value given into `o`, in the order of kValueOptions. `alguna` tells whether any
// option of the work was given.
std::string leerValores(const Lectura& l, bool modoDirectorio, Opciones& o, bool& alguna) {
    o.silencio = l.silencio->count() > 0;
    alguna = o.silencio;
    for (size_t i = 0; i < kValueOptionCount; ++i) {
        const ValueOption& v = kValueOptions[i];
        const CLI::Option* op = l.valores[i];
        if (op->count() == 0) continue;
        alguna = true;
        if (modoDirectorio && v.flagWithFolder) {
            v.flagWithFolder(o);
            continue;
        }
        // Each value at most once: the first does not silently give way to the second.
        if (op->count() > 1) return std::string(v.name) + " se ha dado dos veces";
        if (std::string e = v.read(v.name, op->results().front(), o); !e.empty()) return e;
    }
    return {};
}

// --- What is asked for -------------------------------------------------------------------------

// --version, --report or --devices, when one is given: one order at a time, and nothing else
// with it.
std::optional<AnalisisOpciones> unaOrden(const Lectura& l, bool algunaOpcionDeTrabajo) {
    const struct {
        CLI::Option* op;
        Orden orden;
    } ordenes[] = {{l.version, Orden::Version},
                   {l.informe, Orden::Informe},
                   {l.dispositivos, Orden::Dispositivos}};
    std::optional<Orden> orden;
    std::string nombreOrden;
    for (const auto& c : ordenes) {
        if (c.op->count() == 0) continue;
        const std::string nombre = c.op->get_name();
        if (orden) return error(nombreOrden + " y " + nombre + " no se pueden combinar");
        orden = c.orden;
        nombreOrden = nombre;
    }
    if (!orden) return std::nullopt;
    if (algunaOpcionDeTrabajo || !l.posicionales.empty())
        return error(nombreOrden + " no admite otros argumentos");
    Opciones solo;
    solo.orden = *orden;
    return AnalisisOpciones{solo, {}};
}

// -o DIR INPUT...: every input has a name to give its result.
AnalisisOpciones lote(Opciones o, std::vector<std::string> entradas) {
    if (entradas.empty()) return error("falta al menos una imagen de entrada");
    for (const std::string& p : entradas)
        if (p == kFlujoEstandar)
            return error(
                "con -o, la entrada estándar (-) no tiene un nombre que dar a su resultado");
    o.entradas = std::move(entradas);
    return {o, {}};
}

// The format of a named output is told by its name before anything is read: a PNG is never
// written under a .jpg name, nor an unknown suffix left to chance.
std::string formatoDeSalida(Opciones& o) {
    if (o.salida == kFlujoEstandar) return {};
    const std::optional<FormatoImagen> f = formatoPorNombre(o.salida);
    if (!f)
        return enUnaLinea(o.salida) +
               ": el sufijo no corresponde a ningún formato que se pueda escribir (.bmp, .png, "
               ".tif, .tiff, .jpg, .jpeg, .webp; sin sufijo, BMP)";
    if (o.formatoDado && *f != o.formato)
        return std::string("--format pide ") + nombreFormato(o.formato) + " y " +
               enUnaLinea(o.salida) + " es un nombre de " + nombreFormato(*f);
    o.formato = *f;
    return {};
}

// The same for a named label map: a PNG or a TIFF, as its suffix says.
std::string formatoDeEtiquetas(Opciones& o) {
    if (!o.etiquetas) return {};
    if (o.archivoEtiquetas.empty()) return "--labels necesita un nombre de archivo";
    if (o.archivoEtiquetas == kFlujoEstandar) return {};
    const std::optional<tesel::LabelMapFormat> f = tesel::labelMapFormatOf(o.archivoEtiquetas);
    if (!f)
        return enUnaLinea(o.archivoEtiquetas) +
               ": el mapa de etiquetas es un PNG o un TIFF; su nombre acaba en .png, .tif o .tiff";
    if (o.labelMapFormatGiven && *f != o.labelMapFormat)
        return std::string("--labels-format pide ") + nombreFormato(o.labelMapFormat) + " y " +
               enUnaLinea(o.archivoEtiquetas) + " es un nombre de " + nombreFormato(*f);
    o.labelMapFormat = *f;
    return {};
}

// INPUT OUTPUT, and the regions' files named.
AnalisisOpciones unaImagen(Opciones o, const std::vector<std::string>& posicionales) {
    if (posicionales.empty()) return error("faltan la imagen de entrada y la de salida");
    if (posicionales.size() == 1) return error("falta la imagen de salida");
    if (posicionales.size() > 2)
        return error("sobran argumentos; para varias imágenes, use -o DIRECTORIO");
    o.entradas = {posicionales[0]};
    o.salida = posicionales[1];
    if (std::string e = formatoDeSalida(o); !e.empty()) return error(e);
    if (std::string e = formatoDeEtiquetas(o); !e.empty()) return error(e);
    if (o.regiones && o.archivoRegiones.empty())
        return error("--regions necesita un nombre de archivo");
    // The standard output takes one file.
    const std::string* nombres[] = {&o.salida, o.etiquetas ? &o.archivoEtiquetas : nullptr,
                                    o.regiones ? &o.archivoRegiones : nullptr};
    if (std::count_if(std::begin(nombres), std::end(nombres),
                      [](const std::string* n) { return n && *n == kFlujoEstandar; }) > 1)
        return error("solo uno de los resultados puede ir a la salida estándar (-)");
    return {o, {}};
}

AnalisisOpciones segmentacion(Opciones o, std::vector<std::string> posicionales) {
    for (const std::string& p : posicionales)
        if (p.empty()) return error("un nombre de archivo vacío");
    if (o.labelMapFormatGiven && !o.etiquetas)
        return error("--labels-format no sirve sin --labels");
    o.orden = Orden::Segmentar;
    if (o.directorioSalida) return lote(std::move(o), std::move(posicionales));
    return unaImagen(std::move(o), posicionales);
}

}  // namespace

std::string enUnaLinea(std::string_view texto) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The byte comes in unsigned because a negative char would index before the table. 0x1B gives
    // "\x1b": 0x1B >> 4 is 1 and 0x1B & 0xF is 11, the digit 'b'.
    const auto escapar = [](std::string& r, unsigned char b) {
        r += "\\x";
        r += kHex[b >> 4];
        r += kHex[b & 0xF];
    };
    std::string r;
    r.reserve(texto.size());
    // The loop has no step of its own: each branch advances i by the bytes it has consumed, which
    // for a UTF-8 sequence may be up to four.
    for (size_t i = 0; i < texto.size();) {
        const auto b = static_cast<unsigned char>(texto[i]);
        if (b == '\n') {
            r += "\\n";
            ++i;
        } else if (b == '\t') {
            r += "\\t";
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            escapar(r, b);
            ++i;
        } else if (b < 0x80) {
            r += static_cast<char>(b);
            ++i;
        } else {
            // A whole, shortest-form UTF-8 sequence of a scalar value is kept; any other byte
            // is shown by its value.
            const size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                             : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xF0 && b <= 0xF4 ? 4
                                                      : 0;
            // The length is checked before any continuation byte is read, so a sequence cut off by
            // the end of the text is escaped and nothing is read beyond it.
            bool valida = n > 0 && i + n <= texto.size();
            for (size_t k = 1; valida && k < n; ++k)
                valida = (static_cast<unsigned char>(texto[i + k]) & 0xC0) == 0x80;
            if (valida && n >= 3) {
                // The second byte settles what the first leaves open: E0 80 to 9F and F0 80 to 8F
                // are overlong, ED A0 and above are surrogates, and F4 90 and above lie past
                // U+10FFFF. Two-byte overlong forms are already out, since C0 and C1 get length 0.
                const auto b1 = static_cast<unsigned char>(texto[i + 1]);
                valida = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0) &&
                         !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
            }
            if (valida) {
                r.append(texto.substr(i, n));
                i += n;
            } else {
                // Only this one byte is given up and the next is examined afresh, so a broken
                // sequence does not swallow the good character after it: the bytes C3 41 become
                // "\xc3A".
                escapar(r, b);
                ++i;
            }
        }
    }
    return r;
}

AnalisisOpciones analizarOpciones(const std::vector<std::string_view>& argumentos) {
    const bool modoDirectorio = conDirectorio(argumentos);
    Lectura l(modoDirectorio);
    if (std::string e = encontrarOpciones(l, argumentos); !e.empty()) return error(e);
    // The help wins over anything else given with it.
    if (l.ayuda->count() > 0) {
        if (std::string e = flagConValor({l.ayuda}); !e.empty()) return error(e);
        return {Opciones{}, {}};
    }
    // A "--" taken as an option's value ends nothing, so an -o after it is an option all the
    // same, which was not known when --labels and --regions were told whether they take a name.
    if (!modoDirectorio && l.carpeta()->count() > 0) return error("no se entienden los argumentos");
    if (std::string e = comprobarNombres(l, modoDirectorio); !e.empty()) return error(e);
    Opciones o;
    bool algunaOpcionDeTrabajo = false;
    if (std::string e = leerValores(l, modoDirectorio, o, algunaOpcionDeTrabajo); !e.empty())
        return error(e);
    if (std::optional<AnalisisOpciones> orden = unaOrden(l, algunaOpcionDeTrabajo)) return *orden;
    return segmentacion(std::move(o), std::move(l.posicionales));
}

std::string salidaEnDirectorio(const std::string& directorio, const std::string& entrada,
                               FormatoImagen formato) {
    std::string_view nombre = entrada;
    while (nombre.size() > 1 && kSeparadores.find(nombre.back()) != std::string_view::npos)
        nombre.remove_suffix(1);
    if (const size_t barra = nombre.find_last_of(kSeparadores); barra != std::string_view::npos)
        nombre.remove_prefix(barra + 1);
    // "foto.jpg" is "foto"; ".profile" and "foto" keep their names.
    if (const size_t punto = nombre.rfind('.'); punto != std::string_view::npos && punto > 0)
        nombre = nombre.substr(0, punto);
    std::string ruta = directorio;
    if (!ruta.empty() && kSeparadores.find(ruta.back()) == std::string_view::npos) ruta += '/';
    ruta.append(nombre);
    ruta += sufijoDe(formato);
    return ruta;
}

namespace {
std::string sinSufijo(const std::string& salida) {
    const size_t barra = salida.find_last_of(kSeparadores);
    const size_t punto = salida.rfind('.');
    if (punto == std::string::npos || (barra != std::string::npos && punto <= barra + 1))
        return salida;
    return salida.substr(0, punto);
}
}  // namespace

std::string etiquetasJuntoA(const std::string& salida, tesel::LabelMapFormat formato) {
    return sinSufijo(salida) + ".labels" + tesel::labelMapSuffix(formato);
}

// It shares sinSufijo with the label map, so both names start alike and differ only in their
// endings.
std::string regionesJuntoA(const std::string& salida) {
    return sinSufijo(salida) + ".regions.csv";
}

namespace {

// A default value as the help shows it: "50", "0.2".
std::string mostrado(int v) {
    return std::to_string(v);
}

std::string mostrado(float v) {
    char texto[32];
    const auto r = std::to_chars(texto, texto + sizeof texto, v);
    return std::string(texto, r.ptr);
}

// "(50)" when both methods start from the same value, else "(0.2; con regions, 0.1)".
template <typename T>
std::string omision(T tiles, T regions) {
    if (tiles == regions) return "(" + mostrado(tiles) + ")";
    return "(" + mostrado(tiles) + "; con regions, " + mostrado(regions) + ")";
}

// The help is made of the methods' defaults, so that it says what a run takes.
std::string componerUso() {
    const auto t = ParametrosSegmentacion::defaultsFor(SegmentationMethod::Tiles);
    const auto r = ParametrosSegmentacion::defaultsFor(SegmentationMethod::Regions);
    return "Uso: tesel-batch [OPCIONES] ENTRADA SALIDA\n"
           "     tesel-batch [OPCIONES] -o DIRECTORIO ENTRADA...\n"
           "     tesel-batch --report | --devices | --help | --version\n"
           "\n"
#if defined(_WIN32) && !TESEL_CON_MODULO_FORMATOS
           // Built without Qt for Windows: the record's own BMP only.
           "Segmenta fotografías por crecimiento de regiones en la GPU. Esta versión para\n"
           "Windows, sin Qt, lee y escribe solo BMP de 24 bits (sin comprimir); los demás\n"
           "formatos y los mapas de etiquetas PNG o TIFF se rechazan diciendo por qué.\n"
           "\"-\" como ENTRADA es la entrada estándar, y como SALIDA la salida estándar.\n"
#else
           "Segmenta fotografías por crecimiento de regiones en la GPU. Lee BMP, PNG, JPEG,\n"
           "TIFF y WebP; escribe el formato que pide el sufijo de SALIDA (.bmp, .png, .tif,\n"
           ".tiff, .jpg, .jpeg, .webp; sin sufijo, BMP). \"-\" como ENTRADA es la entrada\n"
           "estándar, y como SALIDA la salida estándar (en el formato de --format).\n"
#endif
           "\n"
           "Opciones de la segmentación:\n"
           "  --method NOMBRE       tiles (el de siempre): crece una región en cada bloque de\n"
           "                        20 × 20 píxeles, une los bloques que se parecen y pinta\n"
           "                        cada región con un color; regions: une los bloques hasta\n"
           "                        el final, lleva cada píxel a una región y la pinta con\n"
           "                        su color medio\n"
           "  --grow-iterations N   iteraciones del crecimiento de regiones " +
           omision(t.iteracionesCrecReg, r.iteracionesCrecReg) +
           "\n"
           "  --join-iterations N   iteraciones de la unión de regiones (" +
           mostrado(t.iteracionesJuntarReg) +
           "); regions\n"
           "                        no las usa: se aceptan y no cuentan\n"
           "  --grow-threshold X    umbral del crecimiento de regiones " +
           omision(t.umbralCrecReg, r.umbralCrecReg) +
           "\n"
           "  --join-threshold X    umbral de la unión de regiones " +
           omision(t.umbralJuntarReg, r.umbralJuntarReg) +
           "\n"
           "  --device N            dispositivo que se usa (el mejor; véase --devices)\n"
           "\n"
           "Resultados:\n"
           "  -o DIRECTORIO         escribe cada resultado en DIRECTORIO con el nombre de su\n"
           "                        entrada y el sufijo de --format\n"
           "  --format NOMBRE       formato de los resultados de -o y de la salida estándar:\n"
           "                        bmp (el de siempre), png, tif, tiff, jpg, jpeg, webp\n"
           "  --labels ARCHIVO      escribe el mapa de etiquetas, el número de la región de\n"
           "                        cada píxel (0: ninguna): un PNG gris de 16 bits si\n"
           "                        ARCHIVO acaba en .png (hasta 65.535 regiones), un TIFF\n"
           "                        de 32 bits si acaba en .tif o .tiff; \"-\", en la salida\n"
           "                        estándar\n"
           "  --labels-format NOMBRE\n"
           "                        png (el de siempre) o tif: el formato de los mapas de -o\n"
           "                        y de la salida estándar\n"
           "  --regions ARCHIVO.csv escribe la tabla de regiones, una fila por región\n"
           "                        (con -o, --labels y --regions van sin nombre y escriben\n"
           "                        NOMBRE.labels.png, o .tif, y NOMBRE.regions.csv junto a\n"
           "                        cada resultado)\n"
           "  --jobs N              imágenes en curso a la vez (por omisión, las que más\n"
           "                        rinden en este equipo)\n"
           "  --quiet               sin el avance de -o en la terminal\n"
           "\n"
           "Órdenes:\n"
           "  --report              escribe el Diagnóstico de CUDA\n"
           "  --devices             lista los dispositivos utilizables, el mejor primero\n"
           "  -h, --help            muestra esta ayuda\n"
           "  -v, --version         muestra la versión\n"
           "\n"
           "Estado de salida: 0 hecho, 1 el trabajo falló, 2 argumentos incorrectos,\n"
           "3 ningún dispositivo utilizable.\n";
}

}  // namespace

const char* textoUso() {
    static const std::string texto = componerUso();
    return texto.c_str();
}

}  // namespace tesel::cli
