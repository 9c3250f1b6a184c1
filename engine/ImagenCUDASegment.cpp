// The segmentation pipeline over the engine's planes: RGB to YCbCr, region growing in every tile,
// merging of the tiles' regions, painting of the grown pixels, YCbCr back to RGB.
#include <math.h>

#include <string>

#include "engine/ImagenCUDA.h"
#include "engine/kernels/Kernels.h"

namespace {

constexpr int kLadoBloque = 20;
constexpr int kLadoVentana = 22;
constexpr int kMaxBloques = 32767;                            // tile labels are signed 16-bit
constexpr unsigned long long kMaxBytesPlano = 2147483647ull;  // the kernels' offsets are 32-bit
constexpr int kMaxLadoExacto = 1 << 24;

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

// Scratch buffers of one call, released whatever happens.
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

ResultadoSegmentacion ImagenCUDA::segment(int iteracionesCrecReg, int iteracionesJuntarReg,
                                          float umbralCrecReg, float umbralJuntarReg) {
    if (!soaRGBDevice.R || anchoPlanos_ <= 0 || altoPlanos_ <= 0)
        return rechazo(L"No hay ninguna imagen en el dispositivo: cárguela antes de segmentar.");

    // The size of the planes as they were uploaded: a record that has loaded another image since
    // must not make the kernels reach past them.
    const int W = anchoPlanos_, H = altoPlanos_;
    // Below 2^24 the single-precision quotients equal integer division, so no grid reaches past
    // the image.
    if (W >= kMaxLadoExacto || H >= kMaxLadoExacto)
        return rechazo(
            L"La imagen es demasiado grande: su ancho y su alto deben quedar por debajo "
            L"de 16.777.216 píxeles.");
    const dim3 rejillaConversion(cocienteFloat(W, kLadoBloque), cocienteFloat(H, kLadoBloque), 1);
    const int nBloquesAncho = cocienteFloat(W - 1, kLadoVentana - 2);
    const int nBloquesAlto = cocienteFloat(H - 1, kLadoVentana - 2);
    const long long nBloquesLargo = static_cast<long long>(nBloquesAncho) * nBloquesAlto;
    const dim3 rejillaBloques(nBloquesAncho, nBloquesAlto, 1);
    const dim3 bloque(kLadoBloque, kLadoBloque, 1);

    // Refused before anything runs: beyond these limits the result would come back garbled or
    // be written out of bounds.
    if (static_cast<unsigned long long>(devicePitch) * static_cast<unsigned long long>(H) >
        kMaxBytesPlano)
        return rechazo(
            L"La imagen es demasiado grande: cada plano en el dispositivo debe ocupar "
            L"menos de 2.147.483.648 bytes.");
    if (nBloquesLargo > kMaxBloques)
        return rechazo(L"La imagen es demasiado grande: tiene " + std::to_wstring(nBloquesLargo) +
                       L" bloques de 20 × 20 píxeles y las etiquetas de región admiten como "
                       L"mucho " +
                       std::to_wstring(kMaxBloques) + L".");
    const int nBloques = static_cast<int>(nBloquesLargo);
    const size_t bytesUnion = static_cast<size_t>(nBloques) * 2;
    int dispositivo = 0;
    cudaDeviceProp prop{};
    if (cudaGetDevice(&dispositivo) == cudaSuccess &&
        cudaGetDeviceProperties(&prop, dispositivo) == cudaSuccess &&
        bytesUnion > prop.sharedMemPerBlock)
        return rechazo(
            L"La imagen es demasiado grande para este dispositivo: unir las regiones "
            L"de sus " +
            std::to_wstring(nBloques) + L" bloques necesita " + std::to_wstring(bytesUnion) +
            L" bytes de memoria compartida y el "
            L"dispositivo concede " +
            std::to_wstring(prop.sharedMemPerBlock) + L" por bloque.");
    cudaGetLastError();  // the queries above are ours, not the run's

    // Launches whose grid would be empty are skipped: an image under 20 pixels has nothing to
    // convert, one under 21 pixels no tile, and neither is an error. After a failure nothing
    // further runs: no kernel may work on a buffer that is missing or half computed.
    bool fallo = false;
    auto lanzar = [&](cudaError_t resultado) {
        cudaThreadSynchronize();
        if (resultado != cudaSuccess) fallo = true;
    };
    const bool hayConversion = rejillaConversion.x > 0 && rejillaConversion.y > 0;
    if (hayConversion)
        lanzar(
            lanzarRGBtoYCbCr(rejillaConversion, bloque, soaRGBDevice, soaYCbCrDevice, devicePitch));

    Auxiliares aux;
    if (!fallo && nBloques > 0) {
        const bool reservado =
            cudaMallocPitch(reinterpret_cast<void**>(&aux.labelPunto), &aux.pitchBytes,
                            static_cast<size_t>(W) * 2, static_cast<size_t>(H)) == cudaSuccess &&
            cudaMalloc(reinterpret_cast<void**>(&aux.labelRegionGlobal), bytesUnion) ==
                cudaSuccess &&
            cudaMalloc(reinterpret_cast<void**>(&aux.mediaBloques),
                       static_cast<size_t>(nBloques) * sizeof(float3)) == cudaSuccess;
        if (!reservado) fallo = true;
    }
    if (!fallo && nBloques > 0) {
        const unsigned long long pitchLabelPunto = aux.pitchBytes / 2;
        punto semilla{};
        semilla.x = 10;
        semilla.y = 10;
        lanzar(lanzarRegionGrowingOnDevice(rejillaBloques, bloque, semilla, pitchLabelPunto,
                                           aux.labelPunto, nBloques, aux.mediaBloques, devicePitch,
                                           soaYCbCrDevice, iteracionesCrecReg, umbralCrecReg));
        if (!fallo)
            lanzar(lanzarRegionGrowingOnDevice2(
                dim3(1, 1, 1), bloque, bytesUnion, aux.labelRegionGlobal, nBloquesAncho,
                nBloquesAlto, aux.mediaBloques, iteracionesJuntarReg, umbralJuntarReg));
        if (!fallo)
            lanzar(lanzarRegionGrowingOnDevice3(rejillaBloques, bloque, aux.labelRegionGlobal,
                                                pitchLabelPunto, aux.labelPunto, devicePitch,
                                                soaYCbCrDevice));
    }
    if (!fallo && hayConversion)
        lanzar(
            lanzarYCbCrtoRGB(rejillaConversion, bloque, soaRGBDevice, soaYCbCrDevice, devicePitch));

    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess) {
        informarErrorCuda(error);
        return {ResultadoSegmentacion::Estado::FalloGPU, ancho(cudaGetErrorString(error))};
    }
    if (fallo)  // a failure the runtime did not record: still no usable result
        return {ResultadoSegmentacion::Estado::FalloGPU, L"error del dispositivo"};
    return {};
}
