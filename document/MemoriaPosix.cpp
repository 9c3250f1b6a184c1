// This process's memory as Linux tells it: the address-space limit, the control groups' limits
// and the physical memory, against what /proc says the process holds.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document/Memoria.h"
#include "document/MemoriaSistema.h"

namespace tesel::detalle {
namespace {

constexpr uint64_t kSinLimite = UINT64_MAX;

std::string leerTexto(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The files that hold this process's control groups' limits are found once, from its groups and
// the mounts; each check then reads just those files, the limits as they stand.
uint64_t limiteGrupoControl() {
    static const std::vector<std::string> archivos = [] {
        std::vector<std::string> leidos;
        limiteGrupoControlDe(leerTexto("/proc/self/cgroup"), leerTexto("/proc/self/mountinfo"),
                             [&leidos](const std::string& ruta) {
                                 leidos.push_back(ruta);
                                 return std::string();
                             });
        return leidos;
    }();
    uint64_t limite = kSinLimite;
    for (const std::string& archivo : archivos) tomarLimite(leerTexto(archivo), limite);
    return limite;
}

struct Uso {
    uint64_t virtualBytes = 0;  // address space mapped
    uint64_t residente = 0;     // resident set
};

Uso usoActual() {
    Uso u;
    std::istringstream statm(leerTexto("/proc/self/statm"));
    uint64_t paginas = 0, residentes = 0;
    if (statm >> paginas >> residentes) {
        const auto pagina = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        u.virtualBytes = paginas * pagina;
        u.residente = residentes * pagina;
    }
    return u;
}

uint64_t memoriaFisica() {
    const long paginas = ::sysconf(_SC_PHYS_PAGES), tamano = ::sysconf(_SC_PAGESIZE);
    if (paginas <= 0 || tamano <= 0) return kSinLimite;
    return static_cast<uint64_t>(paginas) * static_cast<uint64_t>(tamano);
}

}  // namespace

uint64_t memoriaResidente() {
    return usoActual().residente;
}

uint64_t pilasPorCrear(int hilos) {
    int vivos = 1;
    std::istringstream status(leerTexto("/proc/self/status"));
    for (std::string linea; std::getline(status, linea);)
        if (linea.rfind("Threads:", 0) == 0) vivos = std::max(1, std::atoi(linea.c_str() + 8));
    if (vivos >= hilos) return 0;
    size_t pila = size_t{8} << 20;
    pthread_attr_t atributos;
    if (::pthread_getattr_default_np(&atributos) == 0) {
        size_t tamano = 0;
        if (::pthread_attr_getstacksize(&atributos, &tamano) == 0 && tamano > 0) pila = tamano;
        ::pthread_attr_destroy(&atributos);
    }
    return static_cast<uint64_t>(hilos - vivos) * (pila + 4096);
}

uint64_t memoriaDisponibleEnElSistema(uint64_t reutilizable) {
    const Uso uso = usoActual();
    uint64_t disponible = kSinLimite;
    rlimit espacio{};
    if (::getrlimit(RLIMIT_AS, &espacio) == 0 && espacio.rlim_cur != RLIM_INFINITY)
        disponible =
            std::min(disponible, restante(espacio.rlim_cur, uso.virtualBytes, reutilizable));
    disponible = std::min(disponible, restante(limiteGrupoControl(), uso.residente, reutilizable));
    disponible = std::min(disponible, restante(memoriaFisica(), uso.residente, reutilizable));
    return disponible;
}

}  // namespace tesel::detalle
