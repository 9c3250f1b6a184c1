// Moving channel planes between the plain reference's form and an image record, for the tests and
// benchmarks that run the engine on pictures made in memory.
#pragma once

#include <cstring>
#include <memory>

#include "ReferenceSegmentation.h"
#include "document/ImagenBMP.h"

namespace referencia {

// Gives the record a header of W x H and these planes (the engine needs no pixel rows).
inline void ponerPlanos(ImagenBMP& img, const Planos& p) {
    img.infoHeader = std::make_unique<BitmapInfoHeader>();
    img.infoHeader->biSize = 40;
    img.infoHeader->biWidth = p.ancho;
    img.infoHeader->biHeight = p.alto;
    const size_t n = p.R.size();
    img.planeR = std::make_unique<unsigned char[]>(n);
    img.planeG = std::make_unique<unsigned char[]>(n);
    img.planeB = std::make_unique<unsigned char[]>(n);
    std::memcpy(img.planeR.get(), p.R.data(), n);
    std::memcpy(img.planeG.get(), p.G.data(), n);
    std::memcpy(img.planeB.get(), p.B.data(), n);
    img.planesAncho = p.ancho;
    img.planesAlto = p.alto;
}

inline Planos planosDe(const ImagenBMP& img) {
    Planos p;
    p.ancho = img.planesAncho;
    p.alto = img.planesAlto;
    const size_t n = static_cast<size_t>(p.ancho) * p.alto;
    p.R.assign(img.planeR.get(), img.planeR.get() + n);
    p.G.assign(img.planeG.get(), img.planeG.get() + n);
    p.B.assign(img.planeB.get(), img.planeB.get() + n);
    return p;
}

inline bool mismosPlanos(const Planos& a, const Planos& b) {
    return a.ancho == b.ancho && a.alto == b.alto && a.R == b.R && a.G == b.G && a.B == b.B;
}

}  // namespace referencia
