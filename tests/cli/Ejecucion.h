// Runs a built program (tesel-batch, tesel) as a user would: its arguments as bytes, an
// environment of the test's choosing, what it reads on its standard input, its standard error
// stream on a file or on a terminal; and gives back the bytes it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Proceso.h"

extern char** environ;

namespace tesel::test {

namespace fs = std::filesystem;

struct Ejecucion {
    int estado = -1;  // exit status, -1 when the program did not exit normally
    int senal = 0;    // the signal that ended it
    long picoKB = 0;  // its peak resident memory
    std::string salida;
    std::string errores;
};

// What the program runs under, beyond its arguments and environment.
struct Condiciones {
    rlim_t espacio = RLIM_INFINITY;  // address-space limit (RLIMIT_AS)
    rlim_t archivo = RLIM_INFINITY;  // file-size limit (RLIMIT_FSIZE): a full disk's stand-in
    bool sinPrivilegios = false;     // as an ordinary user (when the tests run as root)
    // Processes and threads its user may have (RLIMIT_NPROC, set once the privileges are gone:
    // root is not held to it): 1 leaves it no thread beside its first.
    rlim_t procesos = RLIM_INFINITY;
    std::optional<std::string> entrada;    // fed through a pipe to its standard input
    std::optional<fs::path> entradaDesde;  // a file opened as its standard input
    bool errorEnTerminal = false;          // its standard error stream on a terminal (a pty)
    // Its standard output on a pipe whose reader takes this many bytes and closes it, as
    // "| head -c N" does (0: a pipe with no reader left before the program starts).
    std::optional<size_t> salidaLeida;
    std::string programa = TESEL_BATCH_PROGRAM;
    std::vector<std::string> quitar;  // variables of the test's environment it does not get
};

inline std::string leer(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void escribirArchivo(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own for each test, that an unprivileged run can reach; removed at the end.
class ConCarpeta : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string plantilla = (fs::path(::testing::TempDir()) / "tesel-batch-XXXXXX").string();
        ASSERT_NE(mkdtemp(plantilla.data()), nullptr);
        dir_ = plantilla;
        fs::permissions(dir_, fs::perms(0755));
        // A program that stops reading its input must not end the test with SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        std::error_code e;
        for (const auto& entrada : fs::recursive_directory_iterator(dir_, e))
            fs::permissions(entrada.path(), fs::perms::owner_all, fs::perm_options::add, e);
        fs::remove_all(dir_, e);
    }

    // Runs the program with `args`. `plataforma`: the text of a platform description, or none
    // for the machine's own CPU device. `entorno`: more NAME=VALUE settings. The user's locale
    // settings are left out unless `entorno` gives them: the program then speaks as in CI.
    Ejecucion ejecutar(const std::vector<std::string>& args,
                       const std::optional<std::string>& plataforma,
                       const std::vector<std::string>& entorno = {},
                       const Condiciones& condiciones = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            if (v.rfind("TESEL_GPU_PLATFORM=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
                v.rfind("LANG=", 0) == 0 || v.rfind("LANGUAGE=", 0) == 0)
                continue;
            if (std::any_of(condiciones.quitar.begin(), condiciones.quitar.end(),
                            [&](const std::string& q) { return v.rfind(q + "=", 0) == 0; }))
                continue;
            env.emplace_back(v);
        }
        if (plataforma) {
            const fs::path descripcion = dir_ / "plataforma.txt";
            std::ofstream(descripcion, std::ios::binary) << *plataforma;
            env.push_back("TESEL_GPU_PLATFORM=" + descripcion.string());
        }
        env.insert(env.end(), entorno.begin(), entorno.end());

        std::vector<std::string> argv = {condiciones.programa};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argvp, envp;
        for (std::string& a : argv) argvp.push_back(a.data());
        argvp.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        const int fdOut = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int fdErr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int terminal = -1;
        if (condiciones.errorEnTerminal) {
            int esclavo = -1;
            if (::openpty(&terminal, &esclavo, nullptr, nullptr, nullptr) != 0) {
                ADD_FAILURE() << "no terminal: " << std::strerror(errno);
                return {};
            }
            ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
            ::fcntl(esclavo, F_SETFD, FD_CLOEXEC);
            ::close(fdErr);
            fdErr = esclavo;
        }
        int tubo[2] = {-1, -1};
        if (condiciones.entrada && ::pipe2(tubo, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
        int lector[2] = {-1, -1};
        if (condiciones.salidaLeida && ::pipe2(lector, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
        if (condiciones.salidaLeida == size_t{0}) {
            ::close(lector[0]);
            lector[0] = -1;
        }
        const int fdIn = condiciones.entradaDesde
                             ? ::open(condiciones.entradaDesde->c_str(), O_RDONLY | O_CLOEXEC)
                             : -1;
        Ejecucion r;
        if (fdOut < 0 || fdErr < 0 || (condiciones.entradaDesde && fdIn < 0)) {
            ADD_FAILURE() << "cannot make the output files";
            return r;
        }
        // Between fork and exec only calls that are safe in a child of a threaded process.
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (tubo[0] >= 0) ::dup2(tubo[0], 0);
            if (fdIn >= 0) ::dup2(fdIn, 0);
            ::dup2(lector[1] >= 0 ? lector[1] : fdOut, 1);
            ::dup2(fdErr, 2);
            // As a shell starts it: the test's own SIGPIPE setting is not the program's.
            ::signal(SIGPIPE, SIG_DFL);
            const rlimit espacio{condiciones.espacio, condiciones.espacio};
            const rlimit archivo{condiciones.archivo, condiciones.archivo};
            if (::setrlimit(RLIMIT_AS, &espacio) != 0 || ::setrlimit(RLIMIT_FSIZE, &archivo) != 0)
                ::_exit(125);
            if (condiciones.sinPrivilegios && !dejarPrivilegios()) ::_exit(126);
            const rlimit procesos{condiciones.procesos, condiciones.procesos};
            if (condiciones.procesos != RLIM_INFINITY && ::setrlimit(RLIMIT_NPROC, &procesos) != 0)
                ::_exit(125);
            ::execve(argvp[0], argvp.data(), envp.data());
            ::_exit(127);
        }
        ::close(fdOut);
        ::close(fdErr);
        if (fdIn >= 0) ::close(fdIn);
        if (lector[1] >= 0) ::close(lector[1]);
        if (pid < 0) {
            ADD_FAILURE() << "cannot start " << argvp[0] << ": " << std::strerror(errno);
            return r;
        }
        std::thread escritor;
        if (tubo[0] >= 0) {
            ::close(tubo[0]);
            escritor = std::thread([fd = tubo[1], &datos = *condiciones.entrada] {
                size_t hecho = 0;
                while (hecho < datos.size()) {
                    const ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
                    if (n <= 0) break;  // the program stopped reading
                    hecho += static_cast<size_t>(n);
                }
                ::close(fd);
            });
        }
        std::string leido;
        std::thread lectura;
        if (lector[0] >= 0) {
            lectura = std::thread([fd = lector[0], n = *condiciones.salidaLeida, &leido] {
                char trozo[4096];
                while (leido.size() < n) {
                    const ssize_t k = ::read(fd, trozo, std::min(sizeof trozo, n - leido.size()));
                    if (k < 0 && errno == EINTR) continue;
                    if (k <= 0) break;
                    leido.append(trozo, static_cast<size_t>(k));
                }
                ::close(fd);
            });
        }
        std::string enTerminal;
        if (terminal >= 0) {
            // Read as it comes, so the program never waits on a full terminal; the end is the
            // program's side closing (EIO).
            char trozo[4096];
            for (;;) {
                const ssize_t n = ::read(terminal, trozo, sizeof trozo);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                enTerminal.append(trozo, static_cast<size_t>(n));
            }
            ::close(terminal);
        }
        int estado = 0;
        rusage uso{};
        if (::wait4(pid, &estado, 0, &uso) != pid) ADD_FAILURE() << "wait4";
        if (escritor.joinable()) escritor.join();
        if (lectura.joinable()) lectura.join();
        if (WIFEXITED(estado)) r.estado = WEXITSTATUS(estado);
        if (WIFSIGNALED(estado)) r.senal = WTERMSIG(estado);
        r.picoKB = uso.ru_maxrss;
        r.salida = condiciones.salidaLeida ? leido : leer(out);
        r.errores = terminal >= 0 ? enTerminal : leer(err);
        return r;
    }

    // The files in `carpeta`, hidden ones included.
    static std::vector<std::string> nombres(const fs::path& carpeta) {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(carpeta)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }

    fs::path dir_;
};

}  // namespace tesel::test
