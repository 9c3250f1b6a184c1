#include "document/Segmentacion.h"

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "document/ConversionFilas.h"
#include "document/ImagenBMP.h"
#include "document/Memoria.h"
#include "document/Regiones.h"
#include "document/RegionsMethod.h"
#include "engine/LimitesSegmentacion.h"

namespace {

using Estado = ResultadoSegmentacion::Estado;

// The calling thread's current device, when there is one.
bool dispositivoActual(cudaDeviceProp& prop) {
    int dispositivo = 0;
    const bool hay = cudaGetDevice(&dispositivo) == cudaSuccess &&
                     cudaGetDeviceProperties(&prop, dispositivo) == cudaSuccess;
    (void)cudaGetLastError();  // the questions are ours, not the run's
    return hay;
}

std::wstring deTexto(const char* s) {
    const std::string t = s ? s : "";
    return std::wstring(t.begin(), t.end());
}

// What the run will allocate, checked before anything is: the limits of the engine (the device's
// memory among them) and this process's memory. Empty when it may run; `necesaria` is what it takes
// of this process's memory, `reutilizable` what it takes over from the engine.
std::wstring motivoAntesDeEmpezar(ImagenBMP& imagen, SegmentationMethod metodo,
                                  const OpcionesSegmentacion& opciones, uint64_t& necesaria,
                                  uint64_t& reutilizable) {
    const int w = imagen.ancho(), h = imagen.alto();
    if (std::wstring limite = motivoRechazoTamano(w, h); !limite.empty()) return limite;

    // The limits hold the device's own memory; what is left is this machine's.
    const bool enEsteEquipo = tesel::dispositivoEnEsteEquipo();
    tesel::MemoriaImagen m =
        tesel::memoriaImagen(w, h, 0, enEsteEquipo,
                             opciones.regiones != nullptr || metodo == SegmentationMethod::Regions);
    if (imagen.planos().completos()) m.planos = 0;  // planes of this size are written over
    necesaria = m.total();
    reutilizable = tesel::memoriaQueSueltaElMotor(*imagen.engine);
    return tesel::motivoFaltaMemoria(tesel::kParaSegmentar, necesaria, reutilizable);
}

// A device error that only says an allocation failed, where the device's memory is this
// machine's: memory this process could not have.
bool faltaMemoria(const ResultadoSegmentacion& r) {
    return r.estado == Estado::FalloGPU && tesel::dispositivoEnEsteEquipo() &&
           r.motivo == deTexto(cudaGetErrorString(cudaErrorMemoryAllocation));
}

size_t pasoFilas(const ImagenBMP& imagen) {
    return imagen.rowStride();
}

// The regions the last run kept, with the input's colours from `entrada` (planes, rows or
// pixels held elsewhere): the tiles method's pieces of one label, or the regions method's
// joined and flooded regions.
// The regions method's picture is painted by `pintar(regiones, ids, paso)` before the ids move
// into the regions (only when `quiereMapa`).
template <class Entrada, class Pintar>
bool descargarRegionesDe(ImagenCUDA& engine, const ParametrosSegmentacion& p, int ancho, int alto,
                         const Entrada& entrada, RegionesImagen& regiones, bool quiereMapa,
                         const Pintar& pintar) {
    // The map's block of the regions passed in serves again: fresh memory of a photograph's size
    // costs more to touch than the run's copy into it. descargarRegiones writes it all.
    std::vector<uint32_t> mapa = std::move(regiones.mapa);
    const size_t pixeles = static_cast<size_t>(ancho) * static_cast<size_t>(alto);
    int nBloquesAncho = 0, nBloquesAlto = 0;
    if (p.metodo == SegmentationMethod::Tiles) {
        mapa.resize(pixeles);
        std::vector<short> etiquetas;
        if (!engine.descargarRegiones(mapa.data(), &etiquetas, nullptr, nBloquesAncho,
                                      nBloquesAlto))
            return false;
        // The device's labels are not needed any more: their memory goes before the table's.
        engine.soltarRegiones();
        if constexpr (std::is_same_v<Entrada, PixelesRGB>)
            construirRegiones(std::move(mapa), etiquetas, nBloquesAncho, nBloquesAlto, entrada,
                              ancho, alto, regiones);
        else
            construirRegiones(std::move(mapa), etiquetas, nBloquesAncho, nBloquesAlto, entrada,
                              regiones);
        return true;
    }
    // The regions method: each grown pixel comes over as its tile, with every tile's sums taken
    // on the way; the tiles are joined from those.
    nBloquesAncho = nBloquesAlto = 0;
    if (!engine.bloquesConservados(nBloquesAncho, nBloquesAlto)) return false;
    tesel::Growth growth;
    std::vector<uint32_t> valores(static_cast<size_t>(std::max(nBloquesAncho, 0)) *
                                  static_cast<size_t>(std::max(nBloquesAlto, 0)));
    for (size_t k = 0; k < valores.size(); ++k) valores[k] = static_cast<uint32_t>(k + 1);
    growth.tileSums.resize(4 * valores.size());
    growth.joinThreshold = p.umbralJuntarReg;
    growth.nBloquesAncho = nBloquesAncho;
    growth.nBloquesAlto = nBloquesAlto;
    // Where the device's memory is this process's, the labels become the map where they lie and
    // the flood reads its samples where the conversion left them.
    growth.inPlace = engine.regionesEnSitio(valores.data(), growth.tileSums.data(), growth.stride);
    if (growth.inPlace) {
        growth.ycc = engine.soaYCbCrDevice;
        growth.pitch = engine.devicePitch;
        regiones.mapa = std::move(mapa);  // its block takes the ids, if they are wanted
    } else {
        growth.mapa = std::move(mapa);
        growth.mapa.resize(pixeles);
        if (!engine.descargarRegiones(growth.mapa.data(), nullptr, nullptr, nBloquesAncho,
                                      nBloquesAlto, valores.data(), growth.tileSums.data()))
            return false;
        engine.soltarRegiones();
    }
    if constexpr (std::is_same_v<Entrada, PixelesRGB>)
        tesel::regionsFromGrowth(growth, entrada, ancho, alto, regiones);
    else
        tesel::regionsFromGrowth(growth, entrada, regiones);
    pintar(regiones, growth.ids(), growth.idStride(ancho));
    if (quiereMapa) tesel::keepMap(std::move(growth), regiones);
    engine.soltarRegiones();
    return true;
}

// Where the device's memory is this process's: the rows go straight into the YCbCr planes and
// the painted planes straight back into the rows, with the conversion kernels' own arithmetic.
ResultadoSegmentacion segmentarDirecta(ImagenBMP& imagen, const ParametrosSegmentacion& p,
                                       const OpcionesSegmentacion& opciones, uint64_t necesaria,
                                       uint64_t reutilizable) {
    ImagenCUDA& engine = *imagen.engine;
    if (!engine.reservarPlanosYCbCr(imagen.ancho(), imagen.alto()))
        return {Estado::Rechazada,
                tesel::textoFaltaMemoria(tesel::kParaSegmentar, necesaria, reutilizable)};
    const PixelesRGB& entrada = opciones.entradaRGB;
    if (entrada)
        pixelesAPlanosYCbCr(entrada, imagen, engine.soaYCbCrDevice, engine.devicePitch);
    else
        filasAPlanosYCbCr(imagen, engine.soaYCbCrDevice, engine.devicePitch);
    const bool regionsMethod = p.metodo == SegmentationMethod::Regions;
    ControlSegmentacion control;
    control.parar = opciones.parar;
    control.conservarRegiones = opciones.regiones != nullptr;
    control.soloCrecimiento = regionsMethod;
    const ResultadoSegmentacion resultado = engine.segmentarYCbCr(
        p.iteracionesCrecReg, p.iteracionesJuntarReg, p.umbralCrecReg, p.umbralJuntarReg, control);
    // The pixel rows are only written from planes that hold a whole result.
    if (faltaMemoria(resultado))
        return {Estado::Rechazada,
                tesel::textoFaltaMemoria(tesel::kParaSegmentar, necesaria, reutilizable)};
    if (!resultado.ok()) return resultado;
    // The rows still hold the input: the regions' colours are taken before the result comes
    // back over them.
    RegionesImagen propias;
    RegionesImagen* regiones = opciones.regiones ? opciones.regiones : &propias;
    const FilasBMP filas{imagen.pixelRows, pasoFilas(imagen), imagen.ancho(), imagen.alto()};
    // The regions method paints the picture from its ids, the rows' colours read first.
    const auto pintar = [&](const RegionesImagen& r, const uint32_t* ids, size_t paso) {
        if (opciones.salidaRGB)
            tesel::paintRegionMeansRGB(r, ids, paso, opciones.salidaRGB);
        else
            tesel::paintRegionMeans(r, ids, paso,
                                    opciones.salida ? opciones.salida : imagen.pixelRows,
                                    pasoFilas(imagen), imagen.infoHeader->biSizeImage);
    };
    const bool quiereMapa = opciones.regiones != nullptr;
    const bool conRegiones =
        (!quiereMapa && !regionsMethod) ||
        (entrada ? descargarRegionesDe(engine, p, imagen.ancho(), imagen.alto(), entrada, *regiones,
                                       quiereMapa, pintar)
                 : descargarRegionesDe(engine, p, imagen.ancho(), imagen.alto(), filas, *regiones,
                                       quiereMapa, pintar));
    if (!conRegiones)
        return {Estado::FalloGPU, L"No se han podido copiar las regiones desde la GPU."};
    if (regionsMethod) return resultado;
    if (opciones.salidaRGB && entrada)
        planosYCbCrAArregloRGB(imagen, engine.soaYCbCrDevice, engine.devicePitch,
                               opciones.salidaRGB, entrada);
    else if (opciones.salidaRGB)
        planosYCbCrAArregloRGB(imagen, engine.soaYCbCrDevice, engine.devicePitch,
                               opciones.salidaRGB);
    else
        planosYCbCrAFilas(imagen, engine.soaYCbCrDevice, engine.devicePitch, opciones.salida);
    return resultado;
}

ResultadoSegmentacion segmentar(ImagenBMP& imagen, const ParametrosSegmentacion& p,
                                const OpcionesSegmentacion& opciones, uint64_t& necesaria,
                                uint64_t& reutilizable) {
    if (!imagen.tieneImagen()) return {Estado::Rechazada, L"No hay ninguna imagen cargada."};
    // An input held elsewhere has no rows of the record to repaint.
    if (opciones.entradaRGB && !opciones.salidaRGB)
        return {Estado::Rechazada, L"No se ha indicado dónde escribir el resultado."};
    if (std::wstring motivo =
            motivoAntesDeEmpezar(imagen, p.metodo, opciones, necesaria, reutilizable);
        !motivo.empty())
        return {Estado::Rechazada, std::move(motivo)};
    ImagenCUDA& engine = *imagen.engine;
    if (engine.planosEnEsteProceso())
        return segmentarDirecta(imagen, p, opciones, necesaria, reutilizable);
    imagen.splitChannels();
    const PlanosImagen planos = imagen.planos();
    if (!planos.completos())  // the planes could not be allocated
        return {Estado::Rechazada,
                tesel::textoFaltaMemoria(tesel::kParaSegmentar, necesaria, reutilizable)};
    // The record's rows do not hold the input then: the planes are filled from where it is.
    if (opciones.entradaRGB) pixelesAPlanos(opciones.entradaRGB, planos);
    if (!engine.uploadImage(planos)) {
        // Where the device's memory is this machine's, only an allocation can fail an upload.
        cudaDeviceProp prop{};
        if (dispositivoActual(prop) && tesel::dispositivoEnEsteEquipo())
            return {Estado::Rechazada,
                    tesel::textoFaltaMemoria(tesel::kParaSegmentar, necesaria, reutilizable)};
        return {Estado::FalloGPU, L"No se ha podido copiar la imagen a la GPU."};
    }
    const bool regionsMethod = p.metodo == SegmentationMethod::Regions;
    ControlSegmentacion control;
    control.parar = opciones.parar;
    control.conservarRegiones = opciones.regiones != nullptr;
    control.soloCrecimiento = regionsMethod;
    ResultadoSegmentacion resultado = engine.segment(p.iteracionesCrecReg, p.iteracionesJuntarReg,
                                                     p.umbralCrecReg, p.umbralJuntarReg, control);
    // The pixel rows are only written from planes that hold a whole result.
    if (faltaMemoria(resultado))
        return {Estado::Rechazada,
                tesel::textoFaltaMemoria(tesel::kParaSegmentar, necesaria, reutilizable)};
    if (!resultado.ok()) return resultado;
    // The planes still hold the input: the regions' colours are taken before the result comes
    // back over them.
    RegionesImagen propias;
    RegionesImagen* regiones = opciones.regiones ? opciones.regiones : &propias;
    // The planes hold the input still: the regions method's picture is painted over them once
    // their colours are read.
    const auto pintar = [&](const RegionesImagen& r, const uint32_t* ids, size_t paso) {
        tesel::paintRegionMeans(r, ids, paso, planos);
    };
    if ((opciones.regiones || regionsMethod) &&
        !descargarRegionesDe(engine, p, planos.ancho, planos.alto, planos, *regiones,
                             opciones.regiones != nullptr, pintar))
        return {Estado::FalloGPU, L"No se han podido copiar las regiones desde la GPU."};
    if (regionsMethod) {
        if (opciones.salidaRGB)
            planosRGBAArreglo(planos, opciones.salidaRGB);
        else
            imagen.mergeChannels(opciones.salida);
        return resultado;
    }
    if (!engine.downloadImage(planos))
        return {Estado::FalloGPU, L"No se ha podido copiar el resultado desde la GPU."};
    if (opciones.salidaRGB)
        planosRGBAArreglo(planos, opciones.salidaRGB);
    else
        imagen.mergeChannels(opciones.salida);
    return resultado;
}

}  // namespace

ParametrosSegmentacion ParametrosSegmentacion::defaultsFor(SegmentationMethod method) {
    ParametrosSegmentacion p;
    p.metodo = method;
    if (method == SegmentationMethod::Regions) {
        p.umbralCrecReg = kRegionsGrowThreshold;
        p.umbralJuntarReg = kRegionsJoinThreshold;
    }
    return p;
}

ResultadoSegmentacion segmentarImagen(ImagenBMP& imagen, const ParametrosSegmentacion& p,
                                      const OpcionesSegmentacion& opciones) {
    uint64_t necesaria = 0, reutilizable = 0;
    try {
        return segmentar(imagen, p, opciones, necesaria, reutilizable);
    } catch (const std::bad_alloc&) {
        // Whatever failed to allocate, the pixel rows have not been written yet.
        return {Estado::Rechazada,
                tesel::textoFaltaMemoria(tesel::kParaSegmentar, necesaria, reutilizable)};
    }
}
