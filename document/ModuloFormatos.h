// What the programs and the Qt-based image module say to each other. The module holds the only
// code that needs QtGui; the console program opens it when a file is not a BMP of the record's
// kind, so that reading and writing BMP files never pays for loading Qt. Plain C types only, so
// the module can be built, loaded and checked apart from the rest.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Raised whenever a member changes meaning or place.
constexpr uint32_t kVersionModuloFormatos = 4;

// Where a decoded picture goes: asked once, with the picture's size, for the first byte of its
// bottom row and the row stride (3 × ancho rounded up to 4 bytes, as a 24-bit BMP stores it).
// Returns null to refuse the picture (too large), and the decoding then stops.
typedef unsigned char* (*TeselDestinoFilas)(void* contexto, int ancho, int alto, size_t* paso);
// Where an encoded file goes: asked once for a block of `n` bytes. Null: not enough memory.
typedef unsigned char* (*TeselDestinoBytes)(void* contexto, size_t n);

enum TeselResultadoModulo : int {
    kModuloHecho = 0,
    kModuloNoReconocido = 1,        // no reader takes the data (an unknown or unsupported kind)
    kModuloDatosNoValidos = 2,      // the reader took the data but failed on it
    kModuloDestinoRechazado = 3,    // the destination refused the picture or had no memory
    kModuloDemasiadoGrande = 4,     // the picture needs more memory than the limit allows
    kModuloFormatoDesconocido = 5,  // no writer for the format asked for
    kModuloFalloEscritura = 6,      // the writer failed
    kModuloIncompleto = 7,          // the data ends before the picture does
    kModuloExcedeLector = 8,        // a size the format's reader does not take
};

struct TeselModuloFormatos {
    uint32_t version;  // kVersionModuloFormatos
    // Decodes the file held in `datos` (its kind told by its content), with its orientation tag
    // applied, into 24-bit blue-green-red rows, bottom row first, padding zero: alpha dropped,
    // 16-bit samples as round(v / 257), grey as R = G = B. `limiteBytes` bounds what the reader
    // may allocate. On failure `detalle` (`tamDetalle` bytes) gets the reader's own words.
    int (*decodificar)(const unsigned char* datos, size_t n, uint64_t limiteBytes,
                       TeselDestinoFilas destino, void* contexto, char* detalle, size_t tamDetalle);
    // The width and height the picture held in `datos` decodes to (its orientation tag
    // applied), read from its header without decoding a pixel. kModuloHecho, or
    // kModuloNoReconocido when no reader takes the data, or kModuloDatosNoValidos when the
    // reader cannot tell the size without decoding (a kind that does not say it up front, a
    // header it cannot read): the size is then known only once the picture is decoded.
    int (*medir)(const unsigned char* datos, size_t n, int* ancho, int* alto, char* detalle,
                 size_t tamDetalle);
    // Ties Qt to the calling thread: Qt takes the first thread that uses it for its main
    // thread, and its global state is torn down wrongly at exit when that thread has ended
    // before. The caller makes sure this is called first, on a thread that lasts.
    void (*prepararHilo)(void);
    // Encodes a picture as a file of `formato` ("png", "tiff", "jpeg", "webp"; `calidad` < 0
    // for the writer's default). `filas` and `paso` give the rows as a 24-bit BMP stores them
    // (bottom row first, blue-green-red) when `gris` is 0, or top row first with one byte a pixel
    // (written as an 8-bit grey file) when it is 1, or two bytes a pixel in the machine's order
    // (a 16-bit grey file) when it is 2. The file states the resolution given, in
    // pixels a metre.
    int (*codificar)(const unsigned char* filas, size_t paso, int ancho, int alto, int gris,
                     int puntosPorMetroX, int puntosPorMetroY, const char* formato, int calidad,
                     TeselDestinoBytes destino, void* contexto, char* detalle, size_t tamDetalle);
};

// The module's one exported symbol.
const TeselModuloFormatos* tesel_modulo_formatos(void);
typedef const TeselModuloFormatos* (*TeselEntradaModuloFormatos)(void);
#define TESEL_ENTRADA_MODULO_FORMATOS "tesel_modulo_formatos"
}

namespace tesel {
// A program that links the module itself hands it over here (see EnlaceFormatosQt.cpp), and
// nothing is searched or opened.
void usarModuloFormatos(const TeselModuloFormatos* modulo);
}  // namespace tesel
