// The regions of a run as files other programs read. The label map is a grey picture of the
// image's size whose every pixel holds its region id (1 to R, 0 where the pixel has no region):
// a 16-bit PNG, which holds up to 65,535 regions, or a 32-bit unsigned TIFF, which holds any
// number. The region table is CSV, one row per region id, in order of id:
//
//   label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1
//
// `label` being the id; means with two decimals and a point whatever the locale, the bounding
// box inclusive, x to the right and y down from the top row. Every id is one 4-connected region,
// so a row never gathers areas apart. Names as in FormatosImagen.h (UTF-8 or bytes; wide text
// for the window).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/FormatosImagen.h"
#include "document/Regiones.h"

namespace tesel {

enum class LabelMapFormat { PNG, TIFF };

// The label map's format a file name asks for by its end, case not minded: .png, or .tif and
// .tiff; nothing for any other suffix or none.
std::optional<LabelMapFormat> labelMapFormatOf(std::string_view path);
// The format a name such as "png", "TIF" or "tiff" stands for (as --labels-format takes it).
std::optional<LabelMapFormat> labelMapFormatNamed(std::string_view name);
// ".png" and ".tif".
const char* labelMapSuffix(LabelMapFormat format);

// The label map as the bytes of a PNG file (through the image module). Refused, with a reason
// that names .tif, when there are more regions than 16 bits hold.
bool codificarMapaEtiquetas(const RegionesImagen& regiones, std::vector<unsigned char>& png,
                            std::wstring& motivo);
// The label map as the bytes of a TIFF file: one 32-bit unsigned sample a pixel, deflated (with
// libtiff, which needs no module). Memory that cannot be had throws std::bad_alloc.
bool encodeLabelMapTiff(const RegionesImagen& regiones, std::vector<unsigned char>& tiff,
                        std::wstring& motivo);
// Either of the two.
bool encodeLabelMap(const RegionesImagen& regiones, LabelMapFormat format,
                    std::vector<unsigned char>& bytes, std::wstring& motivo);
// The region table as CSV text, header line first, every line ended by "\n". Needs no module.
std::string tablaRegionesCSV(const RegionesImagen& regiones);

// The two written as files (atomically, as every write of the programs). The label map is a TIFF
// under a name that ends in .tif or .tiff and a PNG under any other, unless the format is given.
Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::string& ruta);
Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::string& ruta,
                              LabelMapFormat format);
Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::wstring& ruta);
Guardado guardarTablaRegiones(const RegionesImagen& regiones, const std::string& ruta);
Guardado guardarTablaRegiones(const RegionesImagen& regiones, const std::wstring& ruta);

namespace detalle {
// A 32-bit unsigned grey picture, top row first and unpadded, as a TIFF file. False when libtiff
// fails; memory that cannot be had throws std::bad_alloc.
bool encodeGrey32Tiff(const uint32_t* pixels, int width, int height,
                      std::vector<unsigned char>& bytes);
}  // namespace detalle

}  // namespace tesel
