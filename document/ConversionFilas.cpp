/*
 * Moves pixels between the record's padded, bottom-up BMP rows, callers' strided RGB pixels, and
 * planes held one channel at a time, converting to or from YCbCr on the way or just rearranging
 * bytes. Each public function splits the picture into ranges of rows for the CPU workers, and each
 * row is worked out from its own index, so the ranges share no output and need no lock. The YCbCr
 * functions take the size from the record and convert only the part that fills whole blocks of 20
 * pixels; what lies outside is zeroed on the way in and filled from a source picture on the way
 * back. The plain RGB functions cover the whole picture and take the size from the planes.
 */
#include "document/ConversionFilas.h"

#include <algorithm>
#include <cstring>

#include "document/ImagenBMP.h"
#include "engine/kernels/ConversionColor.cuh"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

namespace {

// The pixel loops vectorise; where the processor has AVX2 they take twice the pixels a step (the
// results are the same: every operation is one the IEEE standard rounds exactly, and nothing is
// fused). Windows has no resolver to pick a clone at load time.
#ifdef _WIN32
#define TESEL_AVX2_CLONES
#else
#define TESEL_AVX2_CLONES [[gnu::target_clones("avx2", "default")]]
#endif
// Reads BMP order, so red is at byte 3x + 2 and blue at 3x. The restrict qualifiers promise that
// the row and the three planes don't overlap; a caller that broke this could get wrong samples
// from the vectorised loop.
TESEL_AVX2_CLONES void filaAYCbCr(const unsigned char* __restrict__ fila,
                                  unsigned char* __restrict__ y, unsigned char* __restrict__ cb,
                                  unsigned char* __restrict__ cr, size_t n) {
    for (size_t x = 0; x < n; ++x)
        kernels::convertirAYCbCr(fila[3 * x + 2], fila[3 * x + 1], fila[3 * x], y[x], cb[x], cr[x]);
}

// Writes exactly 3n bytes, blue first, so the pixels and padding after the first n stay for the
// caller to deal with.
TESEL_AVX2_CLONES void filaARGB(unsigned char* __restrict__ fila,
                                const unsigned char* __restrict__ y,
                                const unsigned char* __restrict__ cb,
                                const unsigned char* __restrict__ cr, size_t n) {
    for (size_t x = 0; x < n; ++x)
        kernels::convertirARGB(y[x], cb[x], cr[x], fila[3 * x + 2], fila[3 * x + 1], fila[3 * x]);
}

// Same conversion as filaARGB with the output bytes in red, green, blue order, for arrays rather
// than BMP rows.
TESEL_AVX2_CLONES void filaARGBEnOrden(unsigned char* __restrict__ rgb,
                                       const unsigned char* __restrict__ y,
                                       const unsigned char* __restrict__ cb,
                                       const unsigned char* __restrict__ cr, size_t n) {
    for (size_t x = 0; x < n; ++x)
        kernels::convertirARGB(y[x], cb[x], cr[x], rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
}

TESEL_AVX2_CLONES void filaRGBAYCbCr(const unsigned char* __restrict__ rgb,
                                     unsigned char* __restrict__ y, unsigned char* __restrict__ cb,
                                     unsigned char* __restrict__ cr, size_t n) {
    for (size_t x = 0; x < n; ++x)
        kernels::convertirAYCbCr(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], y[x], cb[x], cr[x]);
}

// Pixels of a BMP row (blue, green, red) as red, green, blue.
void deBGRaRGB(unsigned char* __restrict__ rgb, const unsigned char* __restrict__ bgr, size_t n) {
    for (size_t x = 0; x < n; ++x) {
        rgb[3 * x] = bgr[3 * x + 2];
        rgb[3 * x + 1] = bgr[3 * x + 1];
        rgb[3 * x + 2] = bgr[3 * x];
    }
}

// Every core the CPU device uses for a large image, fewer for a small one: waking a worker costs
// about what converting 64 K pixels does.
int hilosPara(size_t pixeles) {
    // The shift gives one thread per 65,536 pixels: 1000 × 1000 pixels give 15 before the cap,
    // while 200 × 200 give 0, which is raised to 1. std::clamp needs its upper bound to be no less
    // than the lower, so cpuThreads() must return at least 1.
    return static_cast<int>(
        std::clamp<size_t>(pixeles >> 16, 1, static_cast<size_t>(tesel::gpu::cpuThreads())));
}

// Sizes in pixels except paso, the bytes from one stored row to the next. They are size_t so that
// offsets such as y * paso are computed in that width rather than in int.
struct Medidas {
    size_t W, H, paso, anchoRejilla, altoRejilla;
};

Medidas medidas(const ImagenBMP& imagen) {
    const size_t W = static_cast<size_t>(imagen.ancho()), H = static_cast<size_t>(imagen.alto());
    // Integer division rounds down to a multiple of 20: a 1010 × 730 picture has a 1000 × 720
    // grid. A side under 20 gives 0, and then no pixel is converted.
    return {W, H, imagen.rowStride(), W / 20 * 20, H / 20 * 20};
}

}  // namespace

namespace {

// The planes' rows from the picture's: `convertir(y, py, pcb, pcr, n)` converts the first n pixels
// of row y (top row first), the grid's; every other sample becomes 0.
template <class Convertir>
void aPlanosYCbCr(const ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch,
                  const Convertir& convertir) {
    const Medidas m = medidas(imagen);
    tesel::gpu::parallelRanges(static_cast<long long>(m.H), hilosPara(m.W * m.H),
                               [&](long long desdeFila, long long hastaFila) {
                                   for (long long fila = desdeFila; fila < hastaFila; ++fila) {
                                       const size_t y = static_cast<size_t>(fila);
                                       unsigned char* const py = planos.Y + y * pitch;
                                       unsigned char* const pcb = planos.Cb + y * pitch;
                                       unsigned char* const pcr = planos.Cr + y * pitch;
                                       // Rows below the grid convert nothing. At 1010 × 730, row
                                       // 719 converts 1000 pixels and row 720 none, so the fill
                                       // below clears 10 samples per plane in the first and all
                                       // 1010 in the second.
                                       const size_t convertidos =
                                           y < m.altoRejilla ? m.anchoRejilla : 0;
                                       if (convertidos > 0) convertir(y, py, pcb, pcr, convertidos);
                                       // Clears up to the picture's width only; bytes between W
                                       // and pitch are left untouched.
                                       for (unsigned char* p : {py, pcb, pcr})
                                           std::memset(p + convertidos, 0, m.W - convertidos);
                                   }
                               });
}

}  // namespace

// Plane row y comes from stored row H - 1 - y: with 100 rows, the top plane row reads from byte 99
// * paso.
void filasAPlanosYCbCr(const ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch) {
    const Medidas m = medidas(imagen);
    const unsigned char* const filas = imagen.pixelRows;
    aPlanosYCbCr(
        imagen, planos, pitch,
        [&](size_t y, unsigned char* py, unsigned char* pcb, unsigned char* pcr, size_t n) {
            // Rows are stored bottom-up.
            filaAYCbCr(filas + (m.H - 1 - y) * m.paso, py, pcb, pcr, n);
        });
}

void planosYCbCrAFilas(ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch,
                       unsigned char* destino) {
    const Medidas m = medidas(imagen);
    const unsigned char* const origen = imagen.pixelRows;
    unsigned char* const filas = destino ? destino : imagen.pixelRows;
    // The subtraction is unsigned, so the stride must be at least 3 * W. A 101-pixel row with a
    // stride of 304 bytes has 1 byte of padding.
    const size_t relleno = m.paso - 3 * m.W;
    const long long alto = static_cast<long long>(m.H);
    tesel::gpu::parallelRanges(
        alto, hilosPara(m.W * m.H), [&](long long desdeFila, long long hastaFila) {
            for (long long fila = desdeFila; fila < hastaFila; ++fila) {
                const size_t y = static_cast<size_t>(fila);
                // The same offset serves the source and the output, since both use the stored
                // bottom-up layout.
                const size_t enArchivo = (m.H - 1 - y) * m.paso;
                unsigned char* const salida = filas + enArchivo;
                const size_t convertidos = y < m.altoRejilla ? m.anchoRejilla : 0;
                if (convertidos > 0)
                    filaARGB(salida, planos.Y + y * pitch, planos.Cb + y * pitch,
                             planos.Cr + y * pitch, convertidos);
                // When writing in place, the pixels outside the grid are already there, and memcpy
                // must not be given overlapping ranges. For another buffer they are copied from
                // the record: the right-hand margin of a grid row, or the whole row below the
                // grid.
                if (filas != origen)
                    std::memcpy(salida + 3 * convertidos, origen + enArchivo + 3 * convertidos,
                                3 * (m.W - convertidos));
                std::memset(salida + 3 * m.W, 0, relleno);
            }
        });
    const size_t filasBytes = m.paso * m.H;
    // Needs biSizeImage to be no less than the rows' total, because the unsigned difference would
    // otherwise wrap to a huge length. It also means that `destino` must hold biSizeImage bytes,
    // not just the rows.
    std::memset(filas + filasBytes, 0, imagen.infoHeader->biSizeImage - filasBytes);
}

namespace {

// The conversion grid of the planes into the array; the other pixels of each row by `resto(y,
// desde, salida)`, which writes the pixels from `desde` on of row y.
template <class Resto>
void aArregloRGB(const ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch,
                 unsigned char* destino, const Resto& resto) {
    const Medidas m = medidas(imagen);
    tesel::gpu::parallelRanges(
        static_cast<long long>(m.H), hilosPara(m.W * m.H),
        [&](long long desdeFila, long long hastaFila) {
            for (long long fila = desdeFila; fila < hastaFila; ++fila) {
                const size_t y = static_cast<size_t>(fila);
                // The output stride is exactly 3 * W and row 0 is the top, unlike the record's
                // rows.
                unsigned char* const salida = destino + y * 3 * m.W;
                const size_t convertidos = y < m.altoRejilla ? m.anchoRejilla : 0;
                if (convertidos > 0)
                    filaARGBEnOrden(salida, planos.Y + y * pitch, planos.Cb + y * pitch,
                                    planos.Cr + y * pitch, convertidos);
                // Called for every row, even when the grid spans the full width; `desde` then
                // equals W and `resto` must write nothing. The pointer passed is already advanced
                // to pixel `desde`, whereas `resto` has to offset its own source.
                resto(y, convertidos, salida + 3 * convertidos, m);
            }
        });
}

}  // namespace

void planosYCbCrAArregloRGB(const ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch,
                            unsigned char* destino) {
    const unsigned char* const origen = imagen.pixelRows;
    aArregloRGB(imagen, planos, pitch, destino,
                [origen](size_t y, size_t desde, unsigned char* salida, const Medidas& m) {
                    // Rows are stored bottom-up.
                    deBGRaRGB(salida, origen + (m.H - 1 - y) * m.paso + 3 * desde, m.W - desde);
                });
}

void planosYCbCrAArregloRGB(const ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch,
                            unsigned char* destino, const PixelesRGB& entrada) {
    aArregloRGB(imagen, planos, pitch, destino,
                [&entrada](size_t y, size_t desde, unsigned char* salida, const Medidas& m) {
                    const unsigned char* const r = entrada.fila(y);
                    // Byte steps from one pixel to the next and from one channel to the next.
                    // Interleaved RGB has steps 3 and 1, four-byte pixels 4 and 1, and separate
                    // channel planes 1 and the size of a plane.
                    const int64_t px = entrada.paso[1], canal = entrada.paso[2];
                    for (size_t x = desde; x < m.W; ++x, salida += 3) {
                        // The cast keeps the product signed, like the step itself. The loop starts
                        // at `desde`, so x still counts from the row's left edge while `salida`
                        // advances on its own.
                        const unsigned char* p = r + static_cast<int64_t>(x) * px;
                        salida[0] = p[0];
                        salida[1] = p[canal];
                        salida[2] = p[2 * canal];
                    }
                });
}

void pixelesAPlanosYCbCr(const PixelesRGB& entrada, const ImagenBMP& imagen,
                         const tagYCbCrTriplet& planos, size_t pitch) {
    aPlanosYCbCr(
        imagen, planos, pitch,
        [&entrada](size_t y, unsigned char* py, unsigned char* pcb, unsigned char* pcr, size_t n) {
            const unsigned char* const r = entrada.fila(y);
            // The fast path reads packed red, green, blue bytes, so seguidos() must hold only for
            // a pixel step of 3 and a channel step of 1. Any other layout takes the loop below,
            // which applies the same conversion through the steps.
            if (entrada.seguidos()) return filaRGBAYCbCr(r, py, pcb, pcr, n);
            const int64_t px = entrada.paso[1], canal = entrada.paso[2];
            for (size_t x = 0; x < n; ++x) {
                const unsigned char* p = r + static_cast<int64_t>(x) * px;
                kernels::convertirAYCbCr(p[0], p[canal], p[2 * canal], py[x], pcb[x], pcr[x]);
            }
        });
}

// No grid here: every pixel is copied unchanged. The planes have no row padding, so at W = 640
// pixel 5 of row 2 lands at index 1285 in each.
void pixelesAPlanos(const PixelesRGB& entrada, const PlanosImagen& planos) {
    const size_t W = static_cast<size_t>(planos.ancho), H = static_cast<size_t>(planos.alto);
    tesel::gpu::parallelRanges(
        static_cast<long long>(H), hilosPara(W * H), [&](long long desdeFila, long long hastaFila) {
            for (long long fila = desdeFila; fila < hastaFila; ++fila) {
                const size_t y = static_cast<size_t>(fila);
                const unsigned char* const r = entrada.fila(y);
                const int64_t px = entrada.paso[1], canal = entrada.paso[2];
                for (size_t x = 0; x < W; ++x) {
                    const unsigned char* p = r + static_cast<int64_t>(x) * px;
                    planos.R[y * W + x] = p[0];
                    planos.G[y * W + x] = p[canal];
                    planos.B[y * W + x] = p[2 * canal];
                }
            }
        });
}

void planosRGBAArreglo(const PlanosImagen& planos, unsigned char* destino) {
    const size_t W = static_cast<size_t>(planos.ancho), H = static_cast<size_t>(planos.alto);
    tesel::gpu::parallelRanges(static_cast<long long>(H), hilosPara(W * H),
                               [&](long long desdeFila, long long hastaFila) {
                                   for (long long fila = desdeFila; fila < hastaFila; ++fila) {
                                       // Index of the row's first pixel in each plane; the
                                       // interleaved output starts at three times that. With W =
                                       // 100, row 2 reads from sample 200 and writes from byte
                                       // 600.
                                       const size_t i = static_cast<size_t>(fila) * W;
                                       const unsigned char* __restrict__ r = planos.R + i;
                                       const unsigned char* __restrict__ g = planos.G + i;
                                       const unsigned char* __restrict__ b = planos.B + i;
                                       // Declared restrict like the three sources, so `destino`
                                       // must not overlap any of the planes.
                                       unsigned char* __restrict__ d = destino + 3 * i;
                                       for (size_t x = 0; x < W; ++x) {
                                           d[3 * x] = r[x];
                                           d[3 * x + 1] = g[x];
                                           d[3 * x + 2] = b[x];
                                       }
                                   }
                               });
}
