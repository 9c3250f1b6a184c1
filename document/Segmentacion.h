// One segmentation run of an image record, as the window program and the console program both
// run it: split, upload, segment, download, merge.
#pragma once

#include "engine/ImagenCUDA.h"

class ImagenBMP;

// Segments `imagen` with its own engine. On success the pixel rows hold the segmented picture. A
// run that is refused or fails stops at that step and leaves the pixel rows as they were (the
// channel planes may have changed); `motivo` then says why, in Spanish.
ResultadoSegmentacion segmentarImagen(ImagenBMP& imagen, int iteracionesCrecReg,
                                      int iteracionesJuntarReg, float umbralCrecReg,
                                      float umbralJuntarReg);
