// Bytes from outside the program (a file's content, a path, the dynamic linker's words) as they
// may stand in a message: every message the programs write is UTF-8 and one line.
#pragma once

#include <string>
#include <string_view>

namespace tesel::gpu {

// `bytes` with each valid UTF-8 character kept, and each control character and each byte that
// is no part of a valid UTF-8 character written as \xNN (two capital hex digits).
std::string safeText(std::string_view bytes);

// UTF-8 as wide text (UTF-32 on this platform); each byte of a malformed sequence becomes
// U+FFFD. For text that safeText made, nothing is lost.
std::wstring wideText(std::string_view utf8);

}  // namespace tesel::gpu
