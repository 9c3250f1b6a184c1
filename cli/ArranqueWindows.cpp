// The console program on Windows: its arguments are read as the system keeps them, UTF-16
// (argv holds them in the console's code page, which cannot hold every name), and what it
// writes to the console is UTF-8, as on Linux. The standard streams are binary: a picture
// written to the standard output stays byte for byte the picture, and the report's line ends
// are its own.
// windows.h before the headers that build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <clocale>
#include <cstdio>

#include "cli/Arranque.h"

namespace tesel::cli {
namespace {

std::string utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

std::vector<std::string> prepararProceso(int argc, char** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::setlocale(LC_CTYPE, "");
    for (FILE* f : {stdin, stdout, stderr}) (void)_setmode(_fileno(f), _O_BINARY);
    std::vector<std::string> argumentos;
    int n = 0;
    if (wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i) argumentos.push_back(utf8(w[i]));
        LocalFree(w);
        return argumentos;
    }
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace tesel::cli
