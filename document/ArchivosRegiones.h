// The regions of a run as files other programs read: the label map as an 8-bit grey PNG (each
// pixel its tile's region label, 0 to 254, where it joined its tile's region; 255 elsewhere) and
// the region table as CSV, one row per label present, sorted by label:
//
//   label,pixels,tiles,mean_r,mean_g,mean_b,x0,y0,x1,y1
//
// means with two decimals and a point whatever the locale, the bounding box inclusive, x to the
// right and y down from the top row. Labels repeat every 255 tiles, so a row can gather several
// separate regions. Names as in FormatosImagen.h (UTF-8 or bytes; wide text for the window).
#pragma once

#include <string>
#include <vector>

#include "document/FormatosImagen.h"
#include "document/Regiones.h"

namespace tesel {

// The label map as the bytes of a PNG file (through the image module).
bool codificarMapaEtiquetas(const RegionesImagen& regiones, std::vector<unsigned char>& png,
                            std::wstring& motivo);
// The region table as CSV text, header line first, every line ended by "\n". Needs no module.
std::string tablaRegionesCSV(const RegionesImagen& regiones);

// The two written as files (atomically, as every write of the programs).
Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::string& ruta);
Guardado guardarMapaEtiquetas(const RegionesImagen& regiones, const std::wstring& ruta);
Guardado guardarTablaRegiones(const RegionesImagen& regiones, const std::string& ruta);
Guardado guardarTablaRegiones(const RegionesImagen& regiones, const std::wstring& ruta);

}  // namespace tesel
