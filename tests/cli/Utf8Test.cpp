// Wide text to UTF-8: every range of code points, line ends kept, invalid values replaced.
#include <gtest/gtest.h>

#include <string>

#include "cli/Utf8.h"

using tesel::cli::aUtf8;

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
        // No scalar values: a lone surrogate, and past the last code point.
        {std::wstring{L'x', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF)},
         "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::wstring{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
    };
    for (const Caso& c : casos) EXPECT_EQ(aUtf8(c.texto), c.bytes);
}

}  // namespace
