/*
 * Converts between wide text and UTF-8 one code point at a time, with no state kept between calls.
 * Going out, caracterEn reads a code point, escalar judges it and codificar appends its bytes;
 * coming in, desdeUtf8 assembles and checks a code point before anadir appends it. The two outward
 * functions differ in how they meet a bad value: one substitutes a character and goes on, the
 * other stops.
 */
#include "document/Utf8.h"

#include <cstdint>
#include <type_traits>

namespace tesel {
namespace {

// Wide text is UTF-32 where wchar_t has 32 bits (Linux) and UTF-16 where it has 16 (Windows).
constexpr bool kUtf16 = sizeof(wchar_t) == 2;
static_assert(sizeof(wchar_t) == 2 || sizeof(wchar_t) == 4);

bool escalar(uint32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Does not check its argument: callers pass only values that escalar accepts, or the substitute.
// U+20AC, for instance, takes the three-byte branch and gives E2 82 AC.
void codificar(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character that starts at texto[i], and how many wide characters it takes: in UTF-16 a
// high surrogate and the low one after it are one character; a surrogate alone stays a
// surrogate, which is no scalar value.
uint32_t caracterEn(std::wstring_view texto, size_t i, size_t& largo) {
    // The unsigned type of the same width keeps a 16-bit unit from being sign-extended where
    // wchar_t is signed.
    const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(texto[i]));
    largo = 1;
    if (kUtf16 && c >= 0xD800 && c <= 0xDBFF && i + 1 < texto.size()) {
        const auto d =
            static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(texto[i + 1]));
        if (d >= 0xDC00 && d <= 0xDFFF) {
            largo = 2;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        }
    }
    return c;
}

void anadir(uint32_t c, std::wstring& texto) {
    if (kUtf16 && c >= 0x10000) {
        texto += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        texto += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        texto += static_cast<wchar_t>(c);
    }
}

}  // namespace

std::string aUtf8(std::wstring_view texto) {
    std::string out;
    out.reserve(texto.size());
    for (size_t i = 0, largo = 0; i < texto.size(); i += largo) {
        const uint32_t c = caracterEn(texto, i, largo);
        codificar(escalar(c) ? c : 0xFFFD, out);
    }
    return out;
}

bool aUtf8Estricto(std::wstring_view texto, std::string& utf8) {
    utf8.clear();
    utf8.reserve(texto.size());
    for (size_t i = 0, largo = 0; i < texto.size(); i += largo) {
        const uint32_t c = caracterEn(texto, i, largo);
        // On this return utf8 still holds the characters encoded so far, so callers must look at
        // the result first.
        if (c == 0 || !escalar(c)) return false;
        codificar(c, utf8);
    }
    return true;
}

bool desdeUtf8(std::string_view bytes, std::wstring& texto) {
    texto.clear();
    // Enough for the whole text: no sequence yields more wide characters than it has bytes.
    texto.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        int extra;
        uint32_t c, minimo;
        if (b0 < 0x80) {
            extra = 0, c = b0, minimo = 0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1, c = b0 & 0x1F, minimo = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2, c = b0 & 0x0F, minimo = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3, c = b0 & 0x07, minimo = 0x10000;
        } else {
            return false;
        }
        // The difference counts the lead byte too, so a three-byte sequence with two bytes left is
        // refused before the loop reads past the end.
        if (bytes.size() - i <= static_cast<size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        // minimo catches overlong forms: C0 80 decodes to 0, below 0x80.
        if (c < minimo || !escalar(c)) return false;
        anadir(c, texto);
        i += 1 + extra;
    }
    return true;
}

}  // namespace tesel
