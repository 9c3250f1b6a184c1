// Reading and writing image files for the module, through the programs' own entry points: BMP
// files the record reads go through the record, other photographs through the image module the
// programs open on first use, and every write by the name's suffix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/ImagenBMP.h"

// What became of a read or a write.
struct ResultadoArchivo {
    enum class Tipo {
        Hecho,
        Rechazado,  // the file, its name or the picture is not one the programs take
        Sistema,    // the system refused (`error`, the error number, says why)
        SinModulo,  // the image module the file needs cannot be had here
    };
    Tipo tipo = Tipo::Hecho;
    std::wstring motivo;
    int error = 0;
    bool ok() const { return tipo == Tipo::Hecho; }
};

// Loads the file `ruta` (UTF-8, or the bytes of a file name) into `imagen`, once its header has
// passed every limit the programs check before a pixel is decoded: those of the load, and with
// `paraSegmentar` those of a run on the calling thread's device (the engine's, the run's
// memory), with the console program's reasons. A refused file leaves the record as it was.
ResultadoArchivo leerArchivo(ImagenBMP& imagen, const std::string& ruta,
                             bool paraSegmentar = false);

// Loads the file `ruta` for a run of `parametros` as tesel-batch does: the file is examined first
// and refused from its header alone, before a pixel is decoded, when the run could not take it
// (the engine's limits, or the memory the run needs beside what this process may still have).
// `limiteResidente`, when not 0, bounds this process's resident memory as well (a Dask worker's
// nanny restarts a worker past its own bound): the run must fit below it too.
ResultadoArchivo leerParaSegmentar(ImagenBMP& imagen, const std::string& ruta, bool conRegiones,
                                   uint64_t limiteResidente);

// Writes the record's image as the file `ruta`, in the format its suffix names (BMP when it names
// none), replacing whatever file was there only once the whole new one is written. A character
// device or a pipe that is there already is written as a stream, with the system's reason when
// it fails (/dev/full: no space left).
ResultadoArchivo escribirArchivo(ImagenBMP& imagen, const std::string& ruta);

// The suffixes (lower case, without the dot) of the files the programs read and write.
std::vector<std::string> sufijosDeImagen();

// The suffix, with its dot, of the format a short name ("png", "JPEG", "tif") stands for.
std::optional<std::string> sufijoDelFormato(const std::string& nombre);
