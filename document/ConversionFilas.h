// The two colour conversions straight between the record's pixel rows and the engine's Y, Cb, Cr
// planes, where the device's memory is this process's: one pass each way, instead of the split,
// the upload and a conversion kernel (and a kernel, the download and the merge on the way back).
// Each pixel goes through the conversion kernels' own per-pixel functions, so the samples are
// theirs to the bit.
#pragma once

#include <cstddef>

#include "document/PixelesRGB.h"
#include "engine/Comunes.h"
#include "engine/PlanosImagen.h"

class ImagenBMP;

// Fills the planes (the record's width and height, rows `pitch` bytes apart, top row first) from
// the pixel rows: the conversion grid, the first 20 × ⌊W / 20⌋ columns of the first 20 × ⌊H / 20⌋
// rows, converted; every other pixel Y = Cb = Cr = 0, as the cleared planes of an upload hold
// them (the tiles reach one column and one row past the grid where a side is not a multiple of
// 20). The record must hold an image.
void filasAPlanosYCbCr(const ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch);

// Writes the conversion grid of the planes back into the pixel rows as RGB; every other pixel
// keeps its colour, every row's padding and whatever follows the last row become 0, as
// mergeChannels leaves them. The record must hold the image the planes were filled from. With
// `destino` (biSizeImage bytes) the rows are written there instead, the pixels outside the grid
// copied from the record's, whose rows stay as they are.
void planosYCbCrAFilas(ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch,
                       unsigned char* destino = nullptr);

// The same into an alto × ancho × 3 block of red, green, blue, rows top down and unpadded: the
// grid converted, every other pixel the record's own. The record's rows stay as they are.
void planosYCbCrAArregloRGB(const ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch,
                            unsigned char* destino);

// The pixels outside the grid from `entrada` (the picture the planes were filled from) instead of
// the record's rows, which are not read: only the record's width and height count.
void planosYCbCrAArregloRGB(const ImagenBMP& imagen, const tagYCbCrTriplet& planos, size_t pitch,
                            unsigned char* destino, const PixelesRGB& entrada);

// filasAPlanosYCbCr from pixels held elsewhere, a picture of the record's width and height; the
// record's rows are not read.
void pixelesAPlanosYCbCr(const PixelesRGB& entrada, const ImagenBMP& imagen,
                         const tagYCbCrTriplet& planos, size_t pitch);

// Such pixels into the three channel planes.
void pixelesAPlanos(const PixelesRGB& entrada, const PlanosImagen& planos);

// The three channel planes into such a block.
void planosRGBAArreglo(const PlanosImagen& planos, unsigned char* destino);
