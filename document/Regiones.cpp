#include "document/Regiones.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

namespace {

constexpr int kLadoBloque = 20;  // tile side: tile (bx, by) covers columns 20·bx + 1 to 20·bx + 20

// Images of a photograph's size are shared out among the cores the CPU device uses; small ones
// are not worth waking them.
int hilosPara(size_t pixeles) {
    return pixeles >= (size_t{1} << 18) ? tesel::gpu::cpuThreads() : 1;
}

struct Acumulado {
    long long pixeles = 0;
    long long bloques = 0;
    unsigned long long r = 0, g = 0, b = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

}  // namespace

const EtiquetaRegion* RegionesImagen::buscar(int etiqueta) const {
    const auto it =
        std::lower_bound(tabla.begin(), tabla.end(), etiqueta,
                         [](const EtiquetaRegion& e, int valor) { return e.etiqueta < valor; });
    return it != tabla.end() && it->etiqueta == etiqueta ? &*it : nullptr;
}

namespace {

// The input's colours of a row y (top row first), from the three planes.
struct ColoresDePlanos {
    const PlanosImagen& p;
    struct Fila {
        const unsigned char *r, *g, *b;
        unsigned R(int x) const { return r[x]; }
        unsigned G(int x) const { return g[x]; }
        unsigned B(int x) const { return b[x]; }
    };
    Fila fila(int y) const {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(p.ancho);
        return {p.R + i, p.G + i, p.B + i};
    }
};

// The same from a BMP's pixel rows: bottom-up, blue, green and red.
struct ColoresDeFilas {
    const FilasBMP& f;
    struct Fila {
        const unsigned char* d;
        unsigned R(int x) const { return d[3 * x + 2]; }
        unsigned G(int x) const { return d[3 * x + 1]; }
        unsigned B(int x) const { return d[3 * x]; }
    };
    Fila fila(int y) const { return {f.filas + static_cast<size_t>(f.alto - 1 - y) * f.paso}; }
};

// One tile's 20 pixels of a row: which are marked (bit i for the tile's pixel i) and the sums of
// their input colours. Their marks become the region's label, or kSinRegion where unmarked.
struct Tramo {
    uint32_t mascara = 0;
    unsigned r = 0, g = 0, b = 0;
};

template <class Fila>
Tramo tramo(uint8_t* marcas, const Fila& colores, int desdeX, uint8_t etiqueta) {
    Tramo t;
    for (int i = 0; i < kLadoBloque; ++i) {
        const unsigned marcado = marcas[i] != 0;
        marcas[i] = marcado ? etiqueta : RegionesImagen::kSinRegion;
        t.mascara |= marcado << i;
        const unsigned todo = 0u - marcado;
        t.r += colores.R(desdeX + i) & todo;
        t.g += colores.G(desdeX + i) & todo;
        t.b += colores.B(desdeX + i) & todo;
    }
    return t;
}

// The same from 60 bytes of blue, green, red, sixteen bytes at a time: the marks widened to a
// byte mask of every colour byte, the marked bytes gathered by colour and summed. It reads the
// tile's own 20 marks and 60 colour bytes only.
struct ControlesTramo {
    // The four loads of colour bytes start at these bytes of the tile; the last one overlaps the
    // third by 4 bytes, which it leaves out.
    static constexpr int kDesde[4] = {0, 16, 32, 44};
    int8_t marca[4][16]{};  // colour byte → its pixel's mark (of marks 0–15, or 4–19 for the last)
    int8_t azulVerde[4][16]{};  // blue bytes to 0–7, green to 8–15
    int8_t rojo[4][16]{};       // red bytes to 0–7
};

constexpr ControlesTramo controlesTramo() {
    ControlesTramo c;
    for (int k = 0; k < 4; ++k) {
        int azul = 0, verde = 8, rojo = 0;
        for (int q = 0; q < 16; ++q) c.marca[k][q] = c.azulVerde[k][q] = c.rojo[k][q] = -128;
        for (int q = k == 3 ? 4 : 0; q < 16; ++q) {
            const int byte = ControlesTramo::kDesde[k] + q;
            c.marca[k][q] = static_cast<int8_t>(byte / 3 - (k == 3 ? 4 : 0));
            switch (byte % 3) {
                case 0:
                    c.azulVerde[k][azul++] = static_cast<int8_t>(q);
                    break;
                case 1:
                    c.azulVerde[k][verde++] = static_cast<int8_t>(q);
                    break;
                default:
                    c.rojo[k][rojo++] = static_cast<int8_t>(q);
                    break;
            }
        }
    }
    return c;
}

alignas(16) constexpr ControlesTramo kControles = controlesTramo();

[[gnu::target("avx2")]] inline Tramo tramoBGR(uint8_t* marcas, const unsigned char* bgr,
                                              uint8_t etiqueta) {
    const __m128i cero = _mm_setzero_si128();
    const __m128i unos = _mm_set1_epi8(-1);
    const auto cargar = [](const void* p) {
        return _mm_loadu_si128(static_cast<const __m128i*>(p));
    };
    const auto control = [](const int8_t(&c)[16]) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(c));
    };
    // 0xFF where marked: pixels 0–15 and 4–19.
    const __m128i m0 = _mm_xor_si128(_mm_cmpeq_epi8(cargar(marcas), cero), unos);
    const __m128i m1 = _mm_xor_si128(_mm_cmpeq_epi8(cargar(marcas + 4), cero), unos);
    Tramo t;
    t.mascara = static_cast<uint32_t>(_mm_movemask_epi8(m0)) |
                static_cast<uint32_t>(_mm_movemask_epi8(m1)) << 4;
    const __m128i e = _mm_set1_epi8(static_cast<char>(etiqueta));
    const __m128i sin = _mm_set1_epi8(static_cast<char>(RegionesImagen::kSinRegion));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(marcas), _mm_blendv_epi8(sin, e, m0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(marcas + 4), _mm_blendv_epi8(sin, e, m1));
    __m128i azulVerde = cero, rojo = cero;
    for (int k = 0; k < 4; ++k) {
        const __m128i marcados =
            _mm_and_si128(cargar(bgr + ControlesTramo::kDesde[k]),
                          _mm_shuffle_epi8(k == 3 ? m1 : m0, control(kControles.marca[k])));
        azulVerde = _mm_add_epi64(
            azulVerde,
            _mm_sad_epu8(_mm_shuffle_epi8(marcados, control(kControles.azulVerde[k])), cero));
        rojo = _mm_add_epi64(
            rojo, _mm_sad_epu8(_mm_shuffle_epi8(marcados, control(kControles.rojo[k])), cero));
    }
    t.b = static_cast<unsigned>(_mm_cvtsi128_si32(azulVerde));
    t.g = static_cast<unsigned>(_mm_extract_epi32(azulVerde, 2));
    t.r = static_cast<unsigned>(_mm_cvtsi128_si32(rojo));
    return t;
}

// The tiles of one row, into the band's sums.
template <class Colores, bool kVectores>
[[gnu::always_inline]] inline void sumarFila(uint8_t* fila, const short* etiquetasFila,
                                             int nBloquesAncho, int y, const Colores& entrada,
                                             std::array<Acumulado, 255>& suyo) {
    const auto colores = entrada.fila(y);
    for (int bx = 0; bx < nBloquesAncho; ++bx) {
        // Region labels lie from 0 to 254; the painting takes the label's low byte too.
        const auto etiqueta =
            static_cast<uint8_t>(static_cast<unsigned char>(etiquetasFila[bx]) % 255);
        const int desdeX = 1 + kLadoBloque * bx;
        Tramo t;
        if constexpr (kVectores)
            t = tramoBGR(fila + desdeX, colores.d + 3 * static_cast<size_t>(desdeX), etiqueta);
        else
            t = tramo(fila + desdeX, colores, desdeX, etiqueta);
        if (t.mascara == 0) continue;
        const int primera = desdeX + std::countr_zero(t.mascara);
        const int ultima = desdeX + 31 - std::countl_zero(t.mascara);
        Acumulado& a = suyo[etiqueta];
        if (a.pixeles == 0) {
            a.x0 = primera;
            a.x1 = ultima;
            a.y0 = y;
        }
        a.pixeles += std::popcount(t.mascara);
        a.r += t.r;
        a.g += t.g;
        a.b += t.b;
        a.x0 = std::min(a.x0, primera);
        a.x1 = std::max(a.x1, ultima);
        a.y1 = y;  // rows come in order within a band
    }
}

// Rows desde to hasta − 1 (top row first) into the band's sums.
template <class Colores, bool kVectores>
[[gnu::always_inline]] inline void sumarBanda(uint8_t* marcas, const short* etiquetasBloques,
                                              int nBloquesAncho, int nBloquesAlto, int W,
                                              int finRejilla, int desde, int hasta,
                                              const Colores& entrada,
                                              std::array<Acumulado, 255>& suyo) {
    for (int y = desde; y < hasta; ++y) {
        uint8_t* fila = marcas + static_cast<size_t>(y) * W;
        const int by = (y - 1) / kLadoBloque;
        if (y < 1 || by >= nBloquesAlto) {
            std::fill(fila, fila + W, RegionesImagen::kSinRegion);
            continue;
        }
        if (W > 0) fila[0] = RegionesImagen::kSinRegion;
        std::fill(fila + finRejilla, fila + W, RegionesImagen::kSinRegion);
        sumarFila<Colores, kVectores>(fila,
                                      etiquetasBloques + static_cast<size_t>(by) * nBloquesAncho,
                                      nBloquesAncho, y, entrada, suyo);
    }
}

template <class Colores>
void sumarBandaSinVectores(uint8_t* marcas, const short* etiquetasBloques, int nBloquesAncho,
                           int nBloquesAlto, int W, int finRejilla, int desde, int hasta,
                           const Colores& entrada, std::array<Acumulado, 255>& suyo) {
    sumarBanda<Colores, false>(marcas, etiquetasBloques, nBloquesAncho, nBloquesAlto, W, finRejilla,
                               desde, hasta, entrada, suyo);
}

[[gnu::target("avx2")]] void sumarBandaConVectores(uint8_t* marcas, const short* etiquetasBloques,
                                                   int nBloquesAncho, int nBloquesAlto, int W,
                                                   int finRejilla, int desde, int hasta,
                                                   const ColoresDeFilas& entrada,
                                                   std::array<Acumulado, 255>& suyo) {
    sumarBanda<ColoresDeFilas, true>(marcas, etiquetasBloques, nBloquesAncho, nBloquesAlto, W,
                                     finRejilla, desde, hasta, entrada, suyo);
}

// The same from pixels held elsewhere.
struct ColoresDeVista {
    const PixelesRGB& v;
    struct Fila {
        const unsigned char* r;
        int64_t px, canal;
        unsigned R(int x) const { return r[x * px]; }
        unsigned G(int x) const { return r[x * px + canal]; }
        unsigned B(int x) const { return r[x * px + 2 * canal]; }
    };
    Fila fila(int y) const { return {v.fila(static_cast<size_t>(y)), v.paso[1], v.paso[2]}; }
};

template <class Colores>
void construir(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
               int nBloquesAncho, int nBloquesAlto, int W, int H, const Colores& entrada,
               RegionesImagen& regiones) {
    std::array<Acumulado, 255> acumulado{};
    for (short e : etiquetasBloques) ++acumulado[static_cast<unsigned char>(e) % 255].bloques;

    // Columns 1 to 20 × the tiles lie in the grid; the others have no region.
    const int finRejilla = std::min(W, 1 + kLadoBloque * nBloquesAncho);
    // Rows of blue, green and red take sixteen bytes a step where the processor can.
    static const bool conVectores = __builtin_cpu_supports("avx2");

    // Bands of rows, each with sums of its own: the sums are integers and the boxes minimums and
    // maximums, so the table is the same however the rows are shared out.
    const int hilos = std::max(
        1, std::min(hilosPara(static_cast<size_t>(W) * static_cast<size_t>(std::max(H, 0))), H));
    std::vector<std::array<Acumulado, 255>> bandas(static_cast<size_t>(hilos));
    tesel::gpu::forEachPart(hilos, [&](int t, int) {
        std::array<Acumulado, 255>& suyo = bandas[static_cast<size_t>(t)];
        const int desde = static_cast<int>(static_cast<long long>(H) * t / hilos);
        const int hasta = static_cast<int>(static_cast<long long>(H) * (t + 1) / hilos);
        if constexpr (std::is_same_v<Colores, ColoresDeFilas>)
            if (conVectores) {
                sumarBandaConVectores(marcas.data(), etiquetasBloques.data(), nBloquesAncho,
                                      nBloquesAlto, W, finRejilla, desde, hasta, entrada, suyo);
                return;
            }
        sumarBandaSinVectores(marcas.data(), etiquetasBloques.data(), nBloquesAncho, nBloquesAlto,
                              W, finRejilla, desde, hasta, entrada, suyo);
    });
    for (const std::array<Acumulado, 255>& banda : bandas)
        for (int e = 0; e < 255; ++e) {
            const Acumulado& b = banda[e];
            if (b.pixeles == 0) continue;
            Acumulado& a = acumulado[e];
            if (a.pixeles == 0) {
                a.x0 = b.x0;
                a.x1 = b.x1;
                a.y0 = b.y0;  // bands come in order of their rows
            }
            a.pixeles += b.pixeles;
            a.r += b.r;
            a.g += b.g;
            a.b += b.b;
            a.x0 = std::min(a.x0, b.x0);
            a.x1 = std::max(a.x1, b.x1);
            a.y1 = b.y1;
        }

    regiones.ancho = W;
    regiones.alto = H;
    regiones.nBloquesAncho = nBloquesAncho;
    regiones.nBloquesAlto = nBloquesAlto;
    regiones.mapa = std::move(marcas);
    regiones.etiquetasBloques = std::move(etiquetasBloques);
    regiones.tabla.clear();
    for (int e = 0; e < 255; ++e) {
        const Acumulado& a = acumulado[e];
        if (a.pixeles == 0) continue;
        const double n = static_cast<double>(a.pixeles);
        regiones.tabla.push_back({e, a.pixeles, a.bloques, static_cast<double>(a.r) / n,
                                  static_cast<double>(a.g) / n, static_cast<double>(a.b) / n, a.x0,
                                  a.y0, a.x1, a.y1});
    }
}

}  // namespace

void construirRegiones(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PlanosImagen& entrada,
                       RegionesImagen& regiones) {
    construir(std::move(marcas), std::move(etiquetasBloques), nBloquesAncho, nBloquesAlto,
              entrada.ancho, entrada.alto, ColoresDePlanos{entrada}, regiones);
}

void construirRegiones(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const FilasBMP& entrada,
                       RegionesImagen& regiones) {
    construir(std::move(marcas), std::move(etiquetasBloques), nBloquesAncho, nBloquesAlto,
              entrada.ancho, entrada.alto, ColoresDeFilas{entrada}, regiones);
}

void construirRegiones(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PixelesRGB& entrada, int ancho,
                       int alto, RegionesImagen& regiones) {
    construir(std::move(marcas), std::move(etiquetasBloques), nBloquesAncho, nBloquesAlto, ancho,
              alto, ColoresDeVista{entrada}, regiones);
}
