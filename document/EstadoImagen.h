// One state of the document's image as the history and the previews keep it: the pixel rows and,
// for the result of a segmentation, the regions they were painted from. A state never changes
// once made, so the document, the history and the view share it without copies.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "document/ImagenBMP.h"
#include "document/Regiones.h"

struct EstadoImagen {
    // The image record's pixel rows as stored (bottom row first, rows padded), biSizeImage bytes.
    std::shared_ptr<const std::vector<unsigned char>> filas;
    // Null for a picture that is not a segmentation's result.
    std::shared_ptr<const RegionesImagen> regiones;
    // How long the segmentation that made it took, in milliseconds.
    double milisegundos = 0;

    explicit operator bool() const { return filas != nullptr; }
    bool esResultado() const { return regiones != nullptr; }
};

// The memory a state's own blocks take (rows, label map, tile labels, table).
size_t bytesDe(const std::vector<unsigned char>& filas);
size_t bytesDe(const RegionesImagen& regiones);

// Loads `filas`, rows of a picture whose header `info` described, into `imagen` as from a file
// that Save As wrote. Memory that cannot be had is a refusal (Rechazo::Memoria) that says how
// much `para` needs, and leaves the record as it was.
CargaBMP cargarEstado(ImagenBMP& imagen, const BitmapInfoHeader& info,
                      const std::vector<unsigned char>& filas, const wchar_t* para);
