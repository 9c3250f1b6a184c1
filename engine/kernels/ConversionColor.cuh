// The colour conversions of one pixel, as the two conversion kernels make them: full-range 8-bit
// RGB to studio-range YCbCr (BT.601, coefficients rounded to three decimals) and back, in single
// precision, each step rounded on its own in the order given, results truncated then saturated.
// Whatever converts pixels outside the kernels calls these, so every path gives the same samples.
#pragma once

#include "engine/kernels/KernelMath.cuh"

namespace kernels {

TESEL_HOST_DEVICE void convertirAYCbCr(unsigned char r, unsigned char g, unsigned char b,
                                       unsigned char& y, unsigned char& cb, unsigned char& cr) {
    const float R = r, G = g, B = b;
    float ty = 0.504f * G;
    ty = 0.257f * R + ty;
    ty = 0.098f * B + ty;
    float tcb = (-0.148f * R) - (0.291f * G);
    tcb = 0.439f * B + tcb;
    float tcr = (0.439f * R) - (0.368f * G);
    tcr = tcr - (0.071f * B);
    y = toSample(ty + 16.0f);
    cb = toSample(tcb + 128.0f);
    cr = toSample(tcr + 128.0f);
}

TESEL_HOST_DEVICE void convertirARGB(unsigned char y, unsigned char cb, unsigned char cr,
                                     unsigned char& r, unsigned char& g, unsigned char& b) {
    const float Y = static_cast<float>(static_cast<int>(y) - 16);
    const float Cb = static_cast<float>(static_cast<int>(cb) - 128);
    const float Cr = static_cast<float>(static_cast<int>(cr) - 128);
    float tr = 1.596f * Cr;
    tr = 1.164f * Y + tr;
    float tg = (1.164f * Y) - (0.813f * Cr);
    tg = tg - (0.391f * Cb);
    float tb = 2.018f * Cb;
    tb = 1.164f * Y + tb;
    r = toSample(tr);
    g = toSample(tg);
    b = toSample(tb);
}

}  // namespace kernels
