// The plain reference from file to file, as straightforward as the algorithm's description:
// the whole file read, the planes segmented on one thread, the rows made again and written.
//
//   tesel_reference_batch [--threads N] INPUT.bmp OUTPUT.bmp
//
// The file it writes is what tesel-batch writes for a 24-bit BMP with a 40-byte header: the
// header as read with biPlanes 1, no colour table, the pixels at offset 54 and zeros in every
// row's padding and after the last row. --threads grows the tiles on N threads, for checking
// large photographs sooner (the result is the same); the benchmark times it on one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ReferenceSegmentation.h"

int main(int argc, char** argv) {
    int hilos = 1;
    int a = 1;
    if (argc > 2 && std::string(argv[1]) == "--threads") {
        hilos = std::atoi(argv[2]);
        a = 3;
    }
    if (argc - a != 2) {
        std::fprintf(stderr, "usage: tesel_reference_batch [--threads N] INPUT.bmp OUTPUT.bmp\n");
        return 2;
    }
    std::ifstream in(argv[a], std::ios::binary);
    const std::vector<unsigned char> archivo((std::istreambuf_iterator<char>(in)), {});
    referencia::Planos planos = referencia::leerBMP(argv[a]);
    if (planos.ancho == 0 || archivo.size() < 54) {
        std::fprintf(stderr, "tesel_reference_batch: %s is no 24-bit BMP\n", argv[a]);
        return 1;
    }
    referencia::segmentar(planos, {}, hilos);

    uint32_t inicio;
    std::memcpy(&inicio, &archivo[10], 4);
    const uint32_t area = static_cast<uint32_t>(archivo.size()) - inicio;
    std::vector<unsigned char> salida(54 + area, 0);
    std::memcpy(salida.data(), archivo.data(), 54);
    const uint32_t tamano = area + 54, offset = 54, cabecera = 40, cero = 0;
    const uint16_t planosBmp = 1;
    std::memcpy(&salida[2], &tamano, 4);
    std::memset(&salida[6], 0, 4);
    std::memcpy(&salida[10], &offset, 4);
    std::memcpy(&salida[14], &cabecera, 4);
    std::memcpy(&salida[26], &planosBmp, 2);
    std::memcpy(&salida[34], &area, 4);
    std::memcpy(&salida[46], &cero, 4);
    std::memcpy(&salida[50], &cero, 4);
    const size_t W = static_cast<size_t>(planos.ancho), H = static_cast<size_t>(planos.alto);
    const size_t paso = (3 * W + 3) / 4 * 4;
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) {
            unsigned char* p = &salida[54 + (H - 1 - y) * paso + 3 * x];
            const size_t i = y * W + x;
            p[0] = planos.B[i];
            p[1] = planos.G[i];
            p[2] = planos.R[i];
        }
    std::ofstream out(argv[a + 1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(salida.data()),
              static_cast<std::streamsize>(salida.size()));
    if (!out) {
        std::fprintf(stderr, "tesel_reference_batch: cannot write %s\n", argv[a + 1]);
        return 1;
    }
    return 0;
}
