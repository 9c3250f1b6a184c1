#include "Archivos.h"

#include "document/EscrituraArchivo.h"
#include "document/FormatosImagen.h"

namespace {

using Tipo = ResultadoArchivo::Tipo;

}  // namespace

ResultadoArchivo leerArchivo(ImagenBMP& imagen, const std::string& ruta) {
    const CargaBMP carga = tesel::cargarImagen(imagen, ruta);
    if (carga) return {};
    if (carga.rechazo == CargaBMP::Rechazo::Sistema)
        return {carga.error ? Tipo::Sistema : Tipo::SinModulo, carga.motivo, carga.error};
    return {Tipo::Rechazado, carga.motivo, 0};
}

ResultadoArchivo escribirArchivo(ImagenBMP& imagen, const std::string& ruta) {
    const tesel::Guardado g = tesel::guardarImagen(imagen, ruta);
    if (g) return {};
    // A pipe, a device or a socket is no file the programs write: not a system error, whose
    // number (EINVAL) would only say "Invalid argument".
    if (g.error == tesel::kDestinoNoRegular) {
        std::wstring motivo = g.motivo;
        if (!motivo.empty() && motivo.back() == L'.') motivo.pop_back();
        return {Tipo::Rechazado, motivo + L": " + tesel::textoErrorEscritura(g.error) + L".", 0};
    }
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
