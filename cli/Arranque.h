// How the console program starts on each system (ArranquePosix.cpp, ArranqueWindows.cpp).
#pragma once

#include <string>
#include <vector>

namespace tesel::cli {

// Sets the process up as the console program needs it (the system's reasons in the user's
// language, failed writes told rather than fatal, the standard streams binary) and returns its
// arguments after the program's name, as UTF-8.
std::vector<std::string> prepararProceso(int argc, char** argv);

}  // namespace tesel::cli
