// A plain segmentation written straight from the algorithm's description, on one thread unless
// asked for more: each GPU thread's work is a loop over the block's threads, every barrier the end
// of such a loop, every growing step and every merge iteration runs, the sums go through the
// 512-entry arrays and their nine-level reduction. It shares no code with the kernels, so the
// benchmark can show what the CPU device gains and the tests can check that it gains nothing at the
// expense of a result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace referencia {

struct Planos {
    int ancho = 0;
    int alto = 0;
    std::vector<uint8_t> R, G, B;  // top-down, ancho bytes per row
};

struct Parametros {
    int iteracionesCrecReg = 50;
    int iteracionesJuntarReg = 50;
    float umbralCrecReg = 0.2f;
    float umbralJuntarReg = 0.2f;
};

// The pixel planes of a 24-bit bottom-up BMP file with a 40-byte info header; empty planes (size
// 0) when the file is not one.
Planos leerBMP(const std::string& ruta);

// Segments the planes in place: the tiles' labels of any number of tiles in one merge, the pixels'
// labels (b mod 32767) + 1, so that every marked pixel's label is non-zero. The tiles grow on
// `hilos` threads, each tile on one (the benchmark's figures are for one).
void segmentar(Planos& planos, const Parametros& p, int hilos = 1);

// Only the growing of the tiles' regions, from given Y, Cb and Cr planes (top-down, `ancho` bytes
// a row): the pixels' labels, 0 where no region took the pixel and outside the tiles, and the
// tiles' means (3 floats per tile).
struct Crecimiento {
    std::vector<int16_t> etiquetas;
    std::vector<float> medias;
};
Crecimiento crecerRegiones(int ancho, int alto, const std::vector<uint8_t>& Y,
                           const std::vector<uint8_t>& Cb, const std::vector<uint8_t>& Cr,
                           int iteraciones, float umbral);

// Only the merging of tile regions, from given means (3 floats per tile).
std::vector<int16_t> unirRegiones(int nBloquesAncho, int nBloquesAlto,
                                  const std::vector<float>& medias, int iteraciones, float umbral);

}  // namespace referencia
