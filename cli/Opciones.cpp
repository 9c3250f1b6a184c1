// Reading the command line of tesel-batch.
#include "cli/Opciones.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tesel::cli {
namespace {

// from_chars reads the same digits and decimal point whatever the locale says.
bool leerEntero(std::string_view texto, int& valor) {
    const char* fin = texto.data() + texto.size();
    auto [p, ec] = std::from_chars(texto.data(), fin, valor);
    return !texto.empty() && ec == std::errc() && p == fin;
}

bool leerReal(std::string_view texto, float& valor) {
    const char* fin = texto.data() + texto.size();
    auto [p, ec] = std::from_chars(texto.data(), fin, valor, std::chars_format::general);
    return !texto.empty() && ec == std::errc() && p == fin && std::isfinite(valor);
}

std::string entreComillas(std::string_view s) {
    return '"' + enUnaLinea(s) + '"';
}

AnalisisOpciones error(std::string motivo) {
    return {std::nullopt, std::move(motivo)};
}

struct OpcionConValor {
    std::string_view nombre;
    bool dada = false;
};

}  // namespace

std::string enUnaLinea(std::string_view texto) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string r;
    r.reserve(texto.size());
    for (const char c : texto) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\n') {
            r += "\\n";
        } else if (c == '\t') {
            r += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            r += "\\x";
            r += kHex[b >> 4];
            r += kHex[b & 0xF];
        } else {
            r += c;
        }
    }
    return r;
}

AnalisisOpciones analizarOpciones(const std::vector<std::string_view>& argumentos) {
    Opciones o;
    std::optional<Orden> orden;
    std::string_view nombreOrden;
    std::vector<std::string_view> posicionales;
    OpcionConValor conValor[] = {{"--grow-iterations"}, {"--join-iterations"}, {"--grow-threshold"},
                                 {"--join-threshold"},  {"--device"},          {"-o"}};
    bool algunaOpcionDeSegmentacion = false;
    bool finDeOpciones = false;

    for (size_t i = 0; i < argumentos.size(); ++i) {
        const std::string_view a = argumentos[i];
        if (!finDeOpciones && a == "--") {
            finDeOpciones = true;
            continue;
        }
        // A lone "-" is a name, as for most programs.
        if (finDeOpciones || a.size() < 2 || a[0] != '-') {
            if (a.empty()) return error("un nombre de archivo vacío");
            posicionales.push_back(a);
            continue;
        }

        std::string_view nombre = a;
        std::optional<std::string_view> valorEnLinea;
        if (a.substr(0, 2) == "--") {
            if (const size_t igual = a.find('='); igual != std::string_view::npos) {
                nombre = a.substr(0, igual);
                valorEnLinea = a.substr(igual + 1);
            }
        }

        if (nombre == "--help" || nombre == "-h") {
            if (valorEnLinea) return error(std::string(nombre) + " no lleva valor");
            Opciones ayuda;
            ayuda.orden = Orden::Ayuda;
            return {ayuda, {}};
        }
        if (nombre == "--version" || nombre == "--report" || nombre == "--devices") {
            if (valorEnLinea) return error(std::string(nombre) + " no lleva valor");
            if (orden) {
                return error(std::string(nombreOrden) + " y " + std::string(nombre) +
                             " no se pueden combinar");
            }
            orden = nombre == "--version"  ? Orden::Version
                    : nombre == "--report" ? Orden::Informe
                                           : Orden::Dispositivos;
            nombreOrden = nombre;
            continue;
        }

        auto opcion = std::find_if(std::begin(conValor), std::end(conValor),
                                   [&](const OpcionConValor& c) { return c.nombre == nombre; });
        if (opcion == std::end(conValor)) return error("opción desconocida: " + enUnaLinea(a));
        if (opcion->dada) return error(std::string(nombre) + " se ha dado dos veces");
        opcion->dada = true;
        algunaOpcionDeSegmentacion = true;
        // The next argument is the value whatever it looks like: "--grow-threshold -1" is -1.
        std::string_view valor;
        if (valorEnLinea) {
            valor = *valorEnLinea;
        } else if (i + 1 < argumentos.size()) {
            valor = argumentos[++i];
        } else {
            return error("falta el valor de " + std::string(nombre));
        }

        const std::string n(nombre);
        if (nombre == "--grow-iterations" || nombre == "--join-iterations") {
            int& destino = nombre == "--grow-iterations" ? o.parametros.iteracionesCrecReg
                                                         : o.parametros.iteracionesJuntarReg;
            if (!leerEntero(valor, destino))
                return error(entreComillas(valor) + " no es un número entero válido para " + n);
        } else if (nombre == "--grow-threshold" || nombre == "--join-threshold") {
            float& destino = nombre == "--grow-threshold" ? o.parametros.umbralCrecReg
                                                          : o.parametros.umbralJuntarReg;
            if (!leerReal(valor, destino))
                return error(entreComillas(valor) + " no es un número válido para " + n);
        } else if (nombre == "--device") {
            int d = 0;
            if (!leerEntero(valor, d) || d < 0)
                return error(entreComillas(valor) +
                             " no es un número de dispositivo válido para --device");
            o.dispositivo = d;
        } else {  // -o
            if (valor.empty()) return error("-o necesita un directorio");
            o.directorioSalida = std::string(valor);
        }
    }

    if (orden) {
        if (algunaOpcionDeSegmentacion || !posicionales.empty())
            return error(std::string(nombreOrden) + " no admite otros argumentos");
        o.orden = *orden;
        return {o, {}};
    }

    o.orden = Orden::Segmentar;
    if (o.directorioSalida) {
        if (posicionales.empty()) return error("falta al menos una imagen de entrada");
        o.entradas.assign(posicionales.begin(), posicionales.end());
        return {o, {}};
    }
    if (posicionales.empty()) return error("faltan la imagen de entrada y la de salida");
    if (posicionales.size() == 1) return error("falta la imagen de salida");
    if (posicionales.size() > 2)
        return error("sobran argumentos; para varias imágenes, use -o DIRECTORIO");
    o.entradas = {std::string(posicionales[0])};
    o.salida = std::string(posicionales[1]);
    return {o, {}};
}

const char* textoUso() {
    return "Uso: tesel-batch [OPCIONES] ENTRADA.bmp SALIDA.bmp\n"
           "     tesel-batch [OPCIONES] -o DIRECTORIO ENTRADA.bmp...\n"
           "     tesel-batch --report | --devices | --help | --version\n"
           "\n"
           "Segmenta imágenes BMP de 24 bits por crecimiento de regiones en la GPU.\n"
           "\n"
           "Opciones de la segmentación:\n"
           "  --grow-iterations N   iteraciones del crecimiento de regiones (50)\n"
           "  --join-iterations N   iteraciones de la unión de regiones (50)\n"
           "  --grow-threshold X    umbral del crecimiento de regiones (0.2)\n"
           "  --join-threshold X    umbral de la unión de regiones (0.2)\n"
           "  --device N            dispositivo que se usa (el mejor; véase --devices)\n"
           "  -o DIRECTORIO         escribe cada resultado en DIRECTORIO con el nombre de su\n"
           "                        entrada\n"
           "\n"
           "Órdenes:\n"
           "  --report              escribe el Diagnóstico de CUDA\n"
           "  --devices             lista los dispositivos utilizables, el mejor primero\n"
           "  -h, --help            muestra esta ayuda\n"
           "  --version             muestra la versión\n"
           "\n"
           "Estado de salida: 0 hecho, 1 el trabajo falló, 2 argumentos incorrectos,\n"
           "3 ningún dispositivo utilizable.\n";
}

}  // namespace tesel::cli
