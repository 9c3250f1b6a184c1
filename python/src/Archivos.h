// Reading and writing image files for the module, by the programs' rules: what the record reads
// goes through the record, and so does every file written as BMP.
#pragma once

#include <string>
#include <vector>

#include "document/ImagenBMP.h"

// What became of a read or a write.
struct ResultadoArchivo {
    enum class Tipo {
        Hecho,
        Rechazado,  // the file or its name is not an image the programs take (`motivo` says why)
        Sistema,    // the system refused (`error`, the error number, says why)
    };
    Tipo tipo = Tipo::Hecho;
    std::wstring motivo;
    int error = 0;
    bool ok() const { return tipo == Tipo::Hecho; }
};

// Loads the file `ruta` (UTF-8) into `imagen`. On failure the record may have lost its image.
ResultadoArchivo leerArchivo(ImagenBMP& imagen, const std::string& ruta);

// Writes the record's image as the file `ruta` (UTF-8), in the format its suffix names (BMP when
// it names none), replacing whatever file was there only once the whole new one is written.
ResultadoArchivo escribirArchivo(ImagenBMP& imagen, const std::string& ruta);

// The suffixes (lower case, without the dot) of the files the programs read and of the formats
// they write.
std::vector<std::string> sufijosLegibles();
std::vector<std::string> sufijosEscribibles();
