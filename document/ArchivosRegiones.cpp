/*
 * Turns the regions of a segmented image into files: the label map as a PNG or TIFF picture, the
 * region table as CSV text. The saving functions first build the whole file in memory and then
 * hand it to one shared writer, so a refusal to encode happens before the disk is touched. A
 * path's suffix picks the map's format unless the caller gives one, and wide paths are converted
 * to UTF-8 and passed to the byte-string overloads. Failures come back as a Guardado with a
 * message for the user and an error number, which is 0 when no file operation failed.
 */
#include "document/ArchivosRegiones.h"

#include "document/EscrituraArchivo.h"
#include "document/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace tesel {
namespace {

constexpr const wchar_t* kNoSeEscribe = L"No se puede escribir el archivo.";
constexpr size_t kMaxRegionesPNG = 65535;
constexpr const wchar_t* kSinRegiones = L"No hay regiones: segmente primero la imagen.";
constexpr const wchar_t* kFalloTIFF = L"No se ha podido codificar el mapa de etiquetas.";

// Whether the regions hold a whole map to write.
bool conMapa(const RegionesImagen& regiones) {
    // The signs are tested first because a negative size cast to size_t would become huge. The
    // cast comes before the product so that it is not computed in int: 50,000 × 50,000 is
    // 2,500,000,000, more than a 32-bit int holds.
    return regiones.ancho > 0 && regiones.alto > 0 &&
           regiones.mapa.size() == static_cast<size_t>(regiones.ancho) * regiones.alto;
}

void anadirEntero(std::string& s, long long v) {
    // A 64-bit value takes at most 20 characters with its sign, so to_chars cannot run out of
    // room. It writes no terminator; the end is r.ptr.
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
    // Zero means written; any other value is the error number, handed on to the caller beside the
    // general message.
    const int e = escribirArchivo(ruta, {{datos, n}});
    if (e != 0) return Guardado{false, kNoSeEscribe, e};
    return Guardado{true, {}, 0};
}

}  // namespace

std::optional<LabelMapFormat> labelMapFormatOf(std::string_view path) {
    // Whatever stands before the suffix, ".png" itself included.
    for (const std::string_view suffix : {".png", ".tif", ".tiff"}) {
        // Without this test the subtraction below would wrap for a path shorter than the suffix.
        if (path.size() < suffix.size()) continue;
        const std::string_view end = path.substr(path.size() - suffix.size());
        // Only the path's letters are lowered, since the suffixes are already lower case, and only
        // A to Z, so the locale plays no part. "MAP.TIFF" fails ".tif", its last four characters
        // being "TIFF", and then matches ".tiff".
        const bool same = std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
        if (same) return labelMapFormatNamed(suffix.substr(1));
    }
    return std::nullopt;
}

std::optional<LabelMapFormat> labelMapFormatNamed(std::string_view name) {
    // BMP stands in for an unknown name: it is no label map format, so it reaches the default case
    // together with the real formats that are not accepted here.
    switch (formatoPorNombreCorto(name).value_or(FormatoImagen::BMP)) {
        case FormatoImagen::PNG:
            return LabelMapFormat::PNG;
        case FormatoImagen::TIFF:
            return LabelMapFormat::TIFF;
        default:
            return std::nullopt;
    }
}

const char* labelMapSuffix(LabelMapFormat format) {
    return format == LabelMapFormat::TIFF ? ".tif" : ".png";
}

bool codificarMapaEtiquetas(const RegionesImagen& regiones, std::vector<unsigned char>& png,
                            std::wstring& motivo) {
    if (!conMapa(regiones)) {
        motivo = kSinRegiones;
        return false;
    }
    // This must come before the narrowing below: id 65,536 would be cut to 0, the value of a pixel
    // without region, and 65,537 would merge with region 1.
    if (regiones.cantidad() > kMaxRegionesPNG) {
        motivo = L"La imagen tiene " + std::to_wstring(regiones.cantidad()) +
                 L" regiones y un mapa PNG admite 65.535: guárdelo como .tif.";
        return false;
    }
    const size_t n = regiones.mapa.size();
    std::vector<uint16_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint16_t>(regiones.mapa[i]);
    // The second argument is the row length in bytes, two per sample with no padding: 200 for a
    // width of 100.
    return detalle::codificarGris16(ids.data(), static_cast<size_t>(regiones.ancho) * 2,
                                    regiones.ancho, regiones.alto, png, motivo);
}

bool encodeLabelMapTiff(const RegionesImagen& regiones, std::vector<unsigned char>& tiff,
                        std::wstring& motivo) {
    if (!conMapa(regiones)) {
        motivo = kSinRegiones;
        return false;
    }
    // The ids go in as they are stored, 32 bits each, so this path needs neither a copy nor a
    // limit on the number of regions.
    if (!detalle::encodeGrey32Tiff(regiones.mapa.data(), regiones.ancho, regiones.alto, tiff)) {
        motivo = TESEL_LABEL_MAP_TIFF ? kFalloTIFF
                                      : L"Este programa se ha compilado sin libtiff y no escribe "
                                        L"mapas de etiquetas TIFF.";
        return false;
    }
    return true;
}

bool encodeLabelMap(const RegionesImagen& regiones, LabelMapFormat format,
                    std::vector<unsigned char>& bytes, std::wstring& motivo) {
    return format == LabelMapFormat::TIFF ? encodeLabelMapTiff(regiones, bytes, motivo)
                                          : codificarMapaEtiquetas(regiones, bytes, motivo);
}

std::string tablaRegionesCSV(const RegionesImagen& regiones) {
    std::string s = "label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1\n";
    // 64 bytes a row is only an estimate that saves reallocations; longer rows still make the
    // string grow.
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

Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::string& ruta,
                              LabelMapFormat format) {
    std::vector<unsigned char> bytes;
    std::wstring motivo;
    if (!encodeLabelMap(regiones, format, bytes, motivo)) return Guardado{false, motivo, 0};
    return escribir(ruta, bytes.data(), bytes.size());
}

Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::string& ruta) {
    return guardarMapaEtiquetas(regiones, ruta,
                                labelMapFormatOf(ruta).value_or(LabelMapFormat::PNG));
}

Guardado guardarTablaRegiones(const RegionesImagen& regiones, const std::string& ruta) {
    // Only the sizes are checked, as the table does not read the map. An image with sizes but no
    // rows in its table gives a file with just the header line.
    if (regiones.ancho <= 0 || regiones.alto <= 0) return Guardado{false, kSinRegiones, 0};
    const std::string csv = tablaRegionesCSV(regiones);
    return escribir(ruta, reinterpret_cast<const unsigned char*>(csv.data()), csv.size());
}

Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::wstring& ruta) {
    std::string utf8;
    // A name that cannot be converted is refused here with EINVAL, before anything is encoded.
    if (!aUtf8Estricto(ruta, utf8)) return Guardado{false, kNoSeEscribe, EINVAL};
    return guardarMapaEtiquetas(regiones, utf8);
}

Guardado guardarTablaRegiones(const RegionesImagen& regiones, const std::wstring& ruta) {
    std::string utf8;
    if (!aUtf8Estricto(ruta, utf8)) return Guardado{false, kNoSeEscribe, EINVAL};
    return guardarTablaRegiones(regiones, utf8);
}

}  // namespace tesel
