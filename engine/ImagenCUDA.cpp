// The engine's life: construction with device discovery, the device planes of the image being
// processed, and the transfers between them and the image record's host planes.
#include "engine/ImagenCUDA.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/gpu/Platform.h"

namespace {

// The six device planes in allocation order: R, G, B, Y, Cb, Cr.
unsigned char** planeSlots(ImagenCUDA& engine, int index) {
    unsigned char** slots[] = {&engine.soaRGBDevice.R,    &engine.soaRGBDevice.G,
                               &engine.soaRGBDevice.B,    &engine.soaYCbCrDevice.Y,
                               &engine.soaYCbCrDevice.Cb, &engine.soaYCbCrDevice.Cr};
    return slots[index];
}
constexpr int kPlanes = 6;

bool hasPlanes(ImagenCUDA& engine) {
    for (int i = 0; i < kPlanes; ++i)
        if (*planeSlots(engine, i) == nullptr) return false;
    return true;
}

// Releases whatever planes exist and leaves the engine without any. A release never leaves an
// error behind for the next operation's check to report: the block is gone either way (planes
// of a device that is no longer current included).
void releasePlanes(ImagenCUDA& engine) {
    bool failed = false;
    for (int i = 0; i < kPlanes; ++i) {
        unsigned char** slot = planeSlots(engine, i);
        if (*slot != nullptr && cudaFree(*slot) != cudaSuccess) failed = true;
        *slot = nullptr;
    }
    if (failed) (void)cudaGetLastError();
    engine.devicePitch = 0;
}

// Whether the calling thread's device keeps its memory in this process: an allocation there is
// then an address the host may use.
bool memoriaEnEsteProceso() {
    int device = 0;
    const bool known = cudaGetDevice(&device) == cudaSuccess;
    if (!known) (void)cudaGetLastError();
    return known && tesel::gpu::deviceMemoryIsHost(device);
}

}  // namespace

void informarErrorCuda(cudaError_t error) {
    std::fprintf(stderr, "Cuda error: %s.\n", cudaGetErrorString(error));
}

namespace {

// What stopped an allocation of the device planes: the runtime's error, or pitches that differ.
void informarFalloPlanos(bool pitchesDiffer, cudaError_t failure, cudaError_t last) {
    if (pitchesDiffer && failure == cudaSuccess && last == cudaSuccess)
        std::fprintf(stderr,
                     "Cuda error: the device planes came back with different row pitches.\n");
    else
        informarErrorCuda(last != cudaSuccess ? last : failure);
}

}  // namespace

ImagenCUDA::ImagenCUDA() {
    try {
        cudaReady = detectDevices();
    } catch (const std::runtime_error&) {
        // A failed device query leaves an engine that is not ready: the program still shows and
        // saves images, and the report, which ends with the error line, says what went wrong.
        cudaReady = false;
        qualifyingDevices.clear();
        deviceIds.clear();
        deviceProps.clear();
        // The failed query's error belongs to discovery; no later operation may report it.
        (void)cudaGetLastError();
    }
    if (!cudaReady) return;

    cudaSetValidDevices(deviceIds.data(), static_cast<int>(deviceIds.size()));
    cudaGetDevice(&selectedDevice);
    if (cudaError_t e = cudaGetLastError(); e != cudaSuccess) {
        informarErrorCuda(e);
        std::exit(1);
    }
}

ImagenCUDA::~ImagenCUDA() {
    soltarRegiones();
    releasePlanes(*this);
}

bool ImagenCUDA::seleccionarDispositivo(int dispositivo, std::wstring* motivo) {
    if (cudaSetDevice(dispositivo) == cudaSuccess) {
        selectedDevice = dispositivo;
        return true;
    }
    // The refusal is answered here: no later check of the engine may report it.
    const cudaError_t error = cudaGetLastError();
    if (motivo) {
        const std::string texto = cudaGetErrorString(error);
        *motivo = std::wstring(texto.begin(), texto.end());
    }
    return false;
}

bool ImagenCUDA::uploadImage(const PlanosImagen& image) {
    const bool usable = image.completos();
    const size_t width = usable ? static_cast<size_t>(image.ancho) : 0;
    const size_t height = usable ? static_cast<size_t>(image.alto) : 0;
    // Planes sized for an earlier image must not outlive this call: a later segment or download
    // would read them with the new image's size.
    soltarRegiones();
    releasePlanes(*this);
    imagen = PlanosImagen{};
    hostPitch = 0;
    anchoYCbCr_ = altoYCbCr_ = 0;
    if (!usable) {
        std::fprintf(stderr,
                     "tesel: la imagen no tiene planos de color de su tamaño; no se sube al "
                     "dispositivo.\n");
        return false;
    }
    hostPitch = width;

    // Each call is checked so that the error reported is the one that stopped the upload, not a
    // consequence of it (a copy into a plane that was never allocated).
    cudaError_t failure = cudaSuccess;
    bool pitchesDiffer = false;
    size_t firstPitch = 0;
    for (int i = 0; i < kPlanes && failure == cudaSuccess && !pitchesDiffer; ++i) {
        void* p = nullptr;
        failure = cudaMallocPitch(&p, &devicePitch, width, height);
        *planeSlots(*this, i) = static_cast<unsigned char*>(p);
        if (i == 0) firstPitch = devicePitch;
        // Every kernel applies one offset to all six planes, so they must share one pitch.
        pitchesDiffer = failure == cudaSuccess && devicePitch != firstPitch;
    }
    // Y, Cb and Cr start cleared, so pixels the conversion grid does not reach hold a defined
    // value when a tile reads them.
    unsigned char* const cleared[] = {soaYCbCrDevice.Y, soaYCbCrDevice.Cb, soaYCbCrDevice.Cr};
    for (int i = 0; i < 3 && failure == cudaSuccess && !pitchesDiffer; ++i)
        failure = cudaMemset2D(cleared[i], devicePitch, 0, width, height);
    unsigned char* const devicePlanes[] = {soaRGBDevice.R, soaRGBDevice.G, soaRGBDevice.B};
    const unsigned char* const hostPlanes[] = {image.R, image.G, image.B};
    for (int i = 0; i < 3 && failure == cudaSuccess && !pitchesDiffer; ++i)
        failure = cudaMemcpy2D(devicePlanes[i], devicePitch, hostPlanes[i], hostPitch, width,
                               height, cudaMemcpyHostToDevice);

    const cudaError_t last = cudaGetLastError();
    if (failure == cudaSuccess && last == cudaSuccess && !pitchesDiffer) {
        imagen = image;
        return true;
    }

    // The user may hold unsaved work: report, drop the partial set and let the caller go on.
    informarFalloPlanos(pitchesDiffer, failure, last);
    releasePlanes(*this);
    hostPitch = 0;
    return false;
}

bool ImagenCUDA::reservarPlanosYCbCr(int ancho, int alto) {
    soltarRegiones();
    releasePlanes(*this);
    imagen = PlanosImagen{};
    hostPitch = 0;
    anchoYCbCr_ = altoYCbCr_ = 0;
    if (ancho <= 0 || alto <= 0 || !memoriaEnEsteProceso()) return false;
    const size_t width = static_cast<size_t>(ancho), height = static_cast<size_t>(alto);
    unsigned char** const slots[] = {&soaYCbCrDevice.Y, &soaYCbCrDevice.Cb, &soaYCbCrDevice.Cr};
    cudaError_t failure = cudaSuccess;
    size_t firstPitch = 0;
    bool pitchesDiffer = false;
    for (int i = 0; i < 3 && failure == cudaSuccess && !pitchesDiffer; ++i) {
        void* p = nullptr;
        failure = cudaMallocPitch(&p, &devicePitch, width, height);
        *slots[i] = static_cast<unsigned char*>(p);
        if (i == 0) firstPitch = devicePitch;
        pitchesDiffer = failure == cudaSuccess && devicePitch != firstPitch;
    }
    const cudaError_t last = cudaGetLastError();
    if (failure == cudaSuccess && last == cudaSuccess && !pitchesDiffer) {
        anchoYCbCr_ = ancho;
        altoYCbCr_ = alto;
        return true;
    }
    informarFalloPlanos(pitchesDiffer, failure, last);
    releasePlanes(*this);
    return false;
}

bool ImagenCUDA::planosEnEsteProceso() const {
    return memoriaEnEsteProceso();
}

int ImagenCUDA::planosReservados() const {
    int n = 0;
    for (const unsigned char* p : {soaRGBDevice.R, soaRGBDevice.G, soaRGBDevice.B, soaYCbCrDevice.Y,
                                   soaYCbCrDevice.Cb, soaYCbCrDevice.Cr})
        n += p != nullptr;
    return n;
}

size_t ImagenCUDA::bytesPlano() const {
    const int alto = altoYCbCr_ > 0 ? altoYCbCr_ : imagen.alto;
    return planosReservados() > 0 ? devicePitch * static_cast<size_t>(std::max(alto, 0)) : 0;
}

bool ImagenCUDA::downloadImage(const PlanosImagen& image) {
    if (!imagen.completos() || !hasPlanes(*this)) {
        std::fprintf(stderr, "tesel: no hay ninguna imagen en el dispositivo que descargar.\n");
        return false;
    }
    // The host rows are written hostPitch apart: planes of another width would be written past
    // their end. Another height is the runtime's to refuse.
    if (!image.completos() || static_cast<size_t>(image.ancho) != hostPitch) {
        std::fprintf(stderr,
                     "tesel: la imagen no tiene planos de color del tamaño de la imagen subida; "
                     "no se descarga.\n");
        return false;
    }
    const size_t width = static_cast<size_t>(image.ancho);
    const size_t height = static_cast<size_t>(image.alto);
    unsigned char* const hostPlanes[] = {image.R, image.G, image.B};
    const unsigned char* const devicePlanes[] = {soaRGBDevice.R, soaRGBDevice.G, soaRGBDevice.B};
    cudaError_t failure = cudaSuccess;
    for (int i = 0; i < 3 && failure == cudaSuccess; ++i)
        failure = cudaMemcpy2D(hostPlanes[i], hostPitch, devicePlanes[i], devicePitch, width,
                               height, cudaMemcpyDeviceToHost);
    const cudaError_t last = cudaGetLastError();
    if (failure == cudaSuccess && last == cudaSuccess) return true;
    informarErrorCuda(last != cudaSuccess ? last : failure);
    return false;
}
