// Hostile photograph files, made by hand so that every byte is known: pictures of every kind
// whose headers claim a size their few bytes cannot hold (header bombs), a GIF and a TIFF (also
// as BigTIFF) written here, and the cuts of a file that leave it short.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tesel::test {

using Bytes = std::vector<unsigned char>;

inline uint32_t crc32De(const unsigned char* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void ponerBE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline void ponerLE(Bytes& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void anadirLE(Bytes& b, uint64_t v, int bytes) {
    b.resize(b.size() + bytes);
    ponerLE(b, b.size() - bytes, v, bytes);
}

// A PNG (as its writer made it, IHDR first) whose IHDR now claims w × h.
inline Bytes pngQueDice(Bytes png, uint32_t w, uint32_t h) {
    ponerBE32(png, 16, w);
    ponerBE32(png, 20, h);
    ponerBE32(png, 29, crc32De(png.data() + 12, 4 + 13));
    return png;
}

// A JPEG (baseline or progressive) whose frame header now claims w × h.
inline Bytes jpegQueDice(Bytes jpeg, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<unsigned char>(h >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(h);
            jpeg[i + 7] = static_cast<unsigned char>(w >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(w);
            break;
        }
    return jpeg;
}

// A little-endian TIFF (BigTIFF with `grande`) of one grey strip: `w` × `h` 8-bit samples
// claimed, `muestras` given after the directory (all of them when they are w × h).
inline Bytes tiffGris(uint32_t w, uint32_t h, const Bytes& muestras, bool grande = false) {
    struct Entrada {
        uint16_t tag, tipo;
        uint64_t valor;
    };
    const uint64_t cabecera = grande ? 16 : 8, entrada = grande ? 20 : 12;
    const uint16_t largo = grande ? 16 : 4;  // LONG8 or LONG
    const uint64_t n = 9;
    const uint64_t datos = cabecera + (grande ? 8 : 2) + n * entrada + (grande ? 8 : 4);
    const Entrada entradas[] = {{256, largo, w}, {257, largo, h}, {258, 3, 8},
                                {259, 3, 1},     {262, 3, 1},     {273, largo, datos},
                                {277, 3, 1},     {278, largo, h}, {279, largo, uint64_t{w} * h}};
    Bytes t = {'I', 'I', static_cast<unsigned char>(grande ? 43 : 42), 0};
    if (grande) {
        anadirLE(t, 8, 2);
        anadirLE(t, 0, 2);
        anadirLE(t, cabecera, 8);
        anadirLE(t, n, 8);
    } else {
        anadirLE(t, cabecera, 4);
        anadirLE(t, n, 2);
    }
    for (const Entrada& e : entradas) {
        anadirLE(t, e.tag, 2);
        anadirLE(t, e.tipo, 2);
        anadirLE(t, 1, grande ? 8 : 4);
        anadirLE(t, e.valor, grande ? 8 : 4);
    }
    anadirLE(t, 0, grande ? 8 : 4);  // no next directory
    t.insert(t.end(), muestras.begin(), muestras.end());
    return t;
}

// A GIF of `w` × `h` pixels in the colours of `paleta` (64 RGB triples), each pixel's index
// from `indice`; its screen and picture claim `dichoW` × `dichoH` (0: the true size). The
// data is coded with a clear code every 250 pixels, so every code is a pixel's own 9 bits.
template <class Indice>
Bytes gif(int w, int h, const Bytes& paleta, Indice indice, uint16_t dichoW = 0,
          uint16_t dichoH = 0) {
    const uint16_t sw = dichoW ? dichoW : static_cast<uint16_t>(w);
    const uint16_t sh = dichoH ? dichoH : static_cast<uint16_t>(h);
    Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
    anadirLE(g, sw, 2);
    anadirLE(g, sh, 2);
    g.push_back(0x80 | 0x70 | 5);  // a global table of 64 colours
    g.push_back(0);
    g.push_back(0);
    g.insert(g.end(), paleta.begin(), paleta.end());
    g.push_back(0x2C);
    anadirLE(g, 0, 2);
    anadirLE(g, 0, 2);
    anadirLE(g, sw, 2);
    anadirLE(g, sh, 2);
    g.push_back(0);
    g.push_back(8);  // the code size
    Bytes codigo;
    uint32_t acumulado = 0;
    int bits = 0;
    const auto emitir = [&](uint32_t c) {
        acumulado |= c << bits;
        bits += 9;
        while (bits >= 8) {
            codigo.push_back(static_cast<unsigned char>(acumulado));
            acumulado >>= 8;
            bits -= 8;
        }
    };
    int desdeLimpiar = 250;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (desdeLimpiar == 250) {
                emitir(256);
                desdeLimpiar = 0;
            }
            emitir(static_cast<uint32_t>(indice(x, y)));
            ++desdeLimpiar;
        }
    emitir(257);
    if (bits > 0) codigo.push_back(static_cast<unsigned char>(acumulado));
    for (size_t i = 0; i < codigo.size(); i += 255) {
        const size_t k = std::min<size_t>(255, codigo.size() - i);
        g.push_back(static_cast<unsigned char>(k));
        g.insert(g.end(), codigo.begin() + static_cast<long>(i),
                 codigo.begin() + static_cast<long>(i + k));
    }
    g.push_back(0);
    g.push_back(0x3B);
    return g;
}

// A binary PPM whose header claims w × h, with `muestras` after it.
inline Bytes ppmQueDice(uint32_t w, uint32_t h, const Bytes& muestras = {}) {
    const std::string cabecera = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes p(cabecera.begin(), cabecera.end());
    p.insert(p.end(), muestras.begin(), muestras.end());
    return p;
}

// A BMP of `bits` per pixel (1 to 8: a grey table of 2^bits colours) whose header claims
// w × h, in a file of `longitud` bytes, the rest zeros.
inline Bytes bmpQueDice(int bits, int32_t w, int32_t h, size_t longitud) {
    const uint32_t tabla = 4u << bits;
    Bytes f(std::max<size_t>(longitud, 54 + tabla), 0);
    f[0] = 'B';
    f[1] = 'M';
    ponerLE(f, 2, f.size(), 4);
    ponerLE(f, 10, 54 + tabla, 4);
    ponerLE(f, 14, 40, 4);
    ponerLE(f, 18, static_cast<uint32_t>(w), 4);
    ponerLE(f, 22, static_cast<uint32_t>(h), 4);
    ponerLE(f, 26, 1, 2);
    ponerLE(f, 28, static_cast<uint64_t>(bits), 2);
    for (uint32_t i = 0; i < (1u << bits); ++i) {
        const auto v = static_cast<unsigned char>(i * 255 / ((1u << bits) - 1));
        f[54 + 4 * i] = f[55 + 4 * i] = f[56 + 4 * i] = v;
    }
    f.resize(longitud);
    return f;
}

// The lengths a file is cut to in the tests of files cut short: a quarter, a half, three
// quarters, and all but its last 16 bytes.
inline std::vector<size_t> cortes(size_t n) {
    return {n / 4, n / 2, 3 * n / 4, n > 16 ? n - 16 : n / 2};
}

}  // namespace tesel::test
