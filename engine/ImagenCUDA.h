// The GPU engine: device discovery, the device planes of the image being processed, the
// transfers and the segmentation pipeline.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Comunes.h"
#include "engine/PlanosImagen.h"
#include "platform/gpu/GpuRuntime.h"

// How a segmentation ended.
struct ResultadoSegmentacion {
    enum class Estado {
        Hecha,      // the planes hold the segmented image
        Rechazada,  // the image is beyond what the device can take; nothing ran
        FalloGPU,   // the device reported an error; the planes hold no usable result
        Cancelada,  // stopped before a kernel launch, as asked; the planes hold no usable result
    };
    Estado estado = Estado::Hecha;
    std::wstring motivo;  // why it was refused, or the runtime's error text

    bool ok() const { return estado == Estado::Hecha; }
};

// How a caller steers one segmentation run beyond its four parameters.
struct ControlSegmentacion {
    // Checked before every kernel launch: once it reads true the run stops there (Cancelada).
    const std::atomic<bool>* parar = nullptr;
    // Keep what the kernels leave of the regions (the per-pixel labels and the tiles' region
    // labels) for descargarRegiones, until the next upload or run.
    bool conservarRegiones = false;
    // Run only the conversion and the growth in every tile (the regions method joins and paints
    // on the host): the merge, the painting and the conversion back are left out, so the planes
    // keep the converted picture. Implies keeping the regions, the tiles' means among them.
    bool soloCrecimiento = false;
};

// Writes the engine's one line for a GPU runtime error, "Cuda error: <text>.", to the standard
// error stream.
void informarErrorCuda(cudaError_t error);

class ImagenCUDA {
  public:
    ImagenCUDA();
    ~ImagenCUDA();
    ImagenCUDA(const ImagenCUDA&) = delete;
    ImagenCUDA& operator=(const ImagenCUDA&) = delete;

    // Copies the image's three host planes to fresh device planes. False when an allocation or
    // copy failed: the "Cuda error" line has been written and the engine holds no planes.
    bool uploadImage(const PlanosImagen& image);

    // Runs the five kernels over the planes of the last upload.
    ResultadoSegmentacion segment(int iteracionesCrecReg, int iteracionesJuntarReg,
                                  float umbralCrecReg, float umbralJuntarReg,
                                  const ControlSegmentacion& control = {});

    // Copies the device planes R, G, B back into the image's host planes, which must have the
    // size uploaded. False on a GPU error (the "Cuda error" line has been written).
    bool downloadImage(const PlanosImagen& image);

    // Where the calling thread's device keeps its memory in this process (the CPU device), a
    // caller that holds the picture in another form converts it itself, with the conversion
    // kernels' own per-pixel functions (engine/kernels/ConversionColor.cuh), straight into the
    // Y, Cb, Cr planes and back out of them: the RGB planes and their transfers are not needed.
    // reservarPlanosYCbCr releases whatever planes the engine holds and allocates Y, Cb, Cr for
    // an image of ancho × alto (soaYCbCrDevice, devicePitch); the caller then fills every pixel
    // of them, the conversion grid converted and every other pixel 0. False when they cannot be
    // allocated (the "Cuda error" line has been written) or the device's memory is not this
    // process's; the engine then holds no planes.
    bool reservarPlanosYCbCr(int ancho, int alto);
    // Runs the growing, merging and painting kernels over those planes, as segment does between
    // its two conversions; the caller converts the painted planes back.
    ResultadoSegmentacion segmentarYCbCr(int iteracionesCrecReg, int iteracionesJuntarReg,
                                         float umbralCrecReg, float umbralJuntarReg,
                                         const ControlSegmentacion& control = {});
    // Whether the calling thread's device keeps its memory in this process, as
    // reservarPlanosYCbCr needs.
    bool planosEnEsteProceso() const;
    // The planes the engine holds (six after an upload, three after reservarPlanosYCbCr, else
    // none) and the bytes of each, rows as allocated.
    int planosReservados() const;
    size_t bytesPlano() const;

    // After a run that kept its regions (either kind of run): `mapa` (the run's ancho × alto
    // words, top row first) receives the tile index + 1 where a pixel joined its tile's region
    // and 0 elsewhere, outside the tile grid too; `etiquetasBloques`, when given, the merged
    // region label of every tile (a growth-only run has none: they are left empty), `medias`,
    // when given, every tile's region mean as the growth left it. False when the last run kept
    // none, or on a device error (the "Cuda error" line has been written).
    // With `valorDeBloque` a grown pixel of tile k gets valorDeBloque[k] instead of k + 1; with
    // `sumasYCbCr` (4 a tile) every tile's grown pixels are summed there as they are read: their
    // Y, Cb and Cr samples and their count (only after a growth-only run, whose planes still hold
    // the converted picture).
    bool descargarRegiones(uint32_t* mapa, std::vector<short>* etiquetasBloques,
                           std::vector<float3>* medias, int& nBloquesAncho, int& nBloquesAlto,
                           const uint32_t* valorDeBloque = nullptr, int64_t* sumasYCbCr = nullptr);
    // After a growth-only run whose device keeps its memory in this process: the labels become,
    // where they lie, one 32-bit value a pixel (rows `paso` values apart, top row first), as
    // descargarRegiones would write them with `valorDeBloque`, the tiles' sums taken on the way.
    // The block stays the engine's until soltarRegiones or the next run. Null when the last run
    // kept no such labels.
    uint32_t* regionesEnSitio(const uint32_t* valorDeBloque, int64_t* sumasYCbCr, size_t& paso);
    // The tile grid of the last run that kept its regions; false when none kept them.
    bool bloquesConservados(int& nBloquesAncho, int& nBloquesAlto) const;
    // Only the tiles' means of the last run that kept its regions. False as descargarRegiones.
    bool descargarMedias(std::vector<float3>& medias, int& nBloquesAncho, int& nBloquesAlto);
    // Lets go of what the last run kept of its regions.
    void soltarRegiones();

    // Makes `dispositivo` the device of the calling thread's uploads, runs and downloads, and
    // remembers it in selectedDevice. False, with the runtime's reason in `motivo`, when the
    // runtime refuses it; nothing changes then and no error is left behind.
    bool seleccionarDispositivo(int dispositivo, std::wstring* motivo = nullptr);

    // Probes the platform, writes the report, ranks the qualifying devices. Throws
    // std::runtime_error("Error al inicializar CUDA") when a device query fails.
    bool detectDevices();

    PlanosImagen imagen;  // the host planes of the last upload: their size is the run's
    size_t hostPitch = 0;
    size_t devicePitch = 0;
    tagYCbCrTriplet soaYCbCrDevice{};
    tagRGBTriplet soaRGBDevice{};
    std::vector<bool> qualifyingDevices;
    std::vector<int> deviceIds;
    std::vector<cudaDeviceProp> deviceProps;
    std::wostringstream diagnosticReport;
    int selectedDevice = 0;
    bool cudaReady = false;

  private:
    // What the last run kept of its regions (ControlSegmentacion::conservarRegiones).
    struct RegionesConservadas {
        bool conservadas = false;
        short* labelPunto = nullptr;
        size_t pitchBytes = 0;
        short* labelRegionGlobal = nullptr;
        float3* mediaBloques = nullptr;
        bool conEtiquetas = false;  // the merge ran
        bool anchas = false;        // rows of 4 bytes a pixel: room to widen the labels in place
        int nBloquesAncho = 0;
        int nBloquesAlto = 0;
        int ancho = 0;  // the run's image
        int alto = 0;
    };
    ResultadoSegmentacion correr(bool conConversiones, int iteracionesCrecReg,
                                 int iteracionesJuntarReg, float umbralCrecReg,
                                 float umbralJuntarReg, const ControlSegmentacion& control);

    RegionesConservadas regiones_;
    int anchoYCbCr_ = 0;  // the size of planes Y, Cb, Cr the caller fills (reservarPlanosYCbCr)
    int altoYCbCr_ = 0;
};
