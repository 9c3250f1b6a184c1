// Placeholder: construction, transfers and discovery are built by the start-up issue. The
// transfers here are the minimum the pipeline's tests need until then.
#include "engine/ImagenCUDA.h"

#include "document/ImagenBMP.h"

ImagenCUDA::ImagenCUDA() { cudaReady = true; }
ImagenCUDA::~ImagenCUDA() {
    for (unsigned char* p : {soaRGBDevice.R, soaRGBDevice.G, soaRGBDevice.B, soaYCbCrDevice.Y,
                             soaYCbCrDevice.Cb, soaYCbCrDevice.Cr})
        cudaFree(p);
}
bool ImagenCUDA::uploadImage(ImagenBMP& image) {
    imagen = &image;
    const size_t W = image.planesAncho, H = image.planesAlto;
    hostPitch = W;
    unsigned char** planes[] = {&soaRGBDevice.R, &soaRGBDevice.G, &soaRGBDevice.B,
                                &soaYCbCrDevice.Y, &soaYCbCrDevice.Cb, &soaYCbCrDevice.Cr};
    for (unsigned char** p : planes) {
        cudaFree(*p);
        cudaMallocPitch(reinterpret_cast<void**>(p), &devicePitch, W, H);
    }
    for (unsigned char** p : {&soaYCbCrDevice.Y, &soaYCbCrDevice.Cb, &soaYCbCrDevice.Cr})
        cudaMemset2D(*p, devicePitch, 0, W, H);
    cudaMemcpy2D(soaRGBDevice.R, devicePitch, image.planeR.get(), W, W, H, cudaMemcpyHostToDevice);
    cudaMemcpy2D(soaRGBDevice.G, devicePitch, image.planeG.get(), W, W, H, cudaMemcpyHostToDevice);
    cudaMemcpy2D(soaRGBDevice.B, devicePitch, image.planeB.get(), W, W, H, cudaMemcpyHostToDevice);
    anchoPlanos_ = static_cast<int>(W);
    altoPlanos_ = static_cast<int>(H);
    return cudaGetLastError() == cudaSuccess;
}
bool ImagenCUDA::downloadImage(ImagenBMP& image) {
    const size_t W = anchoPlanos_, H = altoPlanos_;
    cudaMemcpy2D(image.planeR.get(), W, soaRGBDevice.R, devicePitch, W, H, cudaMemcpyDeviceToHost);
    cudaMemcpy2D(image.planeG.get(), W, soaRGBDevice.G, devicePitch, W, H, cudaMemcpyDeviceToHost);
    cudaMemcpy2D(image.planeB.get(), W, soaRGBDevice.B, devicePitch, W, H, cudaMemcpyDeviceToHost);
    return cudaGetLastError() == cudaSuccess;
}
bool ImagenCUDA::detectDevices() { return true; }
