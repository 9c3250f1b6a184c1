// The segmentation pipeline over the engine's planes: RGB to YCbCr, region growing in every tile,
// merging of the tiles' regions, painting of the grown pixels, YCbCr back to RGB.
#include <math.h>

#include <algorithm>
#include <string>
#include <utility>

#include "engine/ImagenCUDA.h"
#include "engine/LimitesSegmentacion.h"
#include "engine/kernels/KernelMath.cuh"
#include "engine/kernels/Kernels.h"

namespace {

using kernels::kLadoBloque;
using kernels::kLadoVentana;

constexpr int kMaxBloques = 32767;                            // tile labels are signed 16-bit
constexpr unsigned long long kMaxBytesPlano = 2147483647ull;  // the kernels' offsets are 32-bit
constexpr int kMaxLadoExacto = 1 << 24;
// Rows of the CPU device's pitched blocks start this far apart at least; a plane's bytes are
// judged from the width rounded up to it.
constexpr unsigned long long kAlineacionFilas = 512;

// The geometry's quotients are taken in single precision, rounded down, then truncated.
int cocienteFloat(int numerador, int denominador) {
    return static_cast<int>(
        floorf(static_cast<float>(numerador) / static_cast<float>(denominador)));
}

std::wstring ancho(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

ResultadoSegmentacion rechazo(std::wstring motivo) {
    return {ResultadoSegmentacion::Estado::Rechazada, std::move(motivo)};
}

struct Geometria {
    dim3 rejillaConversion;
    int nBloquesAncho = 0;
    int nBloquesAlto = 0;
    long long nBloques = 0;
};

Geometria geometria(int W, int H) {
    Geometria g;
    g.rejillaConversion = dim3(cocienteFloat(W, kLadoBloque), cocienteFloat(H, kLadoBloque), 1);
    g.nBloquesAncho = cocienteFloat(W - 1, kLadoVentana - 2);
    g.nBloquesAlto = cocienteFloat(H - 1, kLadoVentana - 2);
    g.nBloques = static_cast<long long>(g.nBloquesAncho) * g.nBloquesAlto;
    return g;
}

// The limits that do not depend on the planes' real pitch: the sides, the number of tiles and
// the merge's shared memory on the current device.
std::wstring motivoLimites(int W, int H, unsigned long long bytesPlano) {
    // Below 2^24 the single-precision quotients equal integer division, so no grid reaches past
    // the image.
    if (W >= kMaxLadoExacto || H >= kMaxLadoExacto)
        return L"La imagen es demasiado grande: su ancho y su alto deben quedar por debajo de "
               L"16.777.216 píxeles.";
    if (bytesPlano > kMaxBytesPlano)
        return L"La imagen es demasiado grande: cada plano en el dispositivo debe ocupar menos de "
               L"2.147.483.648 bytes.";
    const Geometria g = geometria(W, H);
    if (g.nBloques > kMaxBloques)
        return L"La imagen es demasiado grande: tiene " + std::to_wstring(g.nBloques) +
               L" bloques de 20 × 20 píxeles y las etiquetas de región admiten como mucho " +
               std::to_wstring(kMaxBloques) + L".";
    const size_t bytesUnion = static_cast<size_t>(g.nBloques) * 2;
    int dispositivo = 0;
    cudaDeviceProp prop{};
    const bool conocido = cudaGetDevice(&dispositivo) == cudaSuccess &&
                          cudaGetDeviceProperties(&prop, dispositivo) == cudaSuccess;
    cudaGetLastError();  // the queries are ours, not a run's
    if (conocido && bytesUnion > prop.sharedMemPerBlock)
        return L"La imagen es demasiado grande para este dispositivo: unir las regiones de sus " +
               std::to_wstring(g.nBloques) + L" bloques necesita " + std::to_wstring(bytesUnion) +
               L" bytes de memoria compartida y el dispositivo concede " +
               std::to_wstring(prop.sharedMemPerBlock) + L" por bloque.";
    return {};
}

// Scratch buffers of one call, released whatever happens unless the run keeps them.
struct Auxiliares {
    short* labelPunto = nullptr;
    size_t pitchBytes = 0;
    short* labelRegionGlobal = nullptr;
    float3* mediaBloques = nullptr;
    ~Auxiliares() {
        cudaFree(labelPunto);
        cudaFree(labelRegionGlobal);
        cudaFree(mediaBloques);
    }
};

}  // namespace

std::wstring motivoRechazoTamano(int ancho, int alto) {
    if (ancho <= 0 || alto <= 0) return L"La imagen no tiene un ancho y un alto válidos.";
    const unsigned long long pitch =
        (static_cast<unsigned long long>(ancho) + kAlineacionFilas - 1) / kAlineacionFilas *
        kAlineacionFilas;
    return motivoLimites(ancho, alto, pitch * static_cast<unsigned long long>(alto));
}

void ImagenCUDA::soltarRegiones() {
    cudaFree(regiones_.labelPunto);
    cudaFree(regiones_.labelRegionGlobal);
    regiones_ = RegionesConservadas{};
}

ResultadoSegmentacion ImagenCUDA::segment(int iteracionesCrecReg, int iteracionesJuntarReg,
                                          float umbralCrecReg, float umbralJuntarReg,
                                          const ControlSegmentacion& control) {
    soltarRegiones();
    if (!soaRGBDevice.R || !imagen.completos())
        return rechazo(L"No hay ninguna imagen en el dispositivo: cárguela antes de segmentar.");

    // The size of the planes as they were uploaded: a record that has loaded another image since
    // must not make the kernels reach past them. Refused before anything runs: beyond these
    // limits the result would come back garbled or be written out of bounds.
    const int W = imagen.ancho, H = imagen.alto;
    const std::wstring motivo =
        motivoLimites(W, H, static_cast<unsigned long long>(devicePitch) * H);
    if (!motivo.empty()) return rechazo(motivo);
    const Geometria g = geometria(W, H);
    const dim3 rejillaConversion = g.rejillaConversion;
    const int nBloquesAncho = g.nBloquesAncho, nBloquesAlto = g.nBloquesAlto;
    const int nBloques = static_cast<int>(g.nBloques);
    const size_t bytesUnion = static_cast<size_t>(nBloques) * 2;
    const dim3 rejillaBloques(nBloquesAncho, nBloquesAlto, 1);
    const dim3 bloque(kLadoBloque, kLadoBloque, 1);

    // Launches whose grid would be empty are skipped: an image under 20 pixels has nothing to
    // convert, one under 21 pixels no tile, and neither is an error. After a failure nothing
    // further runs: no kernel may work on a buffer that is missing or half computed. A stop
    // asked for is honoured before the next launch.
    bool fallo = false, parado = false;
    auto seguir = [&] {
        if (!fallo && !parado && control.parar && control.parar->load()) parado = true;
        return !fallo && !parado;
    };
    auto lanzar = [&](cudaError_t resultado) {
        cudaThreadSynchronize();
        if (resultado != cudaSuccess) fallo = true;
    };
    const bool hayConversion = rejillaConversion.x > 0 && rejillaConversion.y > 0;
    if (hayConversion && seguir())
        lanzar(
            lanzarRGBtoYCbCr(rejillaConversion, bloque, soaRGBDevice, soaYCbCrDevice, devicePitch));

    Auxiliares aux;
    if (seguir() && nBloques > 0) {
        const bool reservado =
            cudaMallocPitch(reinterpret_cast<void**>(&aux.labelPunto), &aux.pitchBytes,
                            static_cast<size_t>(W) * 2, static_cast<size_t>(H)) == cudaSuccess &&
            cudaMalloc(reinterpret_cast<void**>(&aux.labelRegionGlobal), bytesUnion) ==
                cudaSuccess &&
            cudaMalloc(reinterpret_cast<void**>(&aux.mediaBloques),
                       static_cast<size_t>(nBloques) * sizeof(float3)) == cudaSuccess;
        if (!reservado) fallo = true;
    }
    if (nBloques > 0) {
        const unsigned long long pitchLabelPunto = aux.pitchBytes / 2;
        punto semilla{};
        semilla.x = 10;
        semilla.y = 10;
        if (seguir())
            lanzar(lanzarRegionGrowingOnDevice(
                rejillaBloques, bloque, semilla, pitchLabelPunto, aux.labelPunto, nBloques,
                aux.mediaBloques, devicePitch, soaYCbCrDevice, iteracionesCrecReg, umbralCrecReg));
        if (seguir())
            lanzar(lanzarRegionGrowingOnDevice2(
                dim3(1, 1, 1), bloque, bytesUnion, aux.labelRegionGlobal, nBloquesAncho,
                nBloquesAlto, aux.mediaBloques, iteracionesJuntarReg, umbralJuntarReg));
        if (seguir())
            lanzar(lanzarRegionGrowingOnDevice3(rejillaBloques, bloque, aux.labelRegionGlobal,
                                                pitchLabelPunto, aux.labelPunto, devicePitch,
                                                soaYCbCrDevice));
    }
    if (hayConversion && seguir())
        lanzar(
            lanzarYCbCrtoRGB(rejillaConversion, bloque, soaRGBDevice, soaYCbCrDevice, devicePitch));

    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess) {
        informarErrorCuda(error);
        return {ResultadoSegmentacion::Estado::FalloGPU, ancho(cudaGetErrorString(error))};
    }
    if (fallo)  // a failure the runtime did not record: still no usable result
        return {ResultadoSegmentacion::Estado::FalloGPU, L"error del dispositivo"};
    if (parado) return {ResultadoSegmentacion::Estado::Cancelada, L"segmentación interrumpida"};
    if (control.conservarRegiones) {
        regiones_.conservadas = true;
        regiones_.labelPunto = std::exchange(aux.labelPunto, nullptr);
        regiones_.pitchBytes = aux.pitchBytes;
        regiones_.labelRegionGlobal = std::exchange(aux.labelRegionGlobal, nullptr);
        regiones_.nBloquesAncho = nBloquesAncho;
        regiones_.nBloquesAlto = nBloquesAlto;
    }
    return {};
}

bool ImagenCUDA::descargarRegiones(unsigned char* marcas, std::vector<short>& etiquetasBloques,
                                   int& nBloquesAncho, int& nBloquesAlto) {
    const int Bx = regiones_.nBloquesAncho, By = regiones_.nBloquesAlto;
    const bool hayBloques = Bx > 0 && By > 0;
    if (!regiones_.conservadas || !imagen.completos() || !marcas) return false;
    const size_t W = static_cast<size_t>(imagen.ancho), H = static_cast<size_t>(imagen.alto);
    std::fill(marcas, marcas + W * H, 0);
    nBloquesAncho = Bx;
    nBloquesAlto = By;
    etiquetasBloques.assign(static_cast<size_t>(Bx) * static_cast<size_t>(By), 0);
    if (!hayBloques) return true;

    cudaError_t fallo = cudaMemcpy(etiquetasBloques.data(), regiones_.labelRegionGlobal,
                                   etiquetasBloques.size() * sizeof(short), cudaMemcpyDeviceToHost);
    // Only the tiles' pixels carry a label: columns and rows 1 to 20 × the tiles. They come over
    // a band of rows at a time, so the copy costs a few rows of memory, not a plane.
    const size_t x0 = 1, x1 = static_cast<size_t>(kLadoBloque) * Bx;
    const size_t y0 = 1, y1 = static_cast<size_t>(kLadoBloque) * By;
    constexpr size_t kFilasPorTanda = 64;
    std::vector<short> tanda(kFilasPorTanda * (x1 - x0 + 1));
    for (size_t y = y0; y <= y1 && fallo == cudaSuccess; y += kFilasPorTanda) {
        const size_t filas = std::min(kFilasPorTanda, y1 + 1 - y);
        const auto* origen = reinterpret_cast<const unsigned char*>(regiones_.labelPunto) +
                             y * regiones_.pitchBytes + x0 * sizeof(short);
        fallo =
            cudaMemcpy2D(tanda.data(), (x1 - x0 + 1) * sizeof(short), origen, regiones_.pitchBytes,
                         (x1 - x0 + 1) * sizeof(short), filas, cudaMemcpyDeviceToHost);
        for (size_t f = 0; f < filas && fallo == cudaSuccess; ++f) {
            const short* fila = tanda.data() + f * (x1 - x0 + 1);
            unsigned char* destino = marcas + (y + f) * W + x0;
            for (size_t x = 0; x <= x1 - x0; ++x) destino[x] = fila[x] != 0;
        }
    }
    const cudaError_t last = cudaGetLastError();
    if (fallo == cudaSuccess && last == cudaSuccess) return true;
    informarErrorCuda(last != cudaSuccess ? last : fallo);
    return false;
}
