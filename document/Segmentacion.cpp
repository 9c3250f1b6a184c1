#include "document/Segmentacion.h"

#include <cstdint>
#include <vector>

#include "document/ImagenBMP.h"
#include "document/Regiones.h"

ResultadoSegmentacion segmentarImagen(ImagenBMP& imagen, const ParametrosSegmentacion& p,
                                      const OpcionesSegmentacion& opciones) {
    using Estado = ResultadoSegmentacion::Estado;
    if (!imagen.tieneImagen()) return {Estado::Rechazada, L"No hay ninguna imagen cargada."};
    ImagenCUDA& engine = *imagen.engine;
    imagen.splitChannels();
    const PlanosImagen planos = imagen.planos();
    if (!engine.uploadImage(planos))
        return {Estado::FalloGPU, L"No se ha podido copiar la imagen a la GPU."};
    ControlSegmentacion control;
    control.parar = opciones.parar;
    control.conservarRegiones = opciones.regiones != nullptr;
    ResultadoSegmentacion resultado = engine.segment(p.iteracionesCrecReg, p.iteracionesJuntarReg,
                                                     p.umbralCrecReg, p.umbralJuntarReg, control);
    // The pixel rows are only written from planes that hold a whole result.
    if (!resultado.ok()) return resultado;
    if (opciones.regiones) {
        // The planes still hold the input: the regions' colours are taken before the result
        // comes back over them.
        // The map's block of the regions passed in serves again: fresh memory of a photograph's
        // size costs more to touch than the run's copy into it. descargarRegiones writes it all.
        std::vector<uint8_t> marcas = std::move(opciones.regiones->mapa);
        marcas.resize(static_cast<size_t>(planos.ancho) * planos.alto);
        std::vector<short> etiquetas;
        int nBloquesAncho = 0, nBloquesAlto = 0;
        if (!engine.descargarRegiones(marcas.data(), etiquetas, nBloquesAncho, nBloquesAlto))
            return {Estado::FalloGPU, L"No se han podido copiar las regiones desde la GPU."};
        construirRegiones(std::move(marcas), std::move(etiquetas), nBloquesAncho, nBloquesAlto,
                          planos, *opciones.regiones);
    }
    if (!engine.downloadImage(planos))
        return {Estado::FalloGPU, L"No se ha podido copiar el resultado desde la GPU."};
    imagen.mergeChannels();
    return resultado;
}
