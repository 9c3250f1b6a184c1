// tesel-batch: the console program. It prints the diagnostic report and the usable devices, and
// segments BMP files without a window.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Opciones.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"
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
    if (escribir(tesel::aUtf8(engine.diagnosticReport.str())) != kHecho) return kFallo;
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

// Where the result of `entrada` goes.
std::string rutaSalida(const Opciones& o, const std::string& entrada) {
    if (!o.directorioSalida) return o.salida;
    return (std::filesystem::path(*o.directorioSalida) / std::filesystem::path(entrada).filename())
        .string();
}

void fallo(const std::string& archivo, const std::wstring& motivo) {
    std::fprintf(stderr, "tesel-batch: %s: %s\n", archivo.c_str(), tesel::aUtf8(motivo).c_str());
}

// Segments one file into another, as the options dialog's OK does, and saves the result. The
// record saves through a temporary file renamed at the end, so a failure never leaves half a
// file and the output may be the input.
bool segmentarArchivo(ImagenBMP& imagen, const ParametrosSegmentacion& p,
                      const std::string& entrada, const std::string& salida) {
    std::wstring rutaEntrada, rutaSalida;
    if (!tesel::desdeUtf8(entrada, rutaEntrada) || !tesel::desdeUtf8(salida, rutaSalida)) {
        fallo(entrada, L"el nombre de archivo no es UTF-8 válido");
        return false;
    }
    const CargaBMP carga = imagen.loadBMP(rutaEntrada);
    if (!carga) {
        fallo(entrada, carga.motivo);
        return false;
    }
    const ResultadoSegmentacion r = segmentarImagen(imagen, p);
    if (!r.ok()) {
        fallo(entrada, r.estado == ResultadoSegmentacion::Estado::FalloGPU
                           ? L"error de la GPU: " + r.motivo
                           : r.motivo);
        return false;
    }
    if (imagen.saveBMP(rutaSalida) != 1) {
        fallo(salida, L"no se pudo escribir el resultado");
        return false;
    }
    return true;
}

int segmentar(const Opciones& o) {
    // With -o, two inputs of one name would write one file twice.
    if (o.directorioSalida) {
        std::set<std::string> nombres;
        for (const std::string& e : o.entradas)
            if (!nombres.insert(std::filesystem::path(e).filename().string()).second) {
                std::fprintf(stderr,
                             "tesel-batch: dos entradas se llaman %s y escribirían el mismo "
                             "resultado en %s\n\n%s",
                             std::filesystem::path(e).filename().c_str(),
                             o.directorioSalida->c_str(), textoUso());
                return kArgumentosIncorrectos;
            }
    }
    ImagenBMP imagen;
    ImagenCUDA& engine = *imagen.engine;
    if (!engine.cudaReady) {
        std::fprintf(stderr,
                     "tesel-batch: no hay ningún dispositivo utilizable (tesel-batch --report "
                     "dice por qué)\n");
        return kSinDispositivo;
    }
    if (o.dispositivo) {
        const auto& ids = engine.deviceIds;
        if (std::find(ids.begin(), ids.end(), *o.dispositivo) == ids.end()) {
            std::fprintf(stderr,
                         "tesel-batch: %d no es un dispositivo utilizable (véase --devices)\n\n%s",
                         *o.dispositivo, textoUso());
            return kArgumentosIncorrectos;
        }
        std::wstring motivo;
        if (!engine.seleccionarDispositivo(*o.dispositivo, &motivo)) {
            std::fprintf(stderr, "tesel-batch: no se puede usar el dispositivo %d: %s\n",
                         *o.dispositivo, tesel::aUtf8(motivo).c_str());
            return kFallo;
        }
    }
    int estado = kHecho;
    for (const std::string& entrada : o.entradas)  // a failed input does not stop the others
        if (!segmentarArchivo(imagen, o.parametros, entrada, rutaSalida(o, entrada)))
            estado = kFallo;
    return estado;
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
