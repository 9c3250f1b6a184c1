// Setting and removing the test process's environment variables on every system the tests run
// on. Windows has no setenv; its wide variables are the ones the programs read, so values go
// in as UTF-16 there.
#pragma once

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tesel::test {

#ifdef _WIN32
inline std::wstring anchoDesdeUtf8(const std::string& s) {
    std::wstring w(s.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                      static_cast<int>(w.size()));
    w.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return w;
}
#endif

inline void ponerVariable(const char* nombre, const std::string& valor) {
#ifdef _WIN32
    _wputenv_s(anchoDesdeUtf8(nombre).c_str(), anchoDesdeUtf8(valor).c_str());
#else
    setenv(nombre, valor.c_str(), 1);
#endif
}

inline void quitarVariable(const char* nombre) {
#ifdef _WIN32
    _wputenv_s(anchoDesdeUtf8(nombre).c_str(), L"");
#else
    unsetenv(nombre);
#endif
}

}  // namespace tesel::test
