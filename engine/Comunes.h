// Definitions the engine and the kernels share: the plane triplets and the point type.
#pragma once

#include "platform/gpu/VectorTypes.h"

// Device pointers to the R, G, B planes (8-bit, one common row pitch), passed to kernels by value.
struct tagRGBTriplet {
    unsigned char* R;
    unsigned char* G;
    unsigned char* B;
};

// Device pointers to the Y, Cb, Cr planes.
struct tagYCbCrTriplet {
    unsigned char* Y;
    unsigned char* Cb;
    unsigned char* Cr;
};

// A point: x, then y. It occupies 16 bytes with 8-byte alignment; the last 8 are never read.
struct alignas(8) punto {
    int x;
    int y;
    unsigned char relleno[8];
};

static_assert(sizeof(tagRGBTriplet) == 24 && sizeof(tagYCbCrTriplet) == 24);
static_assert(sizeof(punto) == 16 && alignof(punto) == 8);
