// The copies between a Python array of pixels (rows top down, red-green-blue, any strides) and the
// image record (bottom-up blue-green-red rows, padded, and the three channel planes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ImagenBMP;

// An alto × ancho × 3 array of bytes as NumPy lays it out: the byte of row y, column x, channel c
// is at datos + y * paso[0] + x * paso[1] + c * paso[2] (strides in bytes, maybe negative).
struct VistaRGB {
    const uint8_t* datos = nullptr;
    int64_t alto = 0;
    int64_t ancho = 0;
    int64_t paso[3] = {0, 0, 0};
};

// Why an image of this size cannot become a record (the record's own reasons); empty when it can.
std::wstring motivoTamanoNoAdmitido(int64_t alto, int64_t ancho);

// Makes the array the record's image: a canonical 40-byte header (96 dots per inch) and bottom-up
// rows with zero padding, as a 24-bit BMP file the record wrote. The size must be one
// motivoTamanoNoAdmitido accepts. A record that already holds an image of this size keeps its
// blocks and is written over. Without `conPixeles` only the header is written: for a run that
// reads the array in place, the rows are not read.
void llenarRegistro(ImagenBMP& imagen, const VistaRGB& vista, bool conPixeles = true);

// The record's pixel rows as a C-contiguous alto × ancho × 3 red-green-blue array at `destino`.
void copiarFilas(const ImagenBMP& imagen, uint8_t* destino);
