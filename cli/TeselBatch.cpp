// tesel-batch: the console program. It prints the diagnostic report and the usable devices, and
// segments BMP files without a window.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Opciones.h"
#include "cli/Utf8.h"
#include "engine/ImagenCUDA.h"

#ifndef TESEL_VERSION
#error "TESEL_VERSION must name the project version"
#endif

namespace {

using namespace tesel::cli;

// Exit statuses.
constexpr int kHecho = 0;
constexpr int kFallo = 1;
constexpr int kArgumentosIncorrectos = 2;
constexpr int kSinDispositivo = 3;

// Writes the bytes exactly as given; a full disk or a closed pipe counts as failed work.
int escribir(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tesel-batch: no se pudo escribir en la salida estándar\n");
        return kFallo;
    }
    return kHecho;
}

int informe() {
    const ImagenCUDA engine;
    if (escribir(aUtf8(engine.diagnosticReport.str())) != kHecho) return kFallo;
    return engine.cudaReady ? kHecho : kSinDispositivo;
}

// One line per device: its number, a tab, its name. The name is the runtime's multibyte text,
// UTF-8 on this platform; control characters in it would break the line, so they become spaces.
int dispositivos() {
    const ImagenCUDA engine;
    if (!engine.cudaReady) {
        std::fprintf(stderr,
                     "tesel-batch: no hay ningún dispositivo utilizable (tesel-batch --report "
                     "dice por qué)\n");
        return kSinDispositivo;
    }
    std::string lista;
    for (size_t k = 0; k < engine.deviceIds.size(); ++k) {
        const char* nombre = engine.deviceProps[k].name;
        std::string limpio(nombre, strnlen(nombre, sizeof engine.deviceProps[k].name));
        for (char& c : limpio)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        lista += std::to_string(engine.deviceIds[k]) + '\t' + limpio + '\n';
    }
    return escribir(lista);
}

int segmentar(const Opciones&) {
    std::fprintf(stderr, "tesel-batch: la segmentación todavía no está disponible\n");
    return kFallo;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> argumentos(argv + (argc > 0 ? 1 : 0), argv + argc);
    const AnalisisOpciones analisis = analizarOpciones(argumentos);
    if (!analisis.opciones) {
        std::fprintf(stderr, "tesel-batch: %s\n\n%s", analisis.error.c_str(), textoUso());
        return kArgumentosIncorrectos;
    }
    const Opciones& opciones = *analisis.opciones;
    switch (opciones.orden) {
        case Orden::Ayuda:
            return escribir(textoUso());
        case Orden::Version:
            return escribir("tesel-batch " TESEL_VERSION "\n");
        case Orden::Informe:
            return informe();
        case Orden::Dispositivos:
            return dispositivos();
        case Orden::Segmentar:
            return segmentar(opciones);
    }
    return kFallo;
}
