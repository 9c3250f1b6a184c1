// The CPU device's workers sleep as soon as a launch is over. OpenMP's workers otherwise spin for
// some milliseconds after every parallel region, and a run is launches separated by serial work
// (reading and writing files, the merge of the tiles' regions): every worker would burn a core
// through each of them, and on a loaded machine take it from the thread that has the work.
//
// libgomp takes its wait policy from the environment when it is loaded, before any code of the
// program runs, and has no call to change it later. So a program that starts without a policy
// starts itself again at once, from its preinit array (which runs before every library's
// initialisers), with OMP_WAIT_POLICY=PASSIVE added: about 0.7 ms. A policy or spin count the
// user set is kept, and a program told to use one thread has no worker to wait. Only programs
// have a preinit array: the build links this into every executable that links the CPU device,
// never into a shared object.
#include <unistd.h>

#include <cstring>

namespace {

bool definida(char** envp, const char* nombre) {
    const size_t n = std::strlen(nombre);
    for (char** e = envp; *e; ++e)
        if (std::strncmp(*e, nombre, n) == 0 && (*e)[n] == '=') return true;
    return false;
}

bool unSoloHilo(char** envp) {
    for (char** e = envp; *e; ++e)
        if (std::strcmp(*e, "TESEL_CPU_THREADS=1") == 0) return true;
    return false;
}

void esperaPasiva(int, char** argv, char** envp) {
    if (!argv || !envp || definida(envp, "OMP_WAIT_POLICY") || definida(envp, "GOMP_SPINCOUNT") ||
        unSoloHilo(envp))
        return;
    size_t n = 0;
    while (envp[n]) ++n;
    char politica[] = "OMP_WAIT_POLICY=PASSIVE";
    char** entorno = static_cast<char**>(__builtin_alloca((n + 2) * sizeof(char*)));
    std::memcpy(entorno, envp, n * sizeof(char*));
    entorno[n] = politica;
    entorno[n + 1] = nullptr;
    // Without /proc (or where the program may not be run again) it goes on as it is.
    ::execve("/proc/self/exe", argv, entorno);
}

}  // namespace

// Named, with external linkage, so that the build can ask the linker for it.
extern "C" void (*const teselPassiveWait)(int, char**, char**);
[[gnu::used,
  gnu::section(".preinit_array")]] void (*const teselPassiveWait)(int, char**,
                                                                  char**) = &esperaPasiva;
