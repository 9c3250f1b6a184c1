// This process's memory as Windows tells it. Windows refuses memory by its commit charge: what
// the machine may still commit (its memory and page files), and the limit of a job object the
// process runs in, where one is set (per process or for the whole job); a picture also needs
// the physical memory it would touch.
// windows.h before the headers that build on it.
#include <windows.h>

#include <psapi.h>

#include <algorithm>

#include "document/MemoriaSistema.h"

namespace tesel::detalle {
namespace {

constexpr uint64_t kSinLimite = UINT64_MAX;

// The limit of the job this process runs in, UINT64_MAX when none is set.
uint64_t limiteTrabajo() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    // A null handle asks about the job of the calling process.
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info,
                                   nullptr))
        return kSinLimite;
    uint64_t limite = kSinLimite;
    const DWORD banderas = info.BasicLimitInformation.LimitFlags;
    if (banderas & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
        limite = std::min<uint64_t>(limite, info.ProcessMemoryLimit);
    if (banderas & JOB_OBJECT_LIMIT_JOB_MEMORY)
        limite = std::min<uint64_t>(limite, info.JobMemoryLimit);
    return limite;
}

}  // namespace

// A thread's stack is address space reserved, committed only as it is touched: what a worker
// that has not started yet will commit is a few pages, taken here as 64 KiB each.
uint64_t pilasPorCrear(int hilos) {
    return hilos > 1 ? static_cast<uint64_t>(hilos - 1) * (uint64_t{64} << 10) : 0;
}

uint64_t memoriaResidente() {
    PROCESS_MEMORY_COUNTERS uso{};
    uso.cb = sizeof uso;
    return GetProcessMemoryInfo(GetCurrentProcess(), &uso, sizeof uso) ? uso.WorkingSetSize : 0;
}

uint64_t memoriaDisponibleEnElSistema(uint64_t reutilizable) {
    uint64_t disponible = kSinLimite;
    PROCESS_MEMORY_COUNTERS_EX uso{};
    uso.cb = sizeof uso;
    const bool conUso = GetProcessMemoryInfo(
        GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&uso), sizeof uso);
    const uint64_t comprometida = conUso ? uso.PrivateUsage : 0;
    const uint64_t residente = conUso ? uso.WorkingSetSize : 0;
    disponible = std::min(disponible, restante(limiteTrabajo(), comprometida, reutilizable));
    MEMORYSTATUSEX estado{};
    estado.dwLength = sizeof estado;
    if (GlobalMemoryStatusEx(&estado)) {
        // What may still be committed is free already: nothing of ours to take away from it.
        disponible = std::min(disponible, restante(estado.ullAvailPageFile, 0, reutilizable));
        disponible = std::min(disponible, restante(estado.ullTotalPhys, residente, reutilizable));
        disponible = std::min(disponible, restante(estado.ullAvailVirtual, 0, reutilizable));
    }
    return disponible;
}

}  // namespace tesel::detalle
