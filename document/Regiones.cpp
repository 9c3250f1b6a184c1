/*
 * Turns the tile numbers that pixels grew into into region ids with their table, and converts
 * between method names and enum values. The three public overloads differ only in where the input
 * colours come from; each wraps its source and hands over to one template. That template rewrites
 * a single map in place twice, from tile index + 1 to label + 1 and then to piece ids, before the
 * table is filled from the ids.
 */
#include "document/Regiones.h"

#include <cmath>
#include <string_view>

#include "document/RegionPieces.h"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

const char* methodName(SegmentationMethod method) {
    return method == SegmentationMethod::Regions ? "regions" : "tiles";
}

// Matches the whole name, case included; on false, `method` keeps the value it had.
bool parseMethod(std::string_view name, SegmentationMethod& method) {
    if (name == "tiles") {
        method = SegmentationMethod::Tiles;
        return true;
    }
    if (name == "regions") {
        method = SegmentationMethod::Regions;
        return true;
    }
    return false;
}

unsigned char redondearMedia(double media) {
    // 127.5 gives 128 and 127.4 gives 127; the clamp keeps the cast within a byte.
    const double v = std::floor(media + 0.5);
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

namespace {

template <class Colours>
void construir(std::vector<uint32_t>&& mapa, const std::vector<short>& etiquetasBloques,
               int nBloquesAncho, int nBloquesAlto, int W, int H, const Colours& entrada,
               RegionesImagen& regiones) {
    // A grown pixel holds its tile's merged label + 1 (labels lie from 0 to 254; the painting
    // takes the label's low byte too), so that the pieces are those of one label.
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(std::max(H, 0));
    // Below 262,144 pixels (512 × 512) one thread does the work. The count cannot alter the
    // result, since each step reads and writes only its own pixel.
    const int hilos = n >= (size_t{1} << 18) ? tesel::gpu::cpuThreads() : 1;
    tesel::gpu::parallelRanges(
        static_cast<long long>(n), hilos, [&](long long desde, long long hasta) {
            // The + 1 keeps label 0 apart from 0, no region: label 0 becomes 1, label 7 becomes 8.
            // Tiles of equal label that do not touch share a value here and are split by
            // numberPieces.
            for (auto i = static_cast<size_t>(desde); i < static_cast<size_t>(hasta); ++i)
                if (const uint32_t t = mapa[i]; t != 0)
                    mapa[i] = static_cast<uint32_t>(
                                  static_cast<unsigned char>(etiquetasBloques[t - 1]) % 255) +
                              1;
        });
    // buildTable needs the size and tile grid, so they are set first.
    regiones.metodo = SegmentationMethod::Tiles;
    regiones.ancho = W;
    regiones.alto = H;
    regiones.nBloquesAncho = nBloquesAncho;
    regiones.nBloquesAlto = nBloquesAlto;
    regiones.mapa = std::move(mapa);
    // The view points into the vector's storage, so it is taken after the move.
    const tesel::detail::MapView vista = tesel::detail::viewOf(regiones.mapa, W, H);
    const uint32_t R = tesel::detail::numberPieces(vista);
    tesel::detail::buildTable(vista, regiones, R, entrada);
}

}  // namespace

void construirRegiones(std::vector<uint32_t>&& mapa, const std::vector<short>& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PlanosImagen& entrada,
                       RegionesImagen& regiones) {
    construir(std::move(mapa), etiquetasBloques, nBloquesAncho, nBloquesAlto, entrada.ancho,
              entrada.alto, tesel::detail::ColoursOfPlanes{entrada}, regiones);
}

void construirRegiones(std::vector<uint32_t>&& mapa, const std::vector<short>& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const FilasBMP& entrada,
                       RegionesImagen& regiones) {
    construir(std::move(mapa), etiquetasBloques, nBloquesAncho, nBloquesAlto, entrada.ancho,
              entrada.alto, tesel::detail::ColoursOfRows{entrada}, regiones);
}

void construirRegiones(std::vector<uint32_t>&& mapa, const std::vector<short>& etiquetasBloques,
                       int nBloquesAncho, int nBloquesAlto, const PixelesRGB& entrada, int ancho,
                       int alto, RegionesImagen& regiones) {
    construir(std::move(mapa), etiquetasBloques, nBloquesAncho, nBloquesAlto, ancho, alto,
              tesel::detail::ColoursOfView{entrada}, regiones);
}
