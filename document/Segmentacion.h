// One segmentation run of an image record, as the options dialog's OK and the console program
// both run it: planes from the pixel rows, upload, the pipeline, download, pixel rows from the
// planes.
#pragma once

#include "engine/ImagenCUDA.h"

class ImagenBMP;

// A run that is refused or fails leaves the record's pixel rows as they were (its planes may have
// changed); the result says why.
ResultadoSegmentacion segmentarImagen(ImagenBMP& imagen, int iteracionesCrecReg,
                                      int iteracionesJuntarReg, float umbralCrecReg,
                                      float umbralJuntarReg);
