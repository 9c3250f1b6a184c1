#include "document/Regiones.h"

#include <algorithm>
#include <array>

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

template <class Colores>
void construir(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
               int nBloquesAncho, int nBloquesAlto, int W, int H, const Colores& entrada,
               RegionesImagen& regiones) {
    std::array<Acumulado, 255> acumulado{};
    for (short e : etiquetasBloques) ++acumulado[static_cast<unsigned char>(e) % 255].bloques;

    // Columns 1 to 20 × the tiles lie in the grid; the others have no region.
    const int finRejilla = std::min(W, 1 + kLadoBloque * nBloquesAncho);

    // Bands of rows, each with sums of its own: the sums are integers and the boxes minimums and
    // maximums, so the table is the same however the rows are shared out.
    const int hilos = std::max(
        1, std::min(hilosPara(static_cast<size_t>(W) * static_cast<size_t>(std::max(H, 0))), H));
    std::vector<std::array<Acumulado, 255>> bandas(static_cast<size_t>(hilos));
#pragma omp parallel for num_threads(hilos) schedule(static)
    for (int t = 0; t < hilos; ++t) {
        std::array<Acumulado, 255>& suyo = bandas[static_cast<size_t>(t)];
        const int desde = static_cast<int>(static_cast<long long>(H) * t / hilos);
        const int hasta = static_cast<int>(static_cast<long long>(H) * (t + 1) / hilos);
        for (int y = desde; y < hasta; ++y) {
            uint8_t* fila = marcas.data() + static_cast<size_t>(y) * W;
            const int by = (y - 1) / kLadoBloque;
            if (y < 1 || by >= nBloquesAlto) {
                std::fill(fila, fila + W, RegionesImagen::kSinRegion);
                continue;
            }
            const short* etiquetasFila =
                etiquetasBloques.data() + static_cast<size_t>(by) * nBloquesAncho;
            const auto colores = entrada.fila(y);
            if (W > 0) fila[0] = RegionesImagen::kSinRegion;
            std::fill(fila + finRejilla, fila + W, RegionesImagen::kSinRegion);
            // A tile's 20 pixels of the row share its label: their sums are taken together.
            for (int bx = 0; bx < nBloquesAncho; ++bx) {
                // Region labels lie from 0 to 254; the painting takes the label's low byte too.
                const auto etiqueta =
                    static_cast<uint8_t>(static_cast<unsigned char>(etiquetasFila[bx]) % 255);
                const int desdeX = 1 + kLadoBloque * bx, hastaX = desdeX + kLadoBloque;
                long long n = 0;
                unsigned long long r = 0, g = 0, b = 0;
                int primera = -1, ultima = -1;
                for (int x = desdeX; x < hastaX; ++x) {
                    const unsigned marcado = fila[x] != 0;
                    fila[x] = marcado ? etiqueta : RegionesImagen::kSinRegion;
                    n += marcado;
                    r += marcado * colores.R(x);
                    g += marcado * colores.G(x);
                    b += marcado * colores.B(x);
                    if (marcado) {
                        if (primera < 0) primera = x;
                        ultima = x;
                    }
                }
                if (n == 0) continue;
                Acumulado& a = suyo[etiqueta];
                if (a.pixeles == 0) {
                    a.x0 = primera;
                    a.x1 = ultima;
                    a.y0 = y;
                }
                a.pixeles += n;
                a.r += r;
                a.g += g;
                a.b += b;
                a.x0 = std::min(a.x0, primera);
                a.x1 = std::max(a.x1, ultima);
                a.y1 = y;  // rows come in order within a band
            }
        }
    }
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
