// Pixels held elsewhere than an image record's rows, as NumPy lays out an alto × ancho × 3 array
// of bytes: red, green and blue of row y (top row first), column x at datos + y·paso[0] +
// x·paso[1] + c·paso[2], strides in bytes and maybe negative.
#pragma once

#include <cstddef>
#include <cstdint>

struct PixelesRGB {
    const unsigned char* datos = nullptr;
    int64_t paso[3] = {0, 0, 0};

    explicit operator bool() const { return datos != nullptr; }
    const unsigned char* fila(size_t y) const { return datos + static_cast<int64_t>(y) * paso[0]; }
    // Each row's pixels packed, red first, as an array of C order has them.
    bool seguidos() const { return paso[1] == 3 && paso[2] == 1; }
};
