// The host side of an image as the engine copies it to and from the device: its size and its three
// 8-bit planes R, G, B of ancho × alto bytes each, top row first, rows packed. The image record
// hands the engine this view of its planes, so the engine needs nothing of the record itself.
#pragma once

struct PlanosImagen {
    int ancho = 0;
    int alto = 0;
    unsigned char* R = nullptr;
    unsigned char* G = nullptr;
    unsigned char* B = nullptr;

    bool completos() const { return ancho > 0 && alto > 0 && R && G && B; }
};
