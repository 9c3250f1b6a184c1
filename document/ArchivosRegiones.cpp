#include "document/ArchivosRegiones.h"

#include "document/EscrituraArchivo.h"
#include "document/Utf8.h"

#include <cerrno>
#include <charconv>
#include <system_error>

namespace tesel {
namespace {

constexpr const wchar_t* kNoSeEscribe = L"No se puede escribir el archivo.";
constexpr size_t kMaxRegionesPNG = 65535;
constexpr const wchar_t* kSinRegiones = L"No hay regiones: segmente primero la imagen.";

void anadirEntero(std::string& s, long long v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

// "%.2f" in the C locale: to_chars never looks at the locale and rounds the exact value as
// printf does.
void anadirMedia(std::string& s, double v) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 2);
    s.append(b, r.ptr);
}

Guardado escribir(const std::string& ruta, const unsigned char* datos, size_t n) {
    const int e = escribirArchivo(ruta, {{datos, n}});
    if (e != 0) return Guardado{false, kNoSeEscribe, e};
    return Guardado{true, {}, 0};
}

}  // namespace

bool codificarMapaEtiquetas(const RegionesImagen& regiones, std::vector<unsigned char>& png,
                            std::wstring& motivo) {
    if (regiones.ancho <= 0 || regiones.alto <= 0 ||
        regiones.mapa.size() != static_cast<size_t>(regiones.ancho) * regiones.alto) {
        motivo = kSinRegiones;
        return false;
    }
    if (regiones.cantidad() > kMaxRegionesPNG) {
        motivo = L"La imagen tiene " + std::to_wstring(regiones.cantidad()) +
                 L" regiones y un mapa PNG admite 65.535: guárdelo como .tif.";
        return false;
    }
    const size_t n = regiones.mapa.size();
    std::vector<uint16_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint16_t>(regiones.mapa[i]);
    return detalle::codificarGris16(ids.data(), static_cast<size_t>(regiones.ancho) * 2,
                                    regiones.ancho, regiones.alto, png, motivo);
}

std::string tablaRegionesCSV(const RegionesImagen& regiones) {
    std::string s = "label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1\n";
    s.reserve(s.size() + regiones.tabla.size() * 64);
    for (const EtiquetaRegion& e : regiones.tabla) {
        anadirEntero(s, e.etiqueta);
        s += ',';
        anadirEntero(s, e.pixeles);
        s += ',';
        anadirEntero(s, e.bloques);
        for (double m : {e.mediaR, e.mediaG, e.mediaB}) {
            s += ',';
            anadirMedia(s, m);
        }
        for (int c : {e.x0, e.y0, e.x1, e.y1}) {
            s += ',';
            anadirEntero(s, c);
        }
        s += '\n';
    }
    return s;
}

Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::string& ruta) {
    std::vector<unsigned char> png;
    std::wstring motivo;
    if (!codificarMapaEtiquetas(regiones, png, motivo)) return Guardado{false, motivo, 0};
    return escribir(ruta, png.data(), png.size());
}

Guardado guardarTablaRegiones(const RegionesImagen& regiones, const std::string& ruta) {
    if (regiones.ancho <= 0 || regiones.alto <= 0) return Guardado{false, kSinRegiones, 0};
    const std::string csv = tablaRegionesCSV(regiones);
    return escribir(ruta, reinterpret_cast<const unsigned char*>(csv.data()), csv.size());
}

Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::wstring& ruta) {
    std::string utf8;
    if (!aUtf8Estricto(ruta, utf8)) return Guardado{false, kNoSeEscribe, EINVAL};
    return guardarMapaEtiquetas(regiones, utf8);
}

Guardado guardarTablaRegiones(const RegionesImagen& regiones, const std::wstring& ruta) {
    std::string utf8;
    if (!aUtf8Estricto(ruta, utf8)) return Guardado{false, kNoSeEscribe, EINVAL};
    return guardarTablaRegiones(regiones, utf8);
}

}  // namespace tesel
