/*
 * Segments a photograph on the CPU in plain loops, where the loops over t stand for a block's
 * device threads. segmentar turns the RGB planes into Y, Cb and Cr, grows one region from the
 * middle of each 20 x 20 tile with crecerBloque, and gives the tiles' mean colours to
 * unirRegiones, which spreads the smaller label between similar neighbouring tiles. The resulting
 * labels are painted as chroma and the planes converted back to RGB in place. All tiles must have
 * grown before the joining starts, because it reads their means. crecerRegiones and unirRegiones
 * also offer the two stages separately, and leerBMP fills the planes.
 */
#include "ReferenceSegmentation.h"

#include <math.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

namespace referencia {
namespace {

// Truncates towards zero, then clamps to a byte: 235.9 gives 235, -18.6 gives 0 and 300.2 gives
// 255. Rounding instead would change the samples, and with them which pixels join.
uint8_t muestra(float v) {
    const int i = static_cast<int>(v);
    return static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// A column and row of the 22 x 22 label grid, so already one more than the tile's own tx and ty.
struct Punto {
    int x, y;
};

// One tile's block of 400 threads, as the device runs it.
void crecerBloque(const std::vector<uint8_t>& Yp, const std::vector<uint8_t>& Cbp,
                  const std::vector<uint8_t>& Crp, int W, int bx, int by, int Bx,
                  const Parametros& p, std::vector<int16_t>& labelPunto,
                  std::vector<float>& mediaBloques) {
    const int b = by * Bx + bx;
    // Only whether a pixel's label is 0 is read outside its tile: past 32,767 tiles the labels
    // start again at 1.
    const int16_t L = static_cast<int16_t>(b % 32767 + 1);
    // 22 x 22 cells: the tile's labels inside a ring that stays 0, so a pixel on the tile's edge
    // can look at four neighbours without a bounds check and never joins through another tile.
    int16_t label[484];
    // Indexed like the label grid, but with 512 cells, a power of two, for the halving sum below.
    // Cells without a joined pixel stay 0 and add nothing.
    int numerador[512][3], copiaNumerador[512][3];
    int16_t elementos[512], copiaElementos[512];
    int pixel[400][3];
    float raiz[400];
    Punto vecinos[400][4];
    int16_t propio[400];
    bool une[400];

    for (int t = 0; t < 400; ++t) {  // read the pixel
        const int tx = t % 20, ty = t / 20;
        // Tiles begin at column 1 and row 1, so the picture's first row and column belong to none:
        // tile (0, 0) covers columns 1 to 20.
        const size_t o = static_cast<size_t>(20 * by + ty + 1) * W + 20 * bx + tx + 1;
        pixel[t][0] = Yp[o];
        pixel[t][1] = Cbp[o];
        pixel[t][2] = Crp[o];
    }
    for (int t = 0; t < 400; ++t) {  // clear
        // Thread t takes cells t and t + 400, if they exist: t = 83 clears 83 and 483, t = 84 only
        // 84.
        for (int i = t; i <= 483; i += 400) label[i] = 0;
        for (int i = t; i <= 511; i += 400) {
            numerador[i][0] = numerador[i][1] = numerador[i][2] = 0;
            copiaNumerador[i][0] = copiaNumerador[i][1] = copiaNumerador[i][2] = 0;
            elementos[i] = copiaElementos[i] = 0;
        }
    }
    for (int t = 0; t < 400; ++t) {  // seed
        const int tx = t % 20, ty = t / 20;
        if (tx == 10 && ty == 10) {
            const int c = (ty + 1) * 22 + tx + 1;
            label[c] = L;
            for (int k = 0; k < 3; ++k) numerador[c][k] = pixel[t][k];
            elementos[c] = 1;
        }
    }
    for (int t = 0; t < 400; ++t) {  // prepare
        const int tx = t % 20, ty = t / 20;
        vecinos[t][0] = {tx, ty + 1};
        vecinos[t][1] = {tx + 2, ty + 1};
        vecinos[t][2] = {tx + 1, ty + 2};
        vecinos[t][3] = {tx + 1, ty};
        const int P =
            pixel[t][0] * pixel[t][0] + pixel[t][1] * pixel[t][1] + pixel[t][2] * pixel[t][2];
        // The divisor of the distance below. It is 0 when all three samples are 0, as in the cells
        // segmentar leaves unconverted; the ratio is then infinite or NaN, and under a finite
        // threshold the pixel never joins.
        raiz[t] = sqrtf(static_cast<float>(P));
        propio[t] = label[(ty + 1) * 22 + tx + 1];
    }
    for (int paso = 0; paso < p.iteracionesCrecReg; ++paso) {
        for (int t = 0; t < 400; ++t)
            for (int i = t; i <= 511; i += 400) {
                // The halving sum overwrites its input, so it works on copies and the originals
                // last into the next step.
                for (int k = 0; k < 3; ++k) copiaNumerador[i][k] = numerador[i][k];
                copiaElementos[i] = elementos[i];
            }
        // Folds the upper half onto the lower until cell 0 holds the total: first cells 256 to 511
        // onto 0 to 255, then 128 to 255 onto 0 to 127, and so on. A pass writes only below s and
        // reads its addends from s up, so the order of t does not matter.
        for (int s = 256; s >= 1; s /= 2)
            for (int t = 0; t < s; ++t) {  // the threads t < s add, the others wait
                for (int k = 0; k < 3; ++k) copiaNumerador[t][k] += copiaNumerador[t + s][k];
                copiaElementos[t] = static_cast<int16_t>(copiaElementos[t] + copiaElementos[t + s]);
            }
        // At least 1, since the seed is counted from the start, so the divisions never meet 0.
        // They truncate: a sum of 299 over 2 pixels gives 149.
        const int N = copiaElementos[0];
        const int m[3] = {copiaNumerador[0][0] / N, copiaNumerador[0][1] / N,
                          copiaNumerador[0][2] / N};
        // No label changes in this loop, so the region advances at most one pixel per step: after
        // the first it has at most 5 pixels.
        for (int t = 0; t < 400; ++t) {  // distance and the decision, from the step's labels
            int D = 0;
            for (int k = 0; k < 3; ++k) D += (pixel[t][k] - m[k]) * (pixel[t][k] - m[k]);
            const float ratio = sqrtf(static_cast<float>(D)) / raiz[t];
            une[t] = false;
            for (int v = 0; v < 4; ++v) {
                if (propio[t] == L || une[t]) break;
                const int vc = vecinos[t][v].y * 22 + vecinos[t][v].x;
                if (ratio <= p.umbralCrecReg && label[vc] == L) une[t] = true;
            }
        }
        for (int t = 0; t < 400; ++t) {  // join, after the barrier
            if (!une[t]) continue;
            const int tx = t % 20, ty = t / 20;
            const int c = (ty + 1) * 22 + tx + 1;
            propio[t] = L;
            label[c] = L;
            for (int k = 0; k < 3; ++k) numerador[c][k] = pixel[t][k];
            elementos[c] = 1;
        }
    }
    float* media = &mediaBloques[3 * static_cast<size_t>(b)];
    // These sums date from the start of the last step: pixels that joined in it carry the label
    // but are not in the mean. With a single step the mean is the seed's colour.
    if (p.iteracionesCrecReg > 0) {
        const int N = copiaElementos[0];
        for (int k = 0; k < 3; ++k) media[k] = static_cast<float>(copiaNumerador[0][k] / N);
    } else {  // no step: the seed's colour
        for (int k = 0; k < 3; ++k) media[k] = static_cast<float>(pixel[210][k]);
    }
    for (int t = 0; t < 400; ++t) {
        const int tx = t % 20, ty = t / 20;
        labelPunto[static_cast<size_t>(20 * by + ty + 1) * W + 20 * bx + tx + 1] =
            label[(ty + 1) * 22 + tx + 1];
    }
}

// Not symmetric, as the distance is divided by the length of a's mean: from (30, 40, 0) to (30,
// 46, 0) it is 6 / 50 = 0.12, the other way about 0.109. The comparison is strict, so a threshold
// of 0 joins nothing.
bool similar(const std::vector<float>& medias, int a, int b, float umbral) {
    const float* ma = &medias[3 * static_cast<size_t>(a)];
    const float* mb = &medias[3 * static_cast<size_t>(b)];
    const float dx = ma[0] - mb[0], dy = ma[1] - mb[1], dz = ma[2] - mb[2];
    const float sumaDif = dx * dx + dy * dy + dz * dz;
    const float sumaA = ma[0] * ma[0] + ma[1] * ma[1] + ma[2] * ma[2];
    const float d = sqrtf(sumaDif) / sqrtf(sumaA);
    return umbral > d;
}

}  // namespace

Crecimiento crecerRegiones(int W, int H, const std::vector<uint8_t>& Y,
                           const std::vector<uint8_t>& Cb, const std::vector<uint8_t>& Cr,
                           int iteraciones, float umbral) {
    const int Bx = (W - 1) / 20, By = (H - 1) / 20;
    Parametros p;
    p.iteracionesCrecReg = iteraciones;
    p.umbralCrecReg = umbral;
    Crecimiento c;
    c.etiquetas.assign(static_cast<size_t>(W) * H, 0);
    c.medias.resize(3 * static_cast<size_t>(Bx) * By);
    for (int b = 0; b < Bx * By; ++b)
        crecerBloque(Y, Cb, Cr, W, b % Bx, b / Bx, Bx, p, c.etiquetas, c.medias);
    return c;
}

// Returns one label per tile, row by row. Labels travel only between tiles that touch by a side.
std::vector<int16_t> unirRegiones(int Bx, int By, const std::vector<float>& medias, int iteraciones,
                                  float umbral) {
    const int n = Bx * By;
    std::vector<int16_t> label(n);
    // Labels run from 0 to 254, so they fit the byte segmentar stores them in, and they repeat:
    // tiles 0 and 255 both start with 1, and tile 254 with 0.
    for (int t = 0; t < 400; ++t)
        for (int idx = t; idx < n; idx += 400) label[idx] = static_cast<int16_t>((idx + 1) % 255);
    // Blocks of 20 x 20 tiles, rounded up: 45 tiles across make 3 blocks, and the bounds tests
    // below skip the places past the edge.
    const int PC = (Bx + 19) / 20, PR = (By + 19) / 20;
    struct Oferta {
        int destino;
        int16_t valor;
    };
    // One iteration moves a label by one tile, right and down or left and up. The sender's mean
    // comes first in similar, and the target may lie in the next block, which is how labels cross
    // blocks.
    auto iteracion = [&](int pi, int pj, bool adelante) {
        std::vector<Oferta> ofertas;  // read as the labels stood when the iteration began
        for (int t = 0; t < 400; ++t) {
            const int bx = 20 * pj + t % 20, by = 20 * pi + t / 20, k = by * Bx + bx;
            if (adelante) {
                if (bx + 1 < Bx && by < By && similar(medias, k, k + 1, umbral))
                    ofertas.push_back({k + 1, label[k]});
                if (bx < Bx && by + 1 < By && similar(medias, k, k + Bx, umbral))
                    ofertas.push_back({k + Bx, label[k]});
            } else {
                if (bx < Bx && by < By && bx > 0 && similar(medias, k, k - 1, umbral))
                    ofertas.push_back({k - 1, label[k]});
                if (bx < Bx && by < By && by > 0 && similar(medias, k, k - Bx, umbral))
                    ofertas.push_back({k - Bx, label[k]});
            }
        }
        for (const Oferta& o : ofertas)  // after the barrier, each an indivisible minimum
            if (label[o.destino] > o.valor) label[o.destino] = o.valor;
    };
    for (int pi = 0; pi < PR; ++pi)
        for (int pj = 0; pj < PC; ++pj)
            for (int it = 0; it < iteraciones; ++it) iteracion(pi, pj, true);
    // The blocks go in reverse here, so a small label can run left and up through several of them
    // in one pass.
    for (int pi = PR - 1; pi >= 0; --pi)
        for (int pj = PC - 1; pj >= 0; --pj)
            for (int it = 0; it < iteraciones; ++it) iteracion(pi, pj, false);
    return label;
}

// On a file that is missing, short, not 24-bit or without positive dimensions, returns the planes
// unfilled, which callers tell by ancho being 0.
Planos leerBMP(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    const std::vector<unsigned char> f((std::istreambuf_iterator<char>(in)), {});
    Planos p;
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return p;
    int32_t w, h;
    uint32_t off;
    uint16_t bits;
    std::memcpy(&off, &f[10], 4);
    std::memcpy(&w, &f[18], 4);
    std::memcpy(&h, &f[22], 4);
    std::memcpy(&bits, &f[28], 2);
    if (bits != 24 || w <= 0 || h <= 0) return p;
    // Rows are padded to a multiple of 4 bytes: a width of 5 takes 15 bytes and is stored in 16.
    const size_t stride = (3 * static_cast<size_t>(w) + 3) / 4 * 4;
    if (f.size() < off + stride * h) return p;
    p.ancho = w;
    p.alto = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The file's rows run from the bottom up, the planes' from the top down.
            const unsigned char* px = &f[off + (h - 1 - y) * stride + 3 * x];
            p.B.push_back(px[0]);
            p.G.push_back(px[1]);
            p.R.push_back(px[2]);
        }
    return p;
}

void segmentar(Planos& planos, const Parametros& p, int hilos) {
    const int W = planos.ancho, H = planos.alto;
    const size_t area = static_cast<size_t>(W) * H;
    std::vector<uint8_t> Y(area, 0), Cb(area, 0), Cr(area, 0);  // cleared when allocated
    const int gx = W / 20, gy = H / 20;
    for (int y = 0; y < 20 * gy; ++y)
        for (int x = 0; x < 20 * gx; ++x) {
            const size_t o = static_cast<size_t>(y) * W + x;
            const float R = planos.R[o], G = planos.G[o], B = planos.B[o];
            // The order of the float operations matters: the sum is truncated, so a different last
            // bit can give a different byte.
            float t = 0.504f * G;
            t = 0.257f * R + t;
            t = 0.098f * B + t;
            Y[o] = muestra(t + 16.0f);
            t = (-0.148f * R) - (0.291f * G);
            t = 0.439f * B + t;
            Cb[o] = muestra(t + 128.0f);
            t = (0.439f * R) - (0.368f * G);
            t = t - (0.071f * B);
            Cr[o] = muestra(t + 128.0f);
        }
    // One less than gx when the width is a multiple of 20: 100 gives 4 tiles, 101 gives 5. In the
    // latter the last tile reaches column 100, which was not converted and stays 0.
    const int Bx = (W - 1) / 20, By = (H - 1) / 20;
    std::vector<int16_t> labelPunto(area, 0);
    std::vector<float> medias(3 * static_cast<size_t>(Bx) * By);
    // Each tile grows alone, so tiles may grow on several threads at once.
#pragma omp parallel for num_threads(std::max(hilos, 1)) schedule(dynamic, 16)
    for (long long b = 0; b < static_cast<long long>(Bx) * By; ++b)
        crecerBloque(Y, Cb, Cr, W, static_cast<int>(b % Bx), static_cast<int>(b / Bx), Bx, p,
                     labelPunto, medias);
    const std::vector<int16_t> region =
        unirRegiones(Bx, By, medias, p.iteracionesJuntarReg, p.umbralJuntarReg);
    for (int by = 0; by < By; ++by)
        for (int bx = 0; bx < Bx; ++bx)
            for (int t = 0; t < 400; ++t) {
                const size_t o =
                    static_cast<size_t>(20 * by + t / 20 + 1) * W + 20 * bx + t % 20 + 1;
                // Pixels that did not join keep their own samples and return nearly to their
                // colour.
                if (labelPunto[o] == 0) continue;
                Y[o] = 0;
                // The label becomes the colour: label 1 comes out below as R 0, G 134, B 0.
                Cb[o] = Cr[o] = static_cast<uint8_t>(region[by * Bx + bx]);
            }
    for (int y = 0; y < 20 * gy; ++y)
        for (int x = 0; x < 20 * gx; ++x) {
            const size_t o = static_cast<size_t>(y) * W + x;
            // The subtraction is done in int, so a painted pixel's Y of 0 gives -16 and does not
            // wrap.
            const float fy = static_cast<float>(Y[o] - 16), fcb = static_cast<float>(Cb[o] - 128),
                        fcr = static_cast<float>(Cr[o] - 128);
            float t = 1.596f * fcr;
            planos.R[o] = muestra(1.164f * fy + t);
            t = (1.164f * fy) - (0.813f * fcr);
            planos.G[o] = muestra(t - (0.391f * fcb));
            t = 2.018f * fcb;
            planos.B[o] = muestra(1.164f * fy + t);
        }
}

}  // namespace referencia
