/*
 * Because _exit skips stdio's own flushing, every open output stream is flushed by hand first;
 * AddressSanitizer builds just return the status.
 */
#include "document/Salida.h"

#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define TESEL_LIBERAR_AL_SALIR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESEL_LIBERAR_AL_SALIR 1
#endif
#endif

namespace tesel {

int terminarSinLiberar(int estado) {
#if defined(TESEL_LIBERAR_AL_SALIR)
    return estado;
#else
    std::fflush(nullptr);
    ::_exit(estado);
#endif
}

}  // namespace tesel
