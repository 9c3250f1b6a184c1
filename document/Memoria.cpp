#include "document/Memoria.h"

#include "document/MemoriaSistema.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ImagenCUDA.h"
#include "platform/gpu/HostMemory.h"
#include "platform/gpu/Platform.h"

namespace tesel {
namespace {

constexpr uint64_t kSinLimite = UINT64_MAX;

uint64_t redondear(uint64_t n, uint64_t unidad) {
    return (n + unidad - 1) / unidad * unidad;
}

// A block of the CPU device as its host memory takes it: rows start 512 bytes apart, and large
// blocks are whole pages, whole huge pages from 2 MiB on.
uint64_t bloqueDispositivo(uint64_t bytes) {
    bytes = redondear(bytes, 512);
    if (bytes >= (uint64_t{1} << 21)) return redondear(bytes, uint64_t{1} << 21);
    if (bytes >= (uint64_t{1} << 18)) return redondear(bytes, 4096);
    return bytes;
}

bool leerNumero(std::string_view texto, uint64_t& valor) {
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == ' ')) texto.remove_suffix(1);
    const auto [fin, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
    return !texto.empty() && ec == std::errc() && fin == texto.data() + texto.size();
}

std::vector<std::string_view> partir(std::string_view s, char separador) {
    std::vector<std::string_view> partes;
    size_t inicio = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == separador) {
            partes.push_back(s.substr(inicio, i - inicio));
            inicio = i + 1;
        }
    return partes;
}

}  // namespace

void detalle::tomarLimite(std::string_view texto, uint64_t& limite) {
    uint64_t v = 0;
    if (leerNumero(texto, v) && v < (uint64_t{1} << 62)) limite = std::min(limite, v);
}

uint64_t limiteGrupoControlDe(std::string_view textoCgroup, std::string_view textoMontajes,
                              const std::function<std::string(const std::string&)>& leer) {
    struct Grupo {
        std::string ruta;
        bool v2;
    };
    std::vector<Grupo> grupos;
    std::istringstream cgroup{std::string(textoCgroup)};
    for (std::string linea; std::getline(cgroup, linea);) {
        const size_t a = linea.find(':'), b = a == std::string::npos ? a : linea.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string_view controladores = std::string_view(linea).substr(a + 1, b - a - 1);
        const std::string ruta = linea.substr(b + 1);
        if (linea.compare(0, a, "0") == 0 && controladores.empty()) {
            grupos.push_back({ruta, true});
        } else {
            const auto nombres = partir(controladores, ',');
            if (std::find(nombres.begin(), nombres.end(), "memory") != nombres.end())
                grupos.push_back({ruta, false});
        }
    }
    if (grupos.empty()) return kSinLimite;

    uint64_t limite = kSinLimite;
    std::istringstream montajes{std::string(textoMontajes)};
    for (std::string linea; std::getline(montajes, linea);) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS... - TYPE SOURCE SUPEROPTIONS
        const auto campos = partir(linea, ' ');
        const auto guion = std::find(campos.begin(), campos.end(), "-");
        if (campos.size() < 5 || guion == campos.end() || campos.end() - guion < 4) continue;
        const std::string_view tipo = guion[1];
        const auto opciones = partir(guion[3], ',');
        const bool esV2 = tipo == "cgroup2";
        const bool esV1Memoria = tipo == "cgroup" && std::find(opciones.begin(), opciones.end(),
                                                               "memory") != opciones.end();
        if (!esV2 && !esV1Memoria) continue;
        const std::string raiz(campos[3]), punto(campos[4]);
        for (const Grupo& g : grupos) {
            if (g.v2 != esV2) continue;
            // The group's path as this mount shows it; a group outside the mount's root (another
            // namespace) is read at the mount point.
            std::string relativa;
            if (raiz == "/")
                relativa = g.ruta;
            else if (g.ruta.compare(0, raiz.size(), raiz) == 0)
                relativa = g.ruta.substr(raiz.size());
            std::string carpeta = punto + (relativa == "/" ? "" : relativa);
            const char* archivo = esV2 ? "/memory.max" : "/memory.limit_in_bytes";
            for (;;) {
                detalle::tomarLimite(leer(carpeta + archivo), limite);
                if (carpeta.size() <= punto.size()) break;
                carpeta.erase(carpeta.rfind('/'));
            }
        }
    }
    return limite;
}

namespace {

// Megabytes (10^6 bytes) with the thousands grouped as Spanish writes them: 2.747.
std::wstring megas(uint64_t bytes, bool haciaArriba) {
    const uint64_t m = haciaArriba ? (bytes + 999999) / 1000000 : bytes / 1000000;
    std::wstring digitos = std::to_wstring(m);
    for (int i = static_cast<int>(digitos.size()) - 3; i > 0; i -= 3) digitos.insert(i, L".");
    return digitos + L" MB";
}

constexpr uint64_t kMenorMedida = uint64_t{8} << 20;

std::wstring texto(const wchar_t* para, uint64_t necesaria, uint64_t disponible) {
    const std::wstring inicio = L"No hay memoria suficiente para " + std::wstring(para);
    if (necesaria == 0) return inicio + L".";  // a failure whose size nobody knew
    if (necesaria <= disponible)               // the limits left room, yet the system refused
        return inicio + L": necesita " + megas(necesaria, true) +
               L" y el sistema no los ha concedido.";
    return inicio + L": necesita " + megas(necesaria, true) + L" y solo se dispone de " +
           megas(disponible, false) + L".";
}

}  // namespace

MemoriaImagen memoriaImagen(int ancho, int alto, uint64_t longitudArchivo, bool enEsteEquipo,
                            bool conRegiones) {
    MemoriaImagen m;
    if (ancho <= 0 || alto <= 0) return m;
    const auto w = static_cast<uint64_t>(ancho), h = static_cast<uint64_t>(alto);
    const uint64_t bloques = (w - 1) / 20 * ((h - 1) / 20);
    m.filas = longitudArchivo > 14 ? longitudArchivo - 14 : 0;
    m.planos = 3 * w * h;
    // Where the device's memory is this machine's, a run converts the rows straight into the
    // three YCbCr planes and back: no channel planes, no RGB planes.
    const bool directa = enEsteEquipo;
    if (directa) m.planos = 0;
    if (enEsteEquipo)
        m.dispositivo = (directa ? 3 : 6) * bloqueDispositivo(redondear(w, 512) * h) +
                        bloqueDispositivo(redondear(2 * w, 512) * h) +
                        bloqueDispositivo(2 * bloques) + bloqueDispositivo(12 * bloques);
    // The regions: a 32-bit id a pixel, and each tile's label, mean and region.
    if (conRegiones) m.regiones = 4 * w * h + 20 * bloques;
    // The kernels of the CPU device run on every core, and so do the splits of large images.
    if (enEsteEquipo || w * h >= (uint64_t{1} << 20))
        m.hilos = detalle::pilasPorCrear(gpu::cpuThreads());
    return m;
}

bool dispositivoEnEsteEquipo() {
    int dispositivo = 0;
    if (cudaGetDevice(&dispositivo) != cudaSuccess) {
        (void)cudaGetLastError();  // the question is ours, not a run's
        return true;
    }
    // The platform lists its GPUs first, then the CPU device.
    const gpu::DriverStatus driver = gpu::driverStatus();
    return !(driver.loaded && dispositivo < driver.gpus);
}

uint64_t memoriaQueSueltaElMotor(const ImagenCUDA& engine) {
    uint64_t bytes = gpu::keptHostBytes();
    if (engine.planosReservados() > 0 && dispositivoEnEsteEquipo())
        bytes += static_cast<uint64_t>(engine.planosReservados()) *
                 bloqueDispositivo(engine.bytesPlano());
    return bytes;
}

uint64_t memoriaDisponible(uint64_t reutilizable) {
    return detalle::memoriaDisponibleEnElSistema(reutilizable);
}

std::wstring motivoFaltaMemoria(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable) {
    // Not worth reading the limits for: an allocation this small that fails is reported as such.
    if (necesaria < kMenorMedida) return {};
    const uint64_t disponible = memoriaDisponible(reutilizable);
    if (necesaria <= disponible) return {};
    return texto(para, necesaria, disponible);
}

std::wstring motivoFaltaMemoria(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable,
                                uint64_t limiteResidente) {
    if (necesaria < kMenorMedida) return {};
    uint64_t disponible = memoriaDisponible(reutilizable);
    if (limiteResidente != 0)
        disponible =
            std::min(disponible,
                     detalle::restante(limiteResidente, detalle::memoriaResidente(), reutilizable));
    if (necesaria <= disponible) return {};
    return texto(para, necesaria, disponible);
}

std::wstring textoFaltaMemoria(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable) {
    return texto(para, necesaria, memoriaDisponible(reutilizable));
}

}  // namespace tesel
