// Many files at once: several threads each take the next file and do all of its work (read,
// decode, segment, write), so that the reading and writing of some overlap the segmentation of
// others. What each file leaves (its messages, its outcome) is reported on the calling thread in
// the order of the files, so a batch says exactly what one file after another would have said.
//
// Memory: every file asks for what its run needs before it allocates, and files in work at once
// count what the others were promised, so that together they never take more than may be had.
// A file refused for memory while others were in work is done again alone, after every other
// thread has let go of what it held: a file is refused for memory only when it would be refused
// on its own, so the outcome of every file is that of a run of that file alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tesel::cli {

// What became of one file.
struct Hecho {
    bool ok = false;
    std::string mensajes;  // lines for the standard error stream, each ended by '\n'
    // It failed for memory (a refusal or an allocation that failed): with other files in work at
    // the same time, it is done again alone.
    bool faltaMemoria = false;
};

class Puerta;

// The memory of one file's run, asked for before it is allocated.
class Reserva {
  public:
    // Whether `necesaria` bytes may be had for this file's run beside what the other files in
    // work were promised; `reutilizable` is memory this thread holds and lets go of first (as
    // for tesel::motivoFaltaMemoria). Empty when they may, and they stay promised until the
    // file is done; else why not, in the words a run of this file alone would use.
    std::wstring pedir(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable = 0);
    // Whether the file runs alone, with no other file in work.
    bool sola() const { return sola_; }

  private:
    friend class Lote;
    friend class Puerta;
    Reserva(Puerta* puerta, bool sola) : puerta_(puerta), sola_(sola) {}
    Puerta* puerta_;
    bool sola_;
    uint64_t prometida_ = 0;
};

// The work of one thread: made on that thread, it keeps what it reuses from file to file (an
// engine, a record, buffers) and gives all of it back when destroyed.
class Trabajador {
  public:
    virtual ~Trabajador() = default;
    virtual Hecho procesar(size_t i, Reserva& reserva) = 0;
};

class Lote {
  public:
    using Fabrica = std::function<std::unique_ptr<Trabajador>()>;
    using Informe = std::function<void(size_t i, const Hecho& hecho)>;

    // Does files 0 to n - 1 on `hilos` threads (1: on the calling thread alone), each thread
    // with a Trabajador of `fabrica`; `informe` is called on the calling thread for every file,
    // in order, as soon as it and every file before it are done.
    static void ejecutar(size_t n, int hilos, const Fabrica& fabrica, const Informe& informe);
};

}  // namespace tesel::cli
