// One segmentation run of an image record, as the window program and the console program both
// run it: split, upload, segment, download, merge.
#pragma once

#include <atomic>

#include "document/PixelesRGB.h"

#include "engine/ImagenCUDA.h"

class ImagenBMP;

#include "document/Regiones.h"

// The values of one run, with the defaults every program offers for the tiles method. The
// regions method joins to the end: the join iterations play no part in it.
struct ParametrosSegmentacion {
    int iteracionesCrecReg = 50;
    int iteracionesJuntarReg = 50;
    float umbralCrecReg = 0.2f;
    float umbralJuntarReg = 0.2f;
    SegmentationMethod metodo = SegmentationMethod::Tiles;

    bool operator==(const ParametrosSegmentacion&) const = default;

    // The defaults of each method: the tiles method's are the options dialog's 50, 50, 0.2, 0.2.
    static ParametrosSegmentacion defaultsFor(SegmentationMethod method);
};

// The regions method's default thresholds (growth 50 iterations, as the tiles method's), chosen
// with the quality benchmark (bench/quality.py --tune) on its synthetic pictures, plain and
// textured, and looked at on the repository's photographs.
inline constexpr float kRegionsGrowThreshold = 0.08f;
inline constexpr float kRegionsJoinThreshold = 0.1f;

// What a caller wants of a run beyond its result.
struct OpcionesSegmentacion {
    // Filled with the run's regions when the run succeeds. Regions kept from an earlier run may
    // be passed again: their blocks are reused.
    RegionesImagen* regiones = nullptr;
    // Checked before every kernel launch: once it reads true the run stops (Cancelada) and the
    // pixel rows stay as they were.
    const std::atomic<bool>* parar = nullptr;
    // Where the segmented rows go when not into the record's own (biSizeImage bytes): the
    // record's rows then keep the input, and a caller that segments one picture again and again
    // need not restore them before each run nor copy the result out after it.
    unsigned char* salida = nullptr;
    // Or an alto × ancho × 3 block of red, green, blue, rows top down and unpadded (an array of
    // the Python module's), which the segmented picture is written into as it is made, with no
    // copy of the rows after it; the record's rows keep the input then too.
    unsigned char* salidaRGB = nullptr;
    // With salidaRGB, the input may be held elsewhere too, a picture of the record's width and
    // height: the run then reads it in place, and never the record's rows (only its header
    // counts), so the pixels need not be copied into the record first.
    PixelesRGB entradaRGB;
};

// Segments `imagen` with its own engine. On success the pixel rows hold the segmented picture. A
// run that is refused, fails or is stopped ends at that step and leaves the pixel rows as they
// were (the channel planes may have changed); `motivo` then says why, in Spanish. What the run
// needs (the engine's limits, the device's memory, this process's memory) is checked before
// anything is allocated, and memory that cannot be had, then or later, is a refusal
// (Rechazada) that says how much was needed: no allocation failure escapes.
ResultadoSegmentacion segmentarImagen(ImagenBMP& imagen, const ParametrosSegmentacion& p = {},
                                      const OpcionesSegmentacion& opciones = {});
