/*
 * Turns bytes that may not be valid UTF-8 into text that can be shown, narrow or wide. Both
 * conversions walk the input with one strict decoder, which reports a character's length and
 * value, or 0 for a malformed start. They then step over the whole character, or over a single
 * byte after a failure, so decoding resumes at the next byte and the loops always end.
 */
#include "platform/gpu/SafeText.h"

namespace tesel::gpu {
namespace {

// The length of the valid UTF-8 character at the start of `s` and its value; 0 when the bytes
// there are no valid character (overlong forms, surrogates and values beyond U+10FFFF included).
size_t characterAt(std::string_view s, char32_t& value) {
    // Reads the first byte unchecked, so `s` must not be empty; both callers loop only while bytes
    // remain.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        value = b0;
        return 1;
    }
    size_t n = 0;
    char32_t v = 0, least = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, v = b0 & 0x1F, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, v = b0 & 0x0F, least = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, v = b0 & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    // `least` catches overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte form must
    // reach.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    value = v;
    return n;
}

}  // namespace

std::string safeText(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t c = 0;
        size_t n = characterAt(bytes, c);
        // Controls from 0x80 to 0x9F take two bytes, and both are escaped: C2 85 becomes \xC2\x85.
        if (n == 0 || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            n = n == 0 ? 1 : n;
            for (size_t i = 0; i < n; ++i) {
                const auto b = static_cast<unsigned char>(bytes[i]);
                shown += "\\x";
                shown += kHex[b >> 4];
                shown += kHex[b & 0xF];
            }
        } else {
            shown.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return shown;
}

std::wstring wideText(std::string_view utf8) {
    std::wstring wide;
    while (!utf8.empty()) {
        char32_t c = 0;
        const size_t n = characterAt(utf8, c);
        if (n == 0) {
            wide += L'\uFFFD';
        } else if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            // UTF-16 (Windows): a surrogate pair.
            wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            // For U+1F600 the offset is 0xF600, which gives the pair D83D DE00.
            wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c);
        }
        utf8.remove_prefix(n == 0 ? 1 : n);
    }
    return wide;
}

}  // namespace tesel::gpu
