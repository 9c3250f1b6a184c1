#include <malloc.h>
#include <signal.h>

#include <clocale>

#include "cli/Arranque.h"

namespace tesel::cli {

std::vector<std::string> prepararProceso(int argc, char** argv) {
    // Every thread that allocates would otherwise get a heap of its own, each reserving 64 MB of
    // address space: under an address-space limit the CPU device's workers took that way the
    // memory a photograph had been found to fit in. The workers allocate next to nothing.
    (void)::mallopt(M_ARENA_MAX, 1);
    // A file-size limit (a full disk's stand-in) is then a write that fails with its reason, not
    // a process killed halfway.
    ::signal(SIGXFSZ, SIG_IGN);
    // And a reader that closes the pipe early ("| head") is a write that fails with EPIPE, told
    // as any other failed write, not a process killed without a word.
    ::signal(SIGPIPE, SIG_IGN);
    // The system's reasons in the user's language; numbers and everything else the program
    // writes stay as they are in any locale.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace tesel::cli
