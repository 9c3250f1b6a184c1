// A run's input colours, row by row, however they are held: the record's channel planes, a BMP's
// pixel rows (bottom-up, blue, green, red) or pixels held elsewhere (a NumPy array's strides).
// The region passes read them through one of these, so each pass is written once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "document/PixelesRGB.h"
#include "document/Regiones.h"
#include "engine/PlanosImagen.h"

namespace tesel::detail {

struct ColoursOfPlanes {
    const PlanosImagen& p;
    struct Row {
        const unsigned char *r, *g, *b;
        unsigned R(int x) const { return r[x]; }
        unsigned G(int x) const { return g[x]; }
        unsigned B(int x) const { return b[x]; }
    };
    Row row(int y) const {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(p.ancho);
        return {p.R + i, p.G + i, p.B + i};
    }
};

struct ColoursOfRows {
    const FilasBMP& f;
    struct Row {
        const unsigned char* d;
        unsigned R(int x) const { return d[3 * x + 2]; }
        unsigned G(int x) const { return d[3 * x + 1]; }
        unsigned B(int x) const { return d[3 * x]; }
    };
    Row row(int y) const { return {f.filas + static_cast<size_t>(f.alto - 1 - y) * f.paso}; }
};

struct ColoursOfView {
    const PixelesRGB& v;
    struct Row {
        const unsigned char* r;
        int64_t px, channel;
        unsigned R(int x) const { return r[x * px]; }
        unsigned G(int x) const { return r[x * px + channel]; }
        unsigned B(int x) const { return r[x * px + 2 * channel]; }
    };
    Row row(int y) const { return {v.fila(static_cast<size_t>(y)), v.paso[1], v.paso[2]}; }
};

}  // namespace tesel::detail
