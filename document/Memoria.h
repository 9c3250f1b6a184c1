// How much memory an image takes, known from its header before anything is read, and how much
// this process may still have: the checks that refuse an image at once, with the true cause,
// rather than fail halfway through loading or segmenting it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class ImagenCUDA;

namespace tesel {

// What an image of ancho × alto pixels takes in this process, by the blocks that hold it.
struct MemoriaImagen {
    uint64_t filas = 0;        // the pixel rows: the file after its 14-byte header
    uint64_t planos = 0;       // the three channel planes; 0 where the rows go straight to the
                               // device's YCbCr planes (the CPU device)
    uint64_t dispositivo = 0;  // the device planes (six, or those three) and a run's labels,
                               // where the device's memory is this machine's; 0 on a GPU
    uint64_t regiones = 0;     // the regions of a run, when they are asked for
    uint64_t hilos = 0;        // stacks of the CPU device's worker threads not yet started
    uint64_t total() const { return filas + planos + dispositivo + regiones + hilos; }
};

// `longitudArchivo`: the length of the BMP file (0 when the rows are already held).
// `dispositivoEnEsteEquipo`: whether the device of the run keeps its memory in this machine's.
MemoriaImagen memoriaImagen(int ancho, int alto, uint64_t longitudArchivo,
                            bool dispositivoEnEsteEquipo, bool conRegiones = false);

// Whether the calling thread's current device keeps its memory in this machine's: the CPU
// device and described devices do, a GPU does not.
bool dispositivoEnEsteEquipo();

// Memory this process holds that a new segmentation run takes over before it allocates anew:
// the engine's device planes (released at the next upload) and the released blocks the runtime
// keeps for reuse.
uint64_t memoriaQueSueltaElMotor(const ImagenCUDA& engine);

// Bytes this process may still take: the smallest of what the address-space limit (RLIMIT_AS)
// leaves, of the control group's memory limit (memory.max) and of the machine's physical
// memory, less what the process holds now, plus `reutilizable` bytes it holds and will release
// first. UINT64_MAX when nothing bounds it.
uint64_t memoriaDisponible(uint64_t reutilizable = 0);

// Why `necesaria` bytes cannot be had for `para` ("cargar la imagen"), in Spanish, saying how
// much is needed and how much may be had; empty when they can.
std::wstring motivoFaltaMemoria(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable = 0);

// The same, where this process's resident memory must also stay below `limiteResidente` bytes
// (0: no bound of its own), as a Dask worker's, which its nanny restarts past such a bound.
std::wstring motivoFaltaMemoria(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable,
                                uint64_t limiteResidente);

// The same text for an allocation of `necesaria` bytes that failed.
std::wstring textoFaltaMemoria(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable = 0);

// The smallest memory limit of a control group and the groups above it: cgroup v2 (memory.max)
// or v1 (memory.limit_in_bytes), found from the texts of /proc/self/cgroup and
// /proc/self/mountinfo, the limit files read with `leer`. UINT64_MAX when there is none.
uint64_t limiteGrupoControlDe(std::string_view textoCgroup, std::string_view textoMontajes,
                              const std::function<std::string(const std::string&)>& leer);

// The allocations of a step that needs several large blocks at once.
constexpr const wchar_t* kParaCargar = L"cargar la imagen";
constexpr const wchar_t* kParaSegmentar = L"segmentar la imagen";
constexpr const wchar_t* kParaGuardar = L"guardar la imagen";

}  // namespace tesel
