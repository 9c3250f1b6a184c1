#include "document/Regiones.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kLadoBloque = 20;  // tile side: tile (bx, by) covers columns 20·bx + 1 to 20·bx + 20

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

void construirRegiones(std::vector<uint8_t>&& marcas, std::vector<short>&& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PlanosImagen& entrada,
                       RegionesImagen& regiones) {
    const int W = entrada.ancho, H = entrada.alto;
    std::array<Acumulado, 255> acumulado{};
    for (short e : etiquetasBloques) ++acumulado[static_cast<unsigned char>(e) % 255].bloques;

    for (int y = 0; y < H; ++y) {
        uint8_t* fila = marcas.data() + static_cast<size_t>(y) * W;
        const int by = (y - 1) / kLadoBloque;
        const bool filaEnBloques = y >= 1 && by < nBloquesAlto;
        for (int x = 0; x < W; ++x) {
            const int bx = (x - 1) / kLadoBloque;
            if (!fila[x] || !filaEnBloques || x < 1 || bx >= nBloquesAncho) {
                fila[x] = RegionesImagen::kSinRegion;
                continue;
            }
            // Region labels lie from 0 to 254; the painting takes the label's low byte too.
            const auto etiqueta = static_cast<uint8_t>(
                static_cast<unsigned char>(
                    etiquetasBloques[static_cast<size_t>(by) * nBloquesAncho + bx]) %
                255);
            fila[x] = etiqueta;
            Acumulado& a = acumulado[etiqueta];
            const size_t i = static_cast<size_t>(y) * W + x;
            if (a.pixeles++ == 0) {
                a.x0 = a.x1 = x;
                a.y0 = a.y1 = y;
            }
            a.r += entrada.R[i];
            a.g += entrada.G[i];
            a.b += entrada.B[i];
            a.x0 = std::min(a.x0, x);
            a.x1 = std::max(a.x1, x);
            a.y1 = y;  // rows come in order
        }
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
