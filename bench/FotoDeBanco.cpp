// Turns a photograph kept compressed in data/ into the BMP file the benchmarks read, at build
// time, so the repository carries a 12 MP photograph in about a twentieth of its size.
//
//   tesel_bench_photo INPUT OUTPUT.bmp
#include <cstdio>
#include <string>

#include "document/FormatosImagen.h"
#include "document/ImagenBMP.h"
#include "document/Utf8.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tesel_bench_photo INPUT OUTPUT.bmp\n");
        return 2;
    }
    ImagenBMP imagen;
    const CargaBMP carga = tesel::cargarImagen(imagen, std::string(argv[1]));
    if (!carga) {
        std::fprintf(stderr, "tesel_bench_photo: %s: %s\n", argv[1],
                     tesel::aUtf8(carga.motivo).c_str());
        return 1;
    }
    const tesel::Guardado g = tesel::guardarImagen(imagen, argv[2], tesel::FormatoImagen::BMP);
    if (!g) {
        std::fprintf(stderr, "tesel_bench_photo: %s: %s\n", argv[2],
                     tesel::aUtf8(g.motivo).c_str());
        return 1;
    }
    return 0;
}
