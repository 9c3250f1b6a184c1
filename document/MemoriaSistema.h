// What the system says of this process's memory, for the checks of Memoria.h: one form for each
// system (MemoriaPosix.cpp, MemoriaWindows.cpp).
#pragma once

#include <cstdint>
#include <string_view>

namespace tesel::detalle {

// Bytes this process may still take by every limit the system sets it, `reutilizable` bytes it
// holds and will release first counted as free; UINT64_MAX when nothing bounds it.
uint64_t memoriaDisponibleEnElSistema(uint64_t reutilizable);

// The memory this process holds now (its resident set, its working set on Windows).
uint64_t memoriaResidente();

// The stacks of the threads still to start before this process runs `hilos` threads: the CPU
// device's workers, once started, stay (and are in what the process holds).
uint64_t pilasPorCrear(int hilos);

// A control group's limit file's value, when it sets one lower than `limite`: "max", or a v1
// limit of 2^62 and more, means none.
void tomarLimite(std::string_view texto, uint64_t& limite);

// What is left of `limite` once `usado` is taken, with `reutilizable` counted as free.
inline uint64_t restante(uint64_t limite, uint64_t usado, uint64_t reutilizable) {
    if (limite == UINT64_MAX) return UINT64_MAX;
    const uint64_t libre = limite > usado ? limite - usado : 0;
    return libre > UINT64_MAX - reutilizable ? UINT64_MAX : libre + reutilizable;
}

}  // namespace tesel::detalle
