// Reading the command line of tesel-batch, with CLI11. CLI11 finds the options and their values;
// the values are checked here, so that every refusal is ours, in Spanish, and numbers are read
// the same whatever the locale says.
#include "cli/Opciones.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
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

bool leerReal(std::string_view texto, float& valor) {
    // The general format takes "0.2" and "2e-1" alike. It also takes "inf" and "nan", which
    // isfinite then refuses, so no threshold that breaks comparisons gets through.
    const char* fin = texto.data() + texto.size();
    auto [p, ec] = std::from_chars(texto.data(), fin, valor, std::chars_format::general);
    return !texto.empty() && ec == std::errc() && p == fin && std::isfinite(valor);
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

// The suffix must be given in lower case, because only the letters of nombre are folded:
// "MAPA.PNG" matches ".png". The folding covers ASCII alone, so the locale has no say in it.
bool tieneSufijo(std::string_view nombre, std::string_view sufijo) {
    // Without this test the subtraction on the next line would wrap around for a name shorter than
    // the suffix.
    if (nombre.size() < sufijo.size()) return false;
    const std::string_view final = nombre.substr(nombre.size() - sufijo.size());
    return std::equal(final.begin(), final.end(), sufijo.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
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

// The options as CLI11 is told of them. Values are kept as text and read afterwards.
struct Lectura {
    // The app owns the options that the pointers below refer to, so they are good only as long as
    // this object lives.
    CLI::App app;
    CLI::Option* ayuda = nullptr;
    CLI::Option* version = nullptr;
    CLI::Option* informe = nullptr;
    CLI::Option* dispositivos = nullptr;
    CLI::Option* silencio = nullptr;
    CLI::Option* crecIter = nullptr;
    CLI::Option* juntarIter = nullptr;
    CLI::Option* crecUmbral = nullptr;
    CLI::Option* juntarUmbral = nullptr;
    CLI::Option* dispositivo = nullptr;
    CLI::Option* directorio = nullptr;
    CLI::Option* formato = nullptr;
    CLI::Option* trabajos = nullptr;
    CLI::Option* etiquetas = nullptr;
    CLI::Option* regiones = nullptr;
    // CLI11 fills this through a reference kept since the constructor; a Lectura is therefore used
    // where it was made, never copied or moved.
    std::vector<std::string> posicionales;

    explicit Lectura(bool modoDirectorio) {
        // The help, the version and every message are ours.
        app.set_help_flag();
        app.allow_extras();  // unknown options are refused below, in our words
        ayuda = app.add_flag("-h,--help");
        version = app.add_flag("-v,--version");
        informe = app.add_flag("--report");
        dispositivos = app.add_flag("--devices");
        silencio = app.add_flag("--quiet");
        crecIter = conValor("--grow-iterations");
        juntarIter = conValor("--join-iterations");
        crecUmbral = conValor("--grow-threshold");
        juntarUmbral = conValor("--join-threshold");
        dispositivo = conValor("--device");
        directorio = conValor("-o");
        formato = conValor("--format");
        trabajos = conValor("--jobs");
        // The declaration decides what follows the option: in "--labels a.png b.png" a flag leaves
        // both names as inputs, while an option with a value takes a.png as the file of the label
        // map.
        etiquetas = modoDirectorio ? app.add_flag("--labels") : conValor("--labels");
        regiones = modoDirectorio ? app.add_flag("--regions") : conValor("--regions");
        // A name without dashes makes this the positional argument. It accepts as many as there
        // are; how many are right depends on -o and is checked after parsing.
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
};

// A flag says nothing but that it was given: "--quiet=no" is refused, not read as false.
std::string flagConValor(const std::initializer_list<CLI::Option*>& flags) {
    // A bare flag is recorded as "true", once for each time it is given, so any other text came
    // from an '='. The first offender is named by its long name, and an empty string means that
    // there is none.
    for (const CLI::Option* f : flags)
        for (const std::string& r : f->results())
            if (r != "true") return f->get_name() + " no lleva valor";
    return {};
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
    // Both passes must see the same arguments: this answer shapes the parser, and it also chooses
    // below how --labels and --regions are read.
    const bool modoDirectorio = conDirectorio(argumentos);
    Lectura l(modoDirectorio);
    // CLI11 takes the arguments last first.
    std::vector<std::string> alReves(argumentos.rbegin(), argumentos.rend());
    // ArgumentMismatch derives from ParseError, so its handler has to come first or a missing
    // value would get the general message. No exception of CLI11's parsing errors leaves this
    // function.
    try {
        l.app.parse(alReves);
    } catch (const CLI::ArgumentMismatch&) {
        // Every option takes the argument after it, so only the last one can lack its value.
        return error("falta el valor de " + opcionDelFinal(argumentos.back()));
    } catch (const CLI::ParseError&) {
        return error("no se entienden los argumentos");
    }

    // The help wins over anything else given with it.
    if (l.ayuda->count() > 0) {
        if (std::string e = flagConValor({l.ayuda}); !e.empty()) return error(e);
        // A default Opciones has Orden::Ayuda, so an untouched one is already the request for
        // help.
        return {Opciones{}, {}};
    }
    // CLI11 may leave the "--" separator itself among the remaining arguments; it is no unknown
    // option and is passed over.
    for (const std::string& extra : l.app.remaining())
        if (extra != "--") return error("opción desconocida: " + enUnaLinea(extra));
    if (std::string e = flagConValor({l.version, l.informe, l.dispositivos, l.silencio});
        !e.empty())
        return error(e);
    // In this mode both were declared as flags, so "--labels=a.png" reaches this point with a
    // value and is refused with the reason why no name is needed.
    if (modoDirectorio) {
        if (std::string e = flagConValor({l.etiquetas, l.regiones}); !e.empty())
            return error(e + ": con -o, cada mapa y cada tabla se escriben junto a su resultado");
    }

    Opciones o;
    o.silencio = l.silencio->count() > 0;
    bool algunaOpcionDeTrabajo = false;
    // Each value at most once: the first does not silently give way to the second.
    const auto valor = [&](CLI::Option* op, std::string& v) -> std::string {
        // An option that was not given also returns an empty string and leaves v as it was. Empty
        // means only "no fault", so callers must look at count() before they use v.
        if (op->count() == 0) return {};
        // This side effect is what later refuses "--version --device 0": an option read without
        // this lambda has to set the mark by itself.
        algunaOpcionDeTrabajo = true;
        if (op->count() > 1) return op->get_name() + " se ha dado dos veces";
        v = op->results().front();
        return {};
    };
    // One string serves all the options in turn and may still hold the text of an earlier one,
    // which is why each use below sits behind a count() test.
    std::string v;
    // Each row ties an option to the field it fills. Fields whose option is absent keep the
    // defaults of ParametrosSegmentacion.
    const struct {
        CLI::Option* op;
        int* destino;
    } enteros[] = {{l.crecIter, &o.parametros.iteracionesCrecReg},
                   {l.juntarIter, &o.parametros.iteracionesJuntarReg}};
    for (const auto& e : enteros) {
        v.clear();
        if (std::string fallo = valor(e.op, v); !fallo.empty()) return error(fallo);
        // The number is written straight into o. A failed reading may leave part of it there,
        // which does no harm because o is dropped with the error.
        if (e.op->count() && !leerEntero(v, *e.destino))
            return error(entreComillas(v) + " no es un número entero válido para " +
                         e.op->get_name());
    }
    const struct {
        CLI::Option* op;
        float* destino;
    } reales[] = {{l.crecUmbral, &o.parametros.umbralCrecReg},
                  {l.juntarUmbral, &o.parametros.umbralJuntarReg}};
    for (const auto& r : reales) {
        v.clear();
        if (std::string fallo = valor(r.op, v); !fallo.empty()) return error(fallo);
        if (r.op->count() && !leerReal(v, *r.destino))
            return error(entreComillas(v) + " no es un número válido para " + r.op->get_name());
    }
    if (std::string fallo = valor(l.dispositivo, v); !fallo.empty()) return error(fallo);
    if (l.dispositivo->count()) {
        int d = 0;
        // Only the form is judged here, since no device is known yet; segmentar later compares the
        // number with the ids the engine found.
        if (!leerEntero(v, d) || d < 0)
            return error(entreComillas(v) + " no es un número de dispositivo válido para --device");
        o.dispositivo = d;
    }
    if (std::string fallo = valor(l.trabajos, v); !fallo.empty()) return error(fallo);
    if (l.trabajos->count()) {
        int n = 0;
        // The upper limit is the one repartir applies to the number of files. That function also
        // lowers the request to the files at hand: "--jobs 8" with three inputs runs three.
        if (!leerEntero(v, n) || n < 1 || n > 1024)
            return error(entreComillas(v) +
                         " no es un número de trabajos válido para --jobs (de 1 a 1024)");
        o.trabajos = n;
    }
    if (std::string fallo = valor(l.formato, v); !fallo.empty()) return error(fallo);
    if (l.formato->count()) {
        const std::optional<FormatoImagen> f = formatoPorNombreCorto(v);
        if (!f)
            return error(entreComillas(v) +
                         " no es un formato que se pueda escribir (bmp, png, tif, tiff, jpg, "
                         "jpeg, webp)");
        o.formato = *f;
        // BMP is also the default, so the format alone cannot tell whether it was asked for. The
        // mark lets "--format bmp" with an output a.png be refused, while a.png without --format
        // is simply a PNG.
        o.formatoDado = true;
    }
    if (std::string fallo = valor(l.directorio, v); !fallo.empty()) return error(fallo);
    if (l.directorio->count()) {
        if (v.empty()) return error("-o necesita un directorio");
        // From here on a filled directorioSalida is what selects the one-result-per-input mode,
        // here and in segmentar.
        o.directorioSalida = v;
    }
    if (modoDirectorio) {
        // No names are stored in this mode: segmentar derives them for each input with
        // etiquetasJuntoA and regionesJuntoA.
        o.etiquetas = l.etiquetas->count() > 0;
        o.regiones = l.regiones->count() > 0;
        algunaOpcionDeTrabajo = algunaOpcionDeTrabajo || o.etiquetas || o.regiones;
    } else {
        // Here the value is a file name, written directly into its field. An empty one passes for
        // now and is refused further down, once it is known that files are to be segmented.
        if (std::string fallo = valor(l.etiquetas, o.archivoEtiquetas); !fallo.empty())
            return error(fallo);
        if (std::string fallo = valor(l.regiones, o.archivoRegiones); !fallo.empty())
            return error(fallo);
        o.etiquetas = l.etiquetas->count() > 0;
        o.regiones = l.regiones->count() > 0;
    }
    // --quiet is a flag and did not go through valor, so it is added by hand; otherwise "--version
    // --quiet" would be accepted.
    algunaOpcionDeTrabajo = algunaOpcionDeTrabajo || o.silencio;

    // One order at a time, and nothing else with it.
    const struct {
        CLI::Option* op;
        Orden orden;
    } ordenes[] = {{l.version, Orden::Version},
                   {l.informe, Orden::Informe},
                   {l.dispositivos, Orden::Dispositivos}};
    std::optional<Orden> orden;
    std::string nombreOrden;
    // The table's order, not that of the command line, decides which name comes first: "--devices
    // --version" is refused as "--version y --devices".
    for (const auto& c : ordenes) {
        if (c.op->count() == 0) continue;
        const std::string nombre = c.op->get_name();
        if (orden) return error(nombreOrden + " y " + nombre + " no se pueden combinar");
        orden = c.orden;
        nombreOrden = nombre;
    }
    if (orden) {
        if (algunaOpcionDeTrabajo || !l.posicionales.empty())
            return error(nombreOrden + " no admite otros argumentos");
        // A fresh object carries the order alone, so nothing read for a segmentation travels with
        // it.
        Opciones solo;
        solo.orden = *orden;
        return {solo, {}};
    }

    for (const std::string& p : l.posicionales)
        if (p.empty()) return error("un nombre de archivo vacío");
    o.orden = Orden::Segmentar;
    if (o.directorioSalida) {
        // With -o every positional argument is an input, so a single one is enough and there is no
        // upper limit.
        if (l.posicionales.empty()) return error("falta al menos una imagen de entrada");
        for (const std::string& p : l.posicionales)
            if (p == kFlujoEstandar)
                return error(
                    "con -o, la entrada estándar (-) no tiene un nombre que dar a su resultado");
        // The names can be moved out because l is not read again on this path.
        o.entradas = std::move(l.posicionales);
        return {o, {}};
    }

    if (l.posicionales.empty()) return error("faltan la imagen de entrada y la de salida");
    if (l.posicionales.size() == 1) return error("falta la imagen de salida");
    if (l.posicionales.size() > 2)
        return error("sobran argumentos; para varias imágenes, use -o DIRECTORIO");
    o.entradas = {l.posicionales[0]};
    o.salida = l.posicionales[1];
    // The format is told by the output's name before anything is read: a PNG is never written
    // under a .jpg name, nor an unknown suffix left to chance.
    if (o.salida != kFlujoEstandar) {
        // For "-" this block is skipped and o.formato stays as --format gave it, or BMP. A named
        // output always gets the format of its own suffix.
        const std::optional<FormatoImagen> f = formatoPorNombre(o.salida);
        if (!f)
            return error(enUnaLinea(o.salida) +
                         ": el sufijo no corresponde a ningún formato que se pueda escribir "
                         "(.bmp, .png, .tif, .tiff, .jpg, .jpeg, .webp; sin sufijo, BMP)");
        if (o.formatoDado && *f != o.formato)
            return error(std::string("--format pide ") + nombreFormato(o.formato) + " y " +
                         enUnaLinea(o.salida) + " es un nombre de " + nombreFormato(*f));
        o.formato = *f;
    }
    // The entries point into o, with null for a result that was not asked for; the count below
    // must therefore test the pointer first. The input is left out because "-" means another
    // stream there.
    const std::string* nombres[] = {&o.salida, o.etiquetas ? &o.archivoEtiquetas : nullptr,
                                    o.regiones ? &o.archivoRegiones : nullptr};
    if (o.etiquetas) {
        if (o.archivoEtiquetas.empty()) return error("--labels necesita un nombre de archivo");
        // "-" needs no suffix, and capitals are accepted, so "mapa.PNG" passes and "mapa.bmp" does
        // not.
        if (o.archivoEtiquetas != kFlujoEstandar && !tieneSufijo(o.archivoEtiquetas, ".png"))
            return error(enUnaLinea(o.archivoEtiquetas) +
                         ": el mapa de etiquetas es un PNG; su nombre acaba en .png");
    }
    if (o.regiones && o.archivoRegiones.empty())
        return error("--regions necesita un nombre de archivo");
    // The standard output takes one file.
    if (std::count_if(std::begin(nombres), std::end(nombres),
                      [](const std::string* n) { return n && *n == kFlujoEstandar; }) > 1)
        return error("solo uno de los resultados puede ir a la salida estándar (-)");
    return {o, {}};
}

std::string salidaEnDirectorio(const std::string& directorio, const std::string& entrada,
                               FormatoImagen formato) {
    // This is a view into entrada that the steps below narrow from both ends without copying. For
    // "fotos/a.b.jpg" it becomes "a.b.jpg" and then "a.b", as only the last suffix goes.
    std::string_view nombre = entrada;
    while (nombre.size() > 1 && nombre.back() == '/') nombre.remove_suffix(1);
    if (const size_t barra = nombre.rfind('/'); barra != std::string_view::npos)
        nombre.remove_prefix(barra + 1);
    // "foto.jpg" is "foto"; ".profile" and "foto" keep their names.
    if (const size_t punto = nombre.rfind('.'); punto != std::string_view::npos && punto > 0)
        nombre = nombre.substr(0, punto);
    // The input's own folder is lost, so "a/foto.jpg" and "b/foto.png" lead to the same path. That
    // is not settled here: nombreRepetido finds the clash before any work starts.
    std::string ruta = directorio;
    if (!ruta.empty() && ruta.back() != '/') ruta += '/';
    ruta.append(nombre);
    ruta += sufijoDe(formato);
    return ruta;
}

namespace {
std::string sinSufijo(const std::string& salida) {
    // A dot counts only inside the file name and not as its first character. In "v1.2/foto" the
    // dot is at 2 and the slash at 4, so nothing is cut; in "out/.profile" the dot follows the
    // slash directly and the name stays whole; "out/foto.png" gives "out/foto".
    const size_t barra = salida.rfind('/');
    const size_t punto = salida.rfind('.');
    if (punto == std::string::npos || (barra != std::string::npos && punto <= barra + 1))
        return salida;
    return salida.substr(0, punto);
}
}  // namespace

// The argument is the output path, not the input: "out/foto.png" gives "out/foto.labels.png", in
// the same folder as the result.
std::string etiquetasJuntoA(const std::string& salida) {
    return sinSufijo(salida) + ".labels.png";
}

// It shares sinSufijo with the label map, so both names start alike and differ only in their
// endings.
std::string regionesJuntoA(const std::string& salida) {
    return sinSufijo(salida) + ".regions.csv";
}

// The figures in the text are written by hand: the defaults must follow ParametrosSegmentacion,
// the formats the messages of analizarOpciones, and the exit statuses the constants of
// TeselBatch.cpp. Main writes the text to the standard output unchanged, hence the line feed at
// its end.
const char* textoUso() {
    return "Uso: tesel-batch [OPCIONES] ENTRADA SALIDA\n"
           "     tesel-batch [OPCIONES] -o DIRECTORIO ENTRADA...\n"
           "     tesel-batch --report | --devices | --help | --version\n"
           "\n"
           "Segmenta fotografías por crecimiento de regiones en la GPU. Lee BMP, PNG, JPEG,\n"
           "TIFF y WebP; escribe el formato que pide el sufijo de SALIDA (.bmp, .png, .tif,\n"
           ".tiff, .jpg, .jpeg, .webp; sin sufijo, BMP). \"-\" como ENTRADA es la entrada\n"
           "estándar, y como SALIDA la salida estándar (en el formato de --format).\n"
           "\n"
           "Opciones de la segmentación:\n"
           "  --grow-iterations N   iteraciones del crecimiento de regiones (50)\n"
           "  --join-iterations N   iteraciones de la unión de regiones (50)\n"
           "  --grow-threshold X    umbral del crecimiento de regiones (0.2)\n"
           "  --join-threshold X    umbral de la unión de regiones (0.2)\n"
           "  --device N            dispositivo que se usa (el mejor; véase --devices)\n"
           "\n"
           "Resultados:\n"
           "  -o DIRECTORIO         escribe cada resultado en DIRECTORIO con el nombre de su\n"
           "                        entrada y el sufijo de --format\n"
           "  --format NOMBRE       formato de los resultados de -o y de la salida estándar:\n"
           "                        bmp (el de siempre), png, tif, tiff, jpg, jpeg, webp\n"
           "  --labels ARCHIVO.png  escribe el mapa de etiquetas: un PNG gris de 8 bits con la\n"
           "                        etiqueta de la región de cada píxel (255: ninguna)\n"
           "  --regions ARCHIVO.csv escribe la tabla de regiones, una fila por etiqueta\n"
           "                        (con -o, --labels y --regions van sin nombre y escriben\n"
           "                        NOMBRE.labels.png y NOMBRE.regions.csv junto a cada\n"
           "                        resultado)\n"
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

}  // namespace tesel::cli
