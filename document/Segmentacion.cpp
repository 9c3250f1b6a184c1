#include "document/Segmentacion.h"

#include "document/ImagenBMP.h"

ResultadoSegmentacion segmentarImagen(ImagenBMP& imagen, int iteracionesCrecReg,
                                      int iteracionesJuntarReg, float umbralCrecReg,
                                      float umbralJuntarReg) {
    using Estado = ResultadoSegmentacion::Estado;
    if (!imagen.tieneImagen()) return {Estado::Rechazada, L"Cargue primero una imagen."};
    imagen.splitChannels();
    ImagenCUDA& engine = *imagen.engine;
    if (!engine.uploadImage(imagen))
        return {Estado::FalloGPU,
                L"No se pudo copiar la imagen al dispositivo (la salida de errores dice por qué)."};
    ResultadoSegmentacion r = engine.segment(iteracionesCrecReg, iteracionesJuntarReg,
                                             umbralCrecReg, umbralJuntarReg);
    if (!r.ok()) return r;
    if (!engine.downloadImage(imagen))
        return {Estado::FalloGPU,
                L"No se pudo copiar el resultado desde el dispositivo (la salida de errores dice "
                L"por qué)."};
    imagen.mergeChannels();
    return r;
}
