// Writing a whole file so that whoever reads it finds either the old file or the whole new one.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace tesel {

// A piece of the file, in order.
struct Trozo {
    const unsigned char* datos;
    size_t n;
};

// Writes the pieces as the file `ruta` (UTF-8 or the bytes of a file name), replacing the file
// there. 0 when the file was written; otherwise the system's error number (errno) of the step
// that failed, and the file that was there is left as it was.
int escribirArchivo(const std::string& ruta, std::initializer_list<Trozo> trozos);

}  // namespace tesel
