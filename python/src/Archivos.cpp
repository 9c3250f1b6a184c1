#include "Archivos.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "document/Utf8.h"

namespace {

using Tipo = ResultadoArchivo::Tipo;

// The suffix of the file's name, lower case, with its dot; empty when it has none.
std::string sufijo(const std::string& ruta) {
    const size_t barra = ruta.rfind('/');
    const std::string_view nombre =
        std::string_view(ruta).substr(barra == std::string::npos ? 0 : barra + 1);
    const size_t punto = nombre.rfind('.');
    if (punto == std::string_view::npos || punto == 0) return {};
    std::string s(nombre.substr(punto));
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The formats beyond 24-bit BMP belong to the programs' Qt-based reader and writer, which the
// module does not carry yet; until it does, these are the only words for such a file.
ResultadoArchivo otroFormatoNoAdmitido(const std::wstring& motivoRegistro) {
    return {Tipo::Rechazado, motivoRegistro, 0};
}

}  // namespace

ResultadoArchivo leerArchivo(ImagenBMP& imagen, const std::string& ruta) {
    std::wstring ancha;
    if (!tesel::desdeUtf8(ruta, ancha))
        return {Tipo::Sistema, L"No se puede abrir el archivo.", EILSEQ};
    const CargaBMP carga = imagen.loadBMP(ancha);
    if (carga) return {};
    switch (carga.rechazo) {
        case CargaBMP::Rechazo::Sistema:
            return {Tipo::Sistema, carga.motivo, carga.error};
        case CargaBMP::Rechazo::OtroFormato:
            return otroFormatoNoAdmitido(carga.motivo);
        default:
            return {Tipo::Rechazado, carga.motivo, 0};
    }
}

ResultadoArchivo escribirArchivo(ImagenBMP& imagen, const std::string& ruta) {
    const std::string s = sufijo(ruta);
    if (!s.empty() && s != ".bmp") {
        std::wstring nombre;
        if (!tesel::desdeUtf8(s, nombre)) nombre = L"de ese tipo";
        return {Tipo::Rechazado, L"no se sabe escribir imágenes " + nombre + L"; use .bmp", 0};
    }
    std::wstring ancha;
    if (!tesel::desdeUtf8(ruta, ancha))
        return {Tipo::Sistema, L"No se pudo escribir el resultado.", EILSEQ};
    if (imagen.saveBMP(ancha) == 1) return {};
    const int error = imagen.errorAlGuardar();
    return {Tipo::Sistema, L"No se pudo escribir el resultado.", error ? error : EIO};
}

std::vector<std::string> sufijosLegibles() {
    return {"bmp"};
}

std::vector<std::string> sufijosEscribibles() {
    return {"bmp"};
}
