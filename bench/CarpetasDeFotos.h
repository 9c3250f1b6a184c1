// Where the benchmarks find their photographs: a list of folders separated by ':', searched in
// order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

// The path of the first `nombre` in `carpetas`, or empty when none holds it.
inline std::string buscarFoto(const std::string& carpetas, const std::string& nombre) {
    size_t desde = 0;
    while (desde <= carpetas.size()) {
        const size_t hasta = std::min(carpetas.find(':', desde), carpetas.size());
        const std::string ruta = carpetas.substr(desde, hasta - desde) + "/" + nombre;
        if (std::filesystem::exists(ruta)) return ruta;
        desde = hasta + 1;
    }
    return {};
}
