// Runs a piece of a test in a child process, for what must not touch the test process itself:
// resource limits, another user, signals that end the process.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace tesel::test {

// How the child ended.
struct FinHijo {
    bool salio = false;  // exited (else: ended by a signal, or never started)
    int estado = -1;     // its exit status
    int senal = 0;       // the signal that ended it
};

inline FinHijo esperarHijo(pid_t pid) {
    FinHijo fin;
    int estado = 0;
    if (pid <= 0 || ::waitpid(pid, &estado, 0) != pid) return fin;
    if (WIFEXITED(estado)) {
        fin.salio = true;
        fin.estado = WEXITSTATUS(estado);
    } else if (WIFSIGNALED(estado)) {
        fin.senal = WTERMSIG(estado);
    }
    return fin;
}

// Runs `cuerpo` in a child; its result becomes the child's exit status. The child leaves through
// _exit, so nothing of the test process (buffers, atexit handlers, the test framework) runs twice.
inline pid_t lanzarHijo(const std::function<int()>& cuerpo) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int estado = 120;
    try {
        estado = cuerpo();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: uncaught exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "child: uncaught exception\n");
    }
    ::_exit(estado);
}

inline FinHijo enHijo(const std::function<int()>& cuerpo) {
    return esperarHijo(lanzarHijo(cuerpo));
}

// The user a child becomes to meet file permissions as an ordinary user does; the tests run as
// root in CI, and root writes wherever it likes.
constexpr uid_t kUsuarioSinPrivilegios = 65534;

// In the child: drops to kUsuarioSinPrivilegios when running as root. False when that fails.
inline bool dejarPrivilegios() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUsuarioSinPrivilegios) == 0 &&
           ::setuid(kUsuarioSinPrivilegios) == 0;
}

// Whether an address-space limit can be set in a child of this build: the address sanitizer
// reserves terabytes of address space up front.
constexpr bool kLimiteDeMemoriaPosible =
#if defined(__SANITIZE_ADDRESS__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

// The address space this process has mapped now.
inline size_t espacioEnUso() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long paginas = 0;
    if (f) {
        if (std::fscanf(f, "%lu", &paginas) != 1) paginas = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(paginas) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// In the child: leaves `margen` bytes of address space beyond what is mapped now.
inline bool limitarEspacio(size_t margen) {
    const rlimit limite{espacioEnUso() + margen, espacioEnUso() + margen};
    return ::setrlimit(RLIMIT_AS, &limite) == 0;
}

}  // namespace tesel::test
