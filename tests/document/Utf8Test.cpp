// Wide text to and from UTF-8: every range of code points, line ends kept, invalid values
// replaced or refused.
#include <gtest/gtest.h>

#include <string>

#include "document/Utf8.h"

using tesel::aUtf8;
using tesel::aUtf8Estricto;
using tesel::desdeUtf8;

namespace {

TEST(Utf8, EveryLengthOfSequence) {
    struct Caso {
        std::wstring texto;
        std::string bytes;
    };
    const Caso casos[] = {
        {L"", ""},
        {L"PASS\r\n\t\n", "PASS\r\n\t\n"},
        {std::wstring(1, L'\0') + L"a", std::string("\0a", 2)},
        {L"\u007F\u0080", "\x7F\xC2\x80"},
        {L"Diagnóstico ¡", "Diagn\xC3\xB3stico \xC2\xA1"},
        {L"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {L"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF"},
        {L"\U00010000\U0010FFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // No scalar values: lone surrogates (a low one before a high one is no pair in UTF-16
        // either), and past the last code point where wide text can hold it.
        {std::wstring{L'x', static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0xD800)},
         "x\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(aUtf8(std::wstring{static_cast<wchar_t>(0x110000)}), "\xEF\xBF\xBD");
    }
    for (const Caso& c : casos) {
        EXPECT_EQ(aUtf8(c.texto), c.bytes);
        std::wstring back;
        const bool valid = c.bytes.find("\xEF\xBF\xBD") == std::string::npos;
        EXPECT_EQ(desdeUtf8(c.bytes, back), true);
        if (valid) {
            EXPECT_EQ(back, c.texto);
        }
    }
}

TEST(Utf8, FileNamesRefuseWhatCouldReachAnotherFile) {
    std::string out;
    EXPECT_TRUE(aUtf8Estricto(L"fotografía ñandú 日本語 🎨.bmp", out));
    // The literal is cut after \xAD because a hex escape takes in every hex digit that follows:
    // \xADa would be one value.
    EXPECT_EQ(out,
              "fotograf\xC3\xAD"
              "a \xC3\xB1"
              "and\xC3\xBA \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
              "\xF0\x9F\x8E\xA8.bmp");
    // The explicit length 7 keeps the embedded zero; built from the pointer alone, the string
    // would end after its first letter.
    EXPECT_FALSE(aUtf8Estricto(std::wstring(L"a\0b.bmp", 7), out));
    EXPECT_FALSE(aUtf8Estricto(std::wstring{L'a', static_cast<wchar_t>(0xD801)}, out));
    EXPECT_FALSE(aUtf8Estricto(std::wstring{static_cast<wchar_t>(0x110000)}, out));
}

TEST(Utf8, MalformedBytesAreRefused) {
    std::wstring out;
    // The rows cover stray and missing continuation bytes, overlong forms, a surrogate, a value
    // past U+10FFFF and bytes that UTF-8 does not use.
    for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "ok\xC3(", "\xFF"})
        EXPECT_FALSE(desdeUtf8(bad, out)) << bad;
}

}  // namespace
