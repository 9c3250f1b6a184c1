#include "document/Segmentacion.h"

#include "document/ImagenBMP.h"

ResultadoSegmentacion segmentarImagen(ImagenBMP& imagen, int iteracionesCrecReg,
                                      int iteracionesJuntarReg, float umbralCrecReg,
                                      float umbralJuntarReg) {
    using Estado = ResultadoSegmentacion::Estado;
    if (!imagen.tieneImagen()) return {Estado::Rechazada, L"No hay ninguna imagen cargada."};
    ImagenCUDA& engine = *imagen.engine;
    imagen.splitChannels();
    if (!engine.uploadImage(imagen))
        return {Estado::FalloGPU, L"No se ha podido copiar la imagen a la GPU."};
    ResultadoSegmentacion resultado =
        engine.segment(iteracionesCrecReg, iteracionesJuntarReg, umbralCrecReg, umbralJuntarReg);
    // The pixel rows are only written from planes that hold a whole result.
    if (!resultado.ok()) return resultado;
    if (!engine.downloadImage(imagen))
        return {Estado::FalloGPU, L"No se ha podido copiar el resultado desde la GPU."};
    imagen.mergeChannels();
    return resultado;
}
