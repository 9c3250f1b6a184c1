// Wide text (UTF-32 on Linux, UTF-16 on Windows) to and from UTF-8, done by hand so that file
// names and the bytes the programs write do not depend on the locale.
#pragma once

#include <string>
#include <string_view>

namespace tesel {

// Every character as its UTF-8 bytes, nothing added or changed (line ends included). A value
// that is no Unicode scalar value (a surrogate, beyond U+10FFFF) becomes U+FFFD.
std::string aUtf8(std::wstring_view texto);

// The same for a file name: false, and nothing usable, when the text holds a NUL or a value that
// is no scalar value, since such a name could only reach another file.
bool aUtf8Estricto(std::wstring_view texto, std::string& utf8);

// UTF-8 bytes to wide text; false on a malformed sequence (overlong forms, surrogates and values
// beyond U+10FFFF included).
bool desdeUtf8(std::string_view bytes, std::wstring& texto);

}  // namespace tesel
