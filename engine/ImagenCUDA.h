// The GPU engine: device discovery, the device planes of the image being processed, the
// transfers and the segmentation pipeline.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Comunes.h"
#include "platform/gpu/GpuRuntime.h"

class ImagenBMP;

// How a segmentation ended.
struct ResultadoSegmentacion {
    enum class Estado {
        Hecha,      // the planes hold the segmented image
        Rechazada,  // the image is beyond what the device or the labels can take; nothing ran
        FalloGPU,   // the device reported an error; the planes hold no usable result
    };
    Estado estado = Estado::Hecha;
    std::wstring motivo;  // why it was refused, or the runtime's error text

    bool ok() const { return estado == Estado::Hecha; }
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

    // Copies the record's three host planes to fresh device planes. False when an allocation or
    // copy failed: the "Cuda error" line has been written and the engine holds no planes.
    bool uploadImage(ImagenBMP& image);

    // Runs the five kernels over the planes of the last upload.
    ResultadoSegmentacion segment(int iteracionesCrecReg, int iteracionesJuntarReg,
                                  float umbralCrecReg, float umbralJuntarReg);

    // Copies the device planes R, G, B back into the record's host planes. False on a GPU error
    // (the "Cuda error" line has been written).
    bool downloadImage(ImagenBMP& image);

    // Probes the platform, writes the report, ranks the qualifying devices. Throws
    // std::runtime_error("Error al inicializar CUDA") when a device query fails.
    bool detectDevices();

    ImagenBMP* imagen = nullptr;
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
    // The size the device planes were allocated for, set by uploadImage.
    int anchoPlanos_ = 0;
    int altoPlanos_ = 0;
};
