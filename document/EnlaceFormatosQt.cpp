// Linked into a program that carries the image module itself (the window program, which loads
// QtGui anyway): the module is handed over before main, so nothing is searched or opened.
#include "document/ModuloFormatos.h"

namespace {
[[maybe_unused]] const bool kEnlazado = (tesel::usarModuloFormatos(tesel_modulo_formatos()), true);
}  // namespace
