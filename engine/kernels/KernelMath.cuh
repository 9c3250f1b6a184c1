// Small pieces of arithmetic the kernels share.
#pragma once

#include "platform/gpu/BlockApi.h"

namespace kernels {

inline constexpr int kLadoBloque = 20;                // tile side, and block side in threads
inline constexpr int kLadoVentana = kLadoBloque + 2;  // a tile with its one-pixel ring
inline constexpr unsigned kHilosBloque = kLadoBloque * kLadoBloque;

// A colour result becomes a sample: truncated toward zero, then saturated to 0..255. The results
// of these kernels lie between about -300 and 300, so the conversion to int is always defined.
TESEL_HOST_DEVICE unsigned char toSample(float v) {
    const int i = static_cast<int>(v);
    return static_cast<unsigned char>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// Byte offset of pixel (x, y) in a plane of the given pitch. The planes are below 2^31 bytes
// (the engine refuses larger ones), so this equals the 32-bit offset the original device code
// formed.
TESEL_DEVICE size_t pixelOffset(size_t x, size_t y, unsigned long long pitch) {
    return y * static_cast<size_t>(pitch) + x;
}

}  // namespace kernels
