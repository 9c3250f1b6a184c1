#include "CopiaPixeles.h"

#include <cstring>
#include <memory>

#include "document/BmpLayout.h"
#include "document/ImagenBMP.h"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

namespace {

// A large image is copied by every core the CPU device uses, as the record splits and merges
// it; a small one is not worth waking them.
int hilosPara(int64_t pixeles) {
    return pixeles >= (int64_t{1} << 20) ? tesel::gpu::cpuThreads() : 1;
}

namespace bmp = tesel::bmp;

}  // namespace

std::wstring motivoTamanoNoAdmitido(int64_t alto, int64_t ancho) {
    // The same limits and words as a BMP file the record reads; the record's block holds the
    // info header and the rows.
    if (const wchar_t* motivo = bmp::sizeRefusal(ancho, alto)) return motivo;
    if (!bmp::fitsRecordBlock(bmp::kInfoHeaderSize + bmp::pixelAreaSize(ancho, alto)))
        return bmp::kFileTooLarge;
    return {};
}

void llenarRegistro(ImagenBMP& imagen, const VistaRGB& v, bool conPixeles) {
    // An array carries no resolution: the header states 96 dots per inch, what Qt and most image
    // libraries give an image that has none, so a photograph they wrote comes back with the
    // header it had.
    const BitmapInfoHeader info =
        bmp::canonicalInfoHeader(static_cast<int32_t>(v.ancho), static_cast<int32_t>(v.alto));
    const size_t paso = static_cast<size_t>(bmp::rowStride(v.ancho));
    const size_t areaPixeles = info.biSizeImage;
    const auto tamanoDatos = static_cast<uint32_t>(bmp::kInfoHeaderSize + areaPixeles);
    // Blocks of this very size are written over: fresh memory costs more to touch than the copy.
    if (!imagen.bmpData || !imagen.infoHeader || imagen.bmpDataSize != tamanoDatos) {
        imagen.bmpData.reset();
        imagen.pixelRows = nullptr;
        imagen.bmpData = std::make_unique_for_overwrite<unsigned char[]>(tamanoDatos);
        imagen.bmpDataSize = tamanoDatos;
    }
    imagen.infoHeader = std::make_unique<BitmapInfoHeader>(info);
    std::memcpy(imagen.bmpData.get(), &info, sizeof info);
    imagen.pixelRows = imagen.bmpData.get() + sizeof info;
    imagen.rowPadding = bmp::rowPadding(v.ancho);
    if (!conPixeles) return;

    unsigned char* const filas = imagen.pixelRows;
    const int64_t alto = v.alto, ancho = v.ancho;
    const int64_t p0 = v.paso[0], p1 = v.paso[1], p2 = v.paso[2];
    const size_t relleno = static_cast<size_t>(imagen.rowPadding);
    const bool filasSeguidas = p1 == 3 && p2 == 1;  // each row's pixels packed, as C order has them
    tesel::gpu::parallelRanges(alto, hilosPara(alto * ancho), [&](long long first, long long last) {
        for (int64_t y = static_cast<int64_t>(first); y < last; ++y) {
            // The record's rows are stored bottom-up.
            unsigned char* __restrict__ d = filas + static_cast<size_t>(alto - 1 - y) * paso;
            const uint8_t* __restrict__ s = v.datos + y * p0;
            if (filasSeguidas) {
                for (int64_t x = 0; x < ancho; ++x) {
                    d[3 * x] = s[3 * x + 2];
                    d[3 * x + 1] = s[3 * x + 1];
                    d[3 * x + 2] = s[3 * x];
                }
            } else {
                for (int64_t x = 0; x < ancho; ++x) {
                    const uint8_t* px = s + x * p1;
                    d[3 * x] = px[2 * p2];
                    d[3 * x + 1] = px[p2];
                    d[3 * x + 2] = px[0];
                }
            }
            std::memset(d + 3 * ancho, 0, relleno);
        }
    });
}

void copiarFilas(const ImagenBMP& imagen, uint8_t* destino) {
    const int64_t alto = imagen.alto(), ancho = imagen.ancho();
    const size_t paso = imagen.rowStride();
    const unsigned char* const filas = imagen.pixelRows;
    tesel::gpu::parallelRanges(alto, hilosPara(alto * ancho), [&](long long first, long long last) {
        for (int64_t y = static_cast<int64_t>(first); y < last; ++y) {
            const unsigned char* __restrict__ s = filas + static_cast<size_t>(alto - 1 - y) * paso;
            uint8_t* __restrict__ d = destino + static_cast<size_t>(y * ancho * 3);
            for (int64_t x = 0; x < ancho; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
    });
}
