// OpenMP's workers in a program that links the CPU device sleep as soon as a parallel region is
// over. The device's own workers are not OpenMP's (CpuWorkers.h), but a program may run OpenMP
// code beside them (the benchmarks' plain reference does): its workers would otherwise spin for
// some milliseconds after every region, through the device's launches and the program's serial
// work, and take the cores from the threads that have the work.
//
// libgomp takes its wait policy from the environment while its initialiser runs, before any code
// of the program, and has no call to change it later. A program's preinit array runs before
// every library's initialiser, and libc then takes the environment array the kernel passed as
// it stands. So, when the environment sets no policy or spin count, the preinit entry below puts
// OMP_WAIT_POLICY=PASSIVE into that array in place of an entry no library's initialiser reads
// (the shell's "_", or another of its own), and the program's first initialiser, which runs after
// the libraries', gives the entry back: the program and its children see the environment they
// were given. Only with no such entry does the program start itself again with the policy added
// (about 1 ms). Only programs have a preinit array: the build links this into every executable
// that links the CPU device, never into a shared object.
#include <unistd.h>

#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {

char gPolitica[] = "OMP_WAIT_POLICY=PASSIVE";
char** gArreglo = nullptr;  // the array the kernel passed, where an entry was lent
int gIndice = -1;
char* gPrestada = nullptr;

bool empieza(const char* e, const char* prefijo) {
    return std::strncmp(e, prefijo, std::strlen(prefijo)) == 0;
}

bool definida(char** envp, const char* nombre) {
    const size_t n = std::strlen(nombre);
    for (char** e = envp; *e; ++e)
        if (std::strncmp(*e, nombre, n) == 0 && (*e)[n] == '=') return true;
    return false;
}

// An entry that nothing reads while the libraries start: the shell's own variables first, else
// any but those of the C library, the loader, OpenMP, the sanitisers, locales and the programs'.
int prestable(char** envp) {
    for (const char* propia : {"_=", "OLDPWD=", "SHLVL=", "PS1=", "HISTSIZE=", "LS_COLORS="})
        for (int i = 0; envp[i]; ++i)
            if (empieza(envp[i], propia)) return i;
    int elegida = -1;
    for (int i = 0; envp[i]; ++i) {
        bool leida = false;
        for (const char* p :
             {"OMP_",    "GOMP_", "KMP_",   "ACC_",   "LD_",     "GLIBC_", "MALLOC_", "GCONV",
              "LOCPATH", "LANG",  "LC_",    "TZ",     "NLSPATH", "ASAN_",  "UBSAN_",  "LSAN_",
              "TSAN_",   "QT_",   "TESEL_", "TMPDIR", "HOME",    "XDG_"})
            leida = leida || empieza(envp[i], p);
        if (!leida) elegida = i;
    }
    return elegida;
}

void esperaPasiva(int, char** argv, char** envp) {
    if (!argv || !envp || definida(envp, "OMP_WAIT_POLICY") || definida(envp, "GOMP_SPINCOUNT"))
        return;
    // A program told to use one thread has no worker to wait.
    for (char** e = envp; *e; ++e)
        if (std::strcmp(*e, "TESEL_CPU_THREADS=1") == 0) return;
    if (const int i = prestable(envp); i >= 0) {
        gArreglo = envp;
        gIndice = i;
        gPrestada = envp[i];
        envp[i] = gPolitica;
        return;
    }
    size_t n = 0;
    while (envp[n]) ++n;
    char** entorno = static_cast<char**>(__builtin_alloca((n + 2) * sizeof(char*)));
    std::memcpy(entorno, envp, n * sizeof(char*));
    entorno[n] = gPolitica;
    entorno[n + 1] = nullptr;
    // Without /proc (or where the program may not be run again) it goes on as it is.
    ::execve("/proc/self/exe", argv, entorno);
}

// The libraries have started: the lent entry goes back, wherever the environment now lives (an
// initialiser that set a variable has copied the array).
[[gnu::constructor(101)]] void devolverEntrada() {
    if (gIndice < 0) return;
    gArreglo[gIndice] = gPrestada;
    if (environ != gArreglo)
        for (char** e = environ; e && *e; ++e)
            if (*e == gPolitica) *e = gPrestada;
    gIndice = -1;
}

}  // namespace

// Named, with external linkage, so that the build can ask the linker for it.
extern "C" void (*const teselPassiveWait)(int, char**, char**);
[[gnu::used,
  gnu::section(".preinit_array")]] void (*const teselPassiveWait)(int, char**,
                                                                  char**) = &esperaPasiva;
