#include "Archivos.h"

#include "document/FormatosImagen.h"
#include "document/Memoria.h"

namespace {

using Tipo = ResultadoArchivo::Tipo;

}  // namespace

namespace {

ResultadoArchivo resultadoDe(const CargaBMP& carga) {
    if (carga) return {};
    if (carga.rechazo == CargaBMP::Rechazo::Sistema)
        return {carga.error ? Tipo::Sistema : Tipo::SinModulo, carga.motivo, carga.error};
    return {Tipo::Rechazado, carga.motivo, 0};
}

}  // namespace

ResultadoArchivo leerArchivo(ImagenBMP& imagen, const std::string& ruta, bool paraSegmentar) {
    tesel::ArchivoImagen archivo(ruta);
    if (!archivo.examen()) return resultadoDe(archivo.examen());
    tesel::UsoImagen uso;
    uso.segmentar = paraSegmentar;
    if (paraSegmentar && archivo.ancho() > 0) {
        // The picture before is of no use to the run: what it held is free for this one.
        imagen.vaciar();
        uso.reutilizable = tesel::memoriaQueSueltaElMotor(*imagen.engine);
    }
    if (const CargaBMP limites = archivo.limites(uso); !limites) return resultadoDe(limites);
    return resultadoDe(archivo.cargar(imagen));
}

ResultadoArchivo escribirArchivo(ImagenBMP& imagen, const std::string& ruta) {
    const tesel::Guardado g = tesel::guardarImagen(imagen, ruta);
    if (g) return {};
    return {g.error ? Tipo::Sistema : Tipo::Rechazado, g.motivo, g.error};
}

std::vector<std::string> sufijosDeImagen() {
    std::vector<std::string> sufijos;
    for (const char* s : {"bmp", "png", "jpg", "jpeg", "tif", "tiff", "webp"})
        if (tesel::formatoPorNombre(std::string("x.") + s)) sufijos.emplace_back(s);
    return sufijos;
}

std::optional<std::string> sufijoDelFormato(const std::string& nombre) {
    const auto formato = tesel::formatoPorNombreCorto(nombre);
    if (!formato) return std::nullopt;
    return std::string(tesel::sufijoDe(*formato));
}
