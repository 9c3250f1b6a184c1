// The segmentation pipeline over the engine's planes: RGB to YCbCr, region growing in every tile,
// merging of the tiles' regions, painting of the grown pixels, YCbCr back to RGB.
#include <math.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "engine/ImagenCUDA.h"
#include "engine/LimitesSegmentacion.h"
#include "engine/kernels/Kernels.h"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

namespace {

using kernels::kLadoBloque;
using kernels::kLadoVentana;

constexpr unsigned long long kMaxBytesPlano = 2147483647ull;  // the kernels' offsets are 32-bit
constexpr int kMaxLadoExacto = 1 << 24;
// Rows of the CPU device's pitched blocks start this far apart at least, and its blocks take
// whole multiples of it; the device memory of an image is judged by this rounding.
constexpr unsigned long long kAlineacion = 512;

unsigned long long redondeo(unsigned long long bytes) {
    return (bytes + kAlineacion - 1) / kAlineacion * kAlineacion;
}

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
    dim3 rejillaBloques;
    int nBloquesAncho = 0;
    int nBloquesAlto = 0;
    long long nBloques = 0;

    bool hayConversion() const { return rejillaConversion.x > 0 && rejillaConversion.y > 0; }
};

Geometria geometria(int W, int H) {
    Geometria g;
    g.rejillaConversion = dim3(cocienteFloat(W, kLadoBloque), cocienteFloat(H, kLadoBloque), 1);
    g.nBloquesAncho = cocienteFloat(W - 1, kLadoVentana - 2);
    g.nBloquesAlto = cocienteFloat(H - 1, kLadoVentana - 2);
    g.nBloques = static_cast<long long>(g.nBloquesAncho) * g.nBloquesAlto;
    g.rejillaBloques = dim3(g.nBloquesAncho, g.nBloquesAlto, 1);
    return g;
}

// The calling thread's current device, as far as the limits need it.
struct Dispositivo {
    bool conocido = false;  // its properties could be read
    cudaDeviceProp prop{};
};

Dispositivo dispositivoActual() {
    Dispositivo d;
    int numero = 0;
    d.conocido = cudaGetDevice(&numero) == cudaSuccess &&
                 cudaGetDeviceProperties(&d.prop, numero) == cudaSuccess;
    cudaGetLastError();  // the queries are ours, not a run's
    return d;
}

// Whether the merge keeps the tiles' labels in one block's shared memory or, beyond what the
// device grants a block, in device memory. A device that cannot be asked gets the shared form,
// and its launch says whether that fits.
bool unionEnCompartida(long long nBloques, const Dispositivo& d) {
    return !d.conocido ||
           kernels::unionEnCompartida(static_cast<size_t>(nBloques), d.prop.sharedMemPerBlock);
}

// What one run keeps on the device: the six planes, the per-pixel labels (rows of W x 2 bytes),
// the tiles' labels and their means, each block rounded as the CPU device rounds it.
unsigned long long bytesDispositivo(int W, int H, unsigned long long pitchPlano, const Geometria& g,
                                    bool enCompartida) {
    const unsigned long long h = static_cast<unsigned long long>(H);
    const unsigned long long n = static_cast<unsigned long long>(g.nBloques);
    unsigned long long bytes = 6 * redondeo(pitchPlano * h);
    if (n == 0) return bytes;
    bytes += redondeo(redondeo(2 * static_cast<unsigned long long>(W)) * h);
    bytes += redondeo(kernels::bytesLabelRegionGlobal(n, enCompartida));
    bytes += redondeo(n * sizeof(float3));
    return bytes;
}

// The limits that still protect something: sides whose single-precision quotients are exact (or
// a grid would reach past the image), planes the kernels' 32-bit offsets address, and a device
// whose memory holds the planes and the labels.
std::wstring motivoLimites(int W, int H, unsigned long long pitchPlano) {
    if (W >= kMaxLadoExacto || H >= kMaxLadoExacto)
        return L"La imagen es demasiado grande: su ancho y su alto deben quedar por debajo de "
               L"16.777.216 píxeles.";
    if (pitchPlano * static_cast<unsigned long long>(H) > kMaxBytesPlano)
        return L"La imagen es demasiado grande: cada plano en el dispositivo debe ocupar menos de "
               L"2.147.483.648 bytes.";
    const Dispositivo d = dispositivoActual();
    if (!d.conocido) return {};
    const Geometria g = geometria(W, H);
    // A grid taller or wider than the device launches would fail at its first kernel.
    const unsigned maxX = static_cast<unsigned>(std::max(d.prop.maxGridSize[0], 0));
    const unsigned maxY = static_cast<unsigned>(std::max(d.prop.maxGridSize[1], 0));
    if (g.rejillaConversion.x > maxX || g.rejillaConversion.y > maxY)
        return L"La imagen es demasiado grande para este dispositivo: sus lanzamientos necesitan "
               L"una rejilla de " +
               std::to_wstring(g.rejillaConversion.x) + L" × " +
               std::to_wstring(g.rejillaConversion.y) + L" bloques y el dispositivo admite " +
               std::to_wstring(maxX) + L" × " + std::to_wstring(maxY) + L".";
    const unsigned long long bytes =
        bytesDispositivo(W, H, pitchPlano, g, unionEnCompartida(g.nBloques, d));
    if (bytes > d.prop.totalGlobalMem)
        return L"La imagen es demasiado grande para este dispositivo: sus planos y etiquetas "
               L"ocupan " +
               std::to_wstring(bytes) + L" bytes y el dispositivo tiene " +
               std::to_wstring(d.prop.totalGlobalMem) + L".";
    return {};
}

// Scratch buffers of one call, released whatever happens unless the run keeps them.
struct Auxiliares {
    short* labelPunto = nullptr;
    size_t pitchBytes = 0;
    short* labelRegionGlobal = nullptr;
    float3* mediaBloques = nullptr;

    // `bytesPorPixel` 2 for the labels alone, 4 to leave room for widening them in place.
    bool reservar(int W, int H, size_t nBloques, bool enCompartida, size_t bytesPorPixel) {
        return cudaMallocPitch(reinterpret_cast<void**>(&labelPunto), &pitchBytes,
                               static_cast<size_t>(W) * bytesPorPixel,
                               static_cast<size_t>(H)) == cudaSuccess &&
               cudaMalloc(reinterpret_cast<void**>(&labelRegionGlobal),
                          kernels::bytesLabelRegionGlobal(nBloques, enCompartida)) == cudaSuccess &&
               cudaMalloc(reinterpret_cast<void**>(&mediaBloques), nBloques * sizeof(float3)) ==
                   cudaSuccess;
    }
    ~Auxiliares() {
        cudaFree(labelPunto);
        cudaFree(labelRegionGlobal);
        cudaFree(mediaBloques);
    }
};

// The launches of one run, each followed by a wait. After a failure nothing further runs: no
// kernel may work on a buffer that is missing or half computed. A stop asked for is honoured
// before the next launch.
class Secuencia {
  public:
    explicit Secuencia(const ControlSegmentacion& control) : control_(control) {}

    bool sigue() {
        if (!fallo_ && !parado_ && control_.parar && control_.parar->load()) parado_ = true;
        return !fallo_ && !parado_;
    }
    template <class Lanzamiento>
    void lanzar(Lanzamiento&& lanzamiento) {
        if (!sigue()) return;
        const cudaError_t resultado = lanzamiento();
        cudaThreadSynchronize();
        if (resultado != cudaSuccess) fallo_ = true;
    }
    void fallar() { fallo_ = true; }
    bool fallo() const { return fallo_; }
    bool parado() const { return parado_; }

  private:
    const ControlSegmentacion& control_;
    bool fallo_ = false;
    bool parado_ = false;
};

// One tile's 20 pixels of a row, from `desde` on: each grown one (its label not 0) gets `marca` in
// `palabras`, the others 0; with samples, the tile's sums gain the grown pixels' Y, Cb, Cr and
// their count.
void marcarTramo(const short* etiquetas, const unsigned char* Y, const unsigned char* Cb,
                 const unsigned char* Cr, size_t desde, uint32_t marca, uint32_t* palabras,
                 int64_t* sumas) {
    uint32_t sy = 0, scb = 0, scr = 0, cuantos = 0;
    for (size_t i = 0; i < static_cast<size_t>(kLadoBloque); ++i) {
        const size_t x = desde + i;
        const uint32_t m = etiquetas[x] != 0;
        palabras[i] = m ? marca : 0u;
        if (!sumas) continue;
        const uint32_t todo = 0u - m;
        cuantos += m;
        sy += Y[x] & todo;
        scb += Cb[x] & todo;
        scr += Cr[x] & todo;
    }
    if (!sumas) return;
    sumas[0] += sy;
    sumas[1] += scb;
    sumas[2] += scr;
    sumas[3] += cuantos;
}

unsigned long long pitchEstimado(int ancho) {
    return redondeo(static_cast<unsigned long long>(ancho));
}

}  // namespace

std::wstring motivoRechazoTamano(int ancho, int alto) {
    if (ancho <= 0 || alto <= 0) return L"La imagen no tiene un ancho y un alto válidos.";
    return motivoLimites(ancho, alto, pitchEstimado(ancho));
}

void ImagenCUDA::soltarRegiones() {
    cudaFree(regiones_.labelPunto);
    cudaFree(regiones_.labelRegionGlobal);
    cudaFree(regiones_.mediaBloques);
    regiones_ = RegionesConservadas{};
}

ResultadoSegmentacion ImagenCUDA::segment(int iteracionesCrecReg, int iteracionesJuntarReg,
                                          float umbralCrecReg, float umbralJuntarReg,
                                          const ControlSegmentacion& control) {
    soltarRegiones();
    if (!soaRGBDevice.R || !imagen.completos())
        return rechazo(L"No hay ninguna imagen en el dispositivo: cárguela antes de segmentar.");
    return correr(true, iteracionesCrecReg, iteracionesJuntarReg, umbralCrecReg, umbralJuntarReg,
                  control);
}

ResultadoSegmentacion ImagenCUDA::segmentarYCbCr(int iteracionesCrecReg, int iteracionesJuntarReg,
                                                 float umbralCrecReg, float umbralJuntarReg,
                                                 const ControlSegmentacion& control) {
    soltarRegiones();
    if (!soaYCbCrDevice.Y || anchoYCbCr_ <= 0 || altoYCbCr_ <= 0)
        return rechazo(L"No hay ninguna imagen en el dispositivo: cárguela antes de segmentar.");
    return correr(false, iteracionesCrecReg, iteracionesJuntarReg, umbralCrecReg, umbralJuntarReg,
                  control);
}

ResultadoSegmentacion ImagenCUDA::correr(bool conConversiones, int iteracionesCrecReg,
                                         int iteracionesJuntarReg, float umbralCrecReg,
                                         float umbralJuntarReg,
                                         const ControlSegmentacion& control) {
    // The size of the planes as they were uploaded: a record that has loaded another image since
    // must not make the kernels reach past them. Refused before anything runs: beyond these
    // limits the result would come back garbled or be written out of bounds. A device that pads
    // its rows more than the estimate is judged by its own pitch.
    const int W = conConversiones ? imagen.ancho : anchoYCbCr_;
    const int H = conConversiones ? imagen.alto : altoYCbCr_;
    std::wstring motivo = motivoRechazoTamano(W, H);
    if (motivo.empty() && devicePitch > pitchEstimado(W)) motivo = motivoLimites(W, H, devicePitch);
    if (!motivo.empty()) return rechazo(motivo);

    const Geometria g = geometria(W, H);
    const dim3 bloque(kLadoBloque, kLadoBloque, 1);
    const int nBloques = static_cast<int>(g.nBloques);
    const bool hayBloques = nBloques > 0;
    const bool enCompartida = unionEnCompartida(g.nBloques, dispositivoActual());
    using tesel::gpu::launch;

    // Launches whose grid would be empty are skipped: an image under 20 pixels has nothing to
    // convert, one under 21 pixels no tile, and neither is an error.
    Secuencia s(control);
    if (conConversiones && g.hayConversion())
        s.lanzar([&] {
            return launch<&kernels::RGBtoYCbCr>(g.rejillaConversion, bloque, 0, soaRGBDevice,
                                                soaYCbCrDevice, devicePitch);
        });
    Auxiliares aux;
    // A growth-only run's labels are widened into the regions' map where they lie, on a device
    // whose memory is this process's.
    const bool anchas = control.soloCrecimiento && planosEnEsteProceso();
    if (hayBloques && s.sigue() && !aux.reservar(W, H, g.nBloques, enCompartida, anchas ? 4 : 2))
        s.fallar();
    if (hayBloques) {
        const unsigned long long pitchLabelPunto = aux.pitchBytes / 2;
        punto semilla{};
        semilla.x = 10;
        semilla.y = 10;
        s.lanzar([&] {
            return launch<&kernels::regionGrowingOnDevice>(
                g.rejillaBloques, bloque, 0, semilla, pitchLabelPunto, aux.labelPunto, nBloques,
                aux.mediaBloques, devicePitch, soaYCbCrDevice, iteracionesCrecReg, umbralCrecReg);
        });
        if (!control.soloCrecimiento)
            s.lanzar([&] {
                return launch<&kernels::regionGrowingOnDevice2>(
                    dim3(1, 1, 1), bloque, enCompartida ? g.nBloques * sizeof(short) : 0,
                    aux.labelRegionGlobal, g.nBloquesAncho, g.nBloquesAlto, aux.mediaBloques,
                    iteracionesJuntarReg, umbralJuntarReg);
            });
        if (!control.soloCrecimiento)
            s.lanzar([&] {
                return launch<&kernels::regionGrowingOnDevice3>(
                    g.rejillaBloques, bloque, 0, aux.labelRegionGlobal, pitchLabelPunto,
                    aux.labelPunto, devicePitch, soaYCbCrDevice);
            });
    }
    if (conConversiones && g.hayConversion() && !control.soloCrecimiento)
        s.lanzar([&] {
            return launch<&kernels::YCbCrtoRGB>(g.rejillaConversion, bloque, 0, soaRGBDevice,
                                                soaYCbCrDevice, devicePitch);
        });

    const cudaError_t error = cudaGetLastError();
    if (error != cudaSuccess) {
        informarErrorCuda(error);
        return {ResultadoSegmentacion::Estado::FalloGPU, ancho(cudaGetErrorString(error))};
    }
    if (s.fallo())  // a failure the runtime did not record: still no usable result
        return {ResultadoSegmentacion::Estado::FalloGPU, L"error del dispositivo"};
    if (s.parado()) return {ResultadoSegmentacion::Estado::Cancelada, L"segmentación interrumpida"};
    if (control.conservarRegiones || control.soloCrecimiento) {
        regiones_.conservadas = true;
        regiones_.labelPunto = std::exchange(aux.labelPunto, nullptr);
        regiones_.pitchBytes = aux.pitchBytes;
        regiones_.labelRegionGlobal = std::exchange(aux.labelRegionGlobal, nullptr);
        regiones_.mediaBloques = std::exchange(aux.mediaBloques, nullptr);
        regiones_.conEtiquetas = !control.soloCrecimiento;
        regiones_.anchas = anchas;
        regiones_.nBloquesAncho = g.nBloquesAncho;
        regiones_.nBloquesAlto = g.nBloquesAlto;
        regiones_.ancho = W;
        regiones_.alto = H;
    }
    return {};
}

uint32_t* ImagenCUDA::regionesEnSitio(const uint32_t* valorDeBloque, int64_t* sumasYCbCr,
                                      size_t& paso) {
    const int Bx = regiones_.nBloquesAncho, By = regiones_.nBloquesAlto;
    // Without a tile there are no labels, and no block to widen them in.
    if (!regiones_.conservadas || !regiones_.anchas || regiones_.conEtiquetas ||
        !regiones_.labelPunto || Bx <= 0 || By <= 0 || !planosEnEsteProceso())
        return nullptr;
    const size_t W = static_cast<size_t>(regiones_.ancho), H = static_cast<size_t>(regiones_.alto);
    const size_t n = static_cast<size_t>(std::max(Bx, 0)) * static_cast<size_t>(std::max(By, 0));
    if (sumasYCbCr) std::fill(sumasYCbCr, sumasYCbCr + 4 * n, int64_t{0});
    auto* const base = reinterpret_cast<unsigned char*>(regiones_.labelPunto);
    const size_t pitch = regiones_.pitchBytes;
    paso = pitch / sizeof(uint32_t);
    const size_t x1 = static_cast<size_t>(kLadoBloque) * static_cast<size_t>(std::max(Bx, 0));
    const size_t y1 = n > 0 ? static_cast<size_t>(kLadoBloque) * static_cast<size_t>(By) : 0;
    const int hilos = W * H >= (size_t{1} << 18) ? tesel::gpu::cpuThreads() : 1;
    // Each row's labels are copied aside before the row's words are written over them. The rows
    // outside the tile grid hold no label; the grid's are shared out by whole tile rows, so that
    // each tile's sums are one thread's.
    const auto fila32 = [&](size_t y) { return base + y * pitch; };
    const auto ceros = [&](size_t y, size_t desde) {
        const uint32_t cero = 0;
        for (size_t x = desde; x < W; ++x) std::memcpy(fila32(y) + 4 * x, &cero, 4);
    };
    ceros(0, 0);
    for (size_t y = y1 + 1; y < H; ++y) ceros(y, 0);
    tesel::gpu::parallelRanges(std::max(By, 0), hilos, [&](long long desde, long long hasta) {
        std::vector<short> etiquetas(x1 + 1);
        for (auto y = static_cast<size_t>(desde) * kLadoBloque + 1;
             y <= static_cast<size_t>(hasta) * kLadoBloque; ++y) {
            unsigned char* const fila = fila32(y);
            std::memcpy(etiquetas.data(), fila, (x1 + 1) * sizeof(short));
            const size_t filaBloques = (y - 1) / kLadoBloque * static_cast<size_t>(Bx);
            const size_t o = y * devicePitch;
            const unsigned char *Y = soaYCbCrDevice.Y + o, *Cb = soaYCbCrDevice.Cb + o,
                                *Cr = soaYCbCrDevice.Cr + o;
            ceros(y, x1 + 1);
            const uint32_t cero = 0;
            std::memcpy(fila, &cero, 4);
            for (int bx = 0; bx < Bx; ++bx) {
                const size_t k = filaBloques + static_cast<size_t>(bx);
                const uint32_t marca = valorDeBloque[k];
                const size_t desdeX =
                    1 + static_cast<size_t>(kLadoBloque) * static_cast<size_t>(bx);
                uint32_t palabras[kLadoBloque];
                marcarTramo(etiquetas.data(), Y, Cb, Cr, desdeX, marca, palabras,
                            sumasYCbCr ? sumasYCbCr + 4 * k : nullptr);
                std::memcpy(fila + 4 * desdeX, palabras, sizeof palabras);
            }
        }
    });
    return reinterpret_cast<uint32_t*>(base);
}

bool ImagenCUDA::bloquesConservados(int& nBloquesAncho, int& nBloquesAlto) const {
    if (!regiones_.conservadas) return false;
    nBloquesAncho = regiones_.nBloquesAncho;
    nBloquesAlto = regiones_.nBloquesAlto;
    return true;
}

bool ImagenCUDA::descargarMedias(std::vector<float3>& medias, int& nBloquesAncho,
                                 int& nBloquesAlto) {
    if (!regiones_.conservadas) return false;
    nBloquesAncho = regiones_.nBloquesAncho;
    nBloquesAlto = regiones_.nBloquesAlto;
    const size_t n = static_cast<size_t>(regiones_.nBloquesAncho) *
                     static_cast<size_t>(std::max(regiones_.nBloquesAlto, 0));
    medias.assign(n, float3{});
    if (n == 0) return true;
    const cudaError_t fallo = cudaMemcpy(medias.data(), regiones_.mediaBloques, n * sizeof(float3),
                                         cudaMemcpyDeviceToHost);
    const cudaError_t last = cudaGetLastError();
    if (fallo == cudaSuccess && last == cudaSuccess) return true;
    informarErrorCuda(last != cudaSuccess ? last : fallo);
    return false;
}

bool ImagenCUDA::descargarRegiones(uint32_t* mapa, std::vector<short>* etiquetasBloques,
                                   std::vector<float3>* medias, int& nBloquesAncho,
                                   int& nBloquesAlto, const uint32_t* valorDeBloque,
                                   int64_t* sumasYCbCr) {
    const int Bx = regiones_.nBloquesAncho, By = regiones_.nBloquesAlto;
    const bool hayBloques = Bx > 0 && By > 0;
    if (!regiones_.conservadas || !mapa) return false;
    if (sumasYCbCr && regiones_.conEtiquetas) return false;  // the planes hold the painting
    const size_t W = static_cast<size_t>(regiones_.ancho), H = static_cast<size_t>(regiones_.alto);
    const bool directa = planosEnEsteProceso();
    nBloquesAncho = Bx;
    nBloquesAlto = By;
    const size_t n = static_cast<size_t>(Bx) * static_cast<size_t>(By);
    if (etiquetasBloques) etiquetasBloques->assign(regiones_.conEtiquetas ? n : 0, 0);
    if (medias) medias->assign(n, float3{});
    if (sumasYCbCr) std::fill(sumasYCbCr, sumasYCbCr + 4 * n, int64_t{0});
    // Only the tiles' pixels carry a label: columns and rows 1 to 20 × the tiles; the others are
    // cleared here.
    const size_t x1 = static_cast<size_t>(kLadoBloque) * Bx;
    const size_t y1 = hayBloques ? static_cast<size_t>(kLadoBloque) * By : 0;
    for (size_t y = 0; y < H; ++y)
        if (y == 0 || y > y1) std::fill(mapa + y * W, mapa + y * W + W, 0u);
    if (!hayBloques) return true;

    cudaError_t fallo = cudaSuccess;
    if (etiquetasBloques && regiones_.conEtiquetas)
        fallo = cudaMemcpy(etiquetasBloques->data(), regiones_.labelRegionGlobal, n * sizeof(short),
                           cudaMemcpyDeviceToHost);
    if (medias && fallo == cudaSuccess)
        fallo = cudaMemcpy(medias->data(), regiones_.mediaBloques, n * sizeof(float3),
                           cudaMemcpyDeviceToHost);
    // Row y of the tiles' pixels: its labels and, for the sums, its Y, Cb, Cr samples. A grown
    // pixel gets its tile's value; the sums of a tile row are its own tiles' alone.
    const auto marcar = [&](const short* etiquetas, const unsigned char* Y, const unsigned char* Cb,
                            const unsigned char* Cr, uint32_t* destino, size_t y) {
        destino[0] = 0;
        std::fill(destino + x1 + 1, destino + W, 0u);
        const size_t fila = (y - 1) / kLadoBloque * static_cast<size_t>(Bx);
        for (int bx = 0; bx < Bx; ++bx) {
            const size_t k = fila + static_cast<size_t>(bx);
            const uint32_t marca = valorDeBloque ? valorDeBloque[k] : static_cast<uint32_t>(k + 1);
            const size_t desde = 1 + static_cast<size_t>(kLadoBloque) * static_cast<size_t>(bx);
            marcarTramo(etiquetas, Y, Cb, Cr, desde, marca, destino + desde,
                        sumasYCbCr ? sumasYCbCr + 4 * k : nullptr);
        }
    };
    if (fallo == cudaSuccess && directa) {
        // The device's memory is this process's: the labels and the planes are read where they
        // lie, the tile rows shared out among the cores, with no copy.
        const auto* const base = reinterpret_cast<const unsigned char*>(regiones_.labelPunto);
        const size_t paso = regiones_.pitchBytes;
        const int hilos = W * H >= (size_t{1} << 18) ? tesel::gpu::cpuThreads() : 1;
        tesel::gpu::parallelRanges(By, hilos, [&](long long desde, long long hasta) {
            for (size_t y = static_cast<size_t>(desde) * kLadoBloque + 1;
                 y <= static_cast<size_t>(hasta) * kLadoBloque; ++y) {
                const size_t o = y * devicePitch;
                marcar(reinterpret_cast<const short*>(base + y * paso), soaYCbCrDevice.Y + o,
                       soaYCbCrDevice.Cb + o, soaYCbCrDevice.Cr + o, mapa + y * W, y);
            }
        });
        return true;
    }
    // Elsewhere they come over a band of rows at a time, so the copy costs a few rows of memory,
    // not a plane.
    constexpr size_t kFilasPorTanda = 64;
    const size_t ancho = x1 + 1;
    std::vector<short> tanda(kFilasPorTanda * ancho);
    std::vector<unsigned char> muestras(sumasYCbCr ? 3 * kFilasPorTanda * ancho : 0);
    for (size_t y = 1; y <= y1 && fallo == cudaSuccess; y += kFilasPorTanda) {
        const size_t filas = std::min(kFilasPorTanda, y1 + 1 - y);
        const auto* origen =
            reinterpret_cast<const unsigned char*>(regiones_.labelPunto) + y * regiones_.pitchBytes;
        fallo = cudaMemcpy2D(tanda.data(), ancho * sizeof(short), origen, regiones_.pitchBytes,
                             ancho * sizeof(short), filas, cudaMemcpyDeviceToHost);
        unsigned char* const planos[3] = {soaYCbCrDevice.Y, soaYCbCrDevice.Cb, soaYCbCrDevice.Cr};
        for (int c = 0; c < 3 && sumasYCbCr && fallo == cudaSuccess; ++c)
            fallo = cudaMemcpy2D(muestras.data() + c * kFilasPorTanda * ancho, ancho,
                                 planos[c] + y * devicePitch, devicePitch, ancho, filas,
                                 cudaMemcpyDeviceToHost);
        for (size_t f = 0; f < filas && fallo == cudaSuccess; ++f) {
            const unsigned char* m = sumasYCbCr ? muestras.data() + f * ancho : nullptr;
            marcar(tanda.data() + f * ancho, m, m ? m + kFilasPorTanda * ancho : nullptr,
                   m ? m + 2 * kFilasPorTanda * ancho : nullptr, mapa + (y + f) * W, y + f);
        }
    }
    const cudaError_t last = cudaGetLastError();
    if (fallo == cudaSuccess && last == cudaSuccess) return true;
    informarErrorCuda(last != cudaSuccess ? last : fallo);
    return false;
}
