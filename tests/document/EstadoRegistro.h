// A snapshot of everything an image record holds, for the checks that a refused load or merge
// leaves it as it was (the record's tests and the fuzz target both make them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/ImagenBMP.h"

struct Estado {
    bool tieneImagen = false;
    std::vector<uint8_t> header, data, r, g, b;
    uint32_t bmpDataSize = 0;
    ptrdiff_t pixelOffset = -1;
    int32_t rowPadding = 0, planesAncho = 0, planesAlto = 0;
    bool operator==(const Estado&) const = default;
};

inline Estado estadoDe(const ImagenBMP& img) {
    Estado e;
    e.tieneImagen = img.tieneImagen();
    if (img.infoHeader) {
        const auto* h = reinterpret_cast<const uint8_t*>(img.infoHeader.get());
        e.header.assign(h, h + sizeof(BitmapInfoHeader));
    }
    if (img.bmpData) {
        e.data.assign(img.bmpData.get(), img.bmpData.get() + img.bmpDataSize);
        e.pixelOffset = img.pixelRows - img.bmpData.get();
    }
    e.bmpDataSize = img.bmpDataSize;
    e.rowPadding = img.rowPadding;
    e.planesAncho = img.planesAncho;
    e.planesAlto = img.planesAlto;
    const size_t n = size_t(img.planesAncho) * size_t(img.planesAlto);
    if (img.planeR) e.r.assign(img.planeR.get(), img.planeR.get() + n);
    if (img.planeG) e.g.assign(img.planeG.get(), img.planeG.get() + n);
    if (img.planeB) e.b.assign(img.planeB.get(), img.planeB.get() + n);
    return e;
}
