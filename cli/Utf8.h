// Wide text to UTF-8, done here so that the bytes written do not depend on the locale.
#pragma once

#include <string>
#include <string_view>

namespace tesel::cli {

// Every character as its UTF-8 bytes, nothing added or changed (line ends included). A value
// that is no Unicode scalar value (a surrogate, beyond U+10FFFF) becomes U+FFFD.
std::string aUtf8(std::wstring_view texto);

}  // namespace tesel::cli
