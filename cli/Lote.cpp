#include "cli/Lote.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "document/Memoria.h"

namespace tesel::cli {

// The memory promised to the files in work.
class Puerta {
  public:
    std::wstring pedir(Reserva& r, const wchar_t* para, uint64_t necesaria, uint64_t reutilizable) {
        std::lock_guard lock(m_);
        // Promised to others, allocated or not yet: what they hold already is counted twice
        // (memoriaDisponible subtracts it too), which only errs on the side of running alone.
        const uint64_t otros = prometido_ - r.prometida_;
        std::wstring falta = motivoFaltaMemoria(para, necesaria + otros, reutilizable);
        if (falta.empty()) {
            prometido_ += necesaria - r.prometida_;
            r.prometida_ = necesaria;
        }
        return falta;
    }
    void soltar(Reserva& r) {
        std::lock_guard lock(m_);
        prometido_ -= r.prometida_;
        r.prometida_ = 0;
    }
    // Does file i with a reserve of its own, let go of once the file is done.
    Hecho procesar(Trabajador& t, size_t i, bool sola) {
        Reserva r(this, sola);
        Hecho h = t.procesar(i, r);
        soltar(r);
        return h;
    }

  private:
    std::mutex m_;
    uint64_t prometido_ = 0;
};

std::wstring Reserva::pedir(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable) {
    return puerta_->pedir(*this, para, necesaria, reutilizable);
}

namespace {

// One file after another on the calling thread, each alone.
void enEsteHilo(size_t n, const Lote::Fabrica& fabrica, const Lote::Informe& informe) {
    Puerta puerta;
    std::unique_ptr<Trabajador> t = n > 0 ? fabrica() : nullptr;
    for (size_t i = 0; i < n; ++i) informe(i, puerta.procesar(*t, i, true));
}

// The files on several threads, reported in order on the calling thread.
class EnHilos {
  public:
    EnHilos(size_t n, const Lote::Fabrica& fabrica) : n_(n), fabrica_(fabrica), hechos_(n) {}

    void ejecutar(size_t nHilos, const Lote::Informe& informe);

  private:
    class Hilo;

    // Each file as soon as it and every file before it are done.
    void informarEnOrden(const Lote::Informe& informe) {
        for (size_t i = 0; i < n_; ++i) {
            std::unique_lock lk(m_);
            cambio_.wait(lk, [&] { return hechos_[i].has_value(); });
            const Hecho h = std::move(*hechos_[i]);
            hechos_[i].reset();
            lk.unlock();
            informe(i, h);
        }
    }

    const size_t n_;
    const Lote::Fabrica& fabrica_;
    Puerta puerta_;
    std::mutex m_;  // guards everything below
    std::condition_variable cambio_;
    std::vector<std::optional<Hecho>> hechos_;
    size_t siguiente_ = 0;
    int activos_ = 0;         // files in work
    int conTrabajador_ = 0;   // threads that hold a Trabajador
    bool exclusivo_ = false;  // a file runs alone, or waits for the others to let go
};

// One thread of the batch: it takes the next file until none is left, and holds the batch's lock
// but while a file is in work or its Trabajador is made or let go of.
class EnHilos::Hilo {
  public:
    explicit Hilo(EnHilos& lote) : l_(lote), lk_(lote.m_) {}

    void ejecutar() {
        for (;;) {
            dejarPasar();
            if (l_.siguiente_ >= l_.n_) break;
            const size_t i = l_.siguiente_++;
            Hecho h = procesar(i, false);
            if (h.faltaMemoria) h = procesarSolo(i);
            l_.hechos_[i] = std::move(h);
            l_.cambio_.notify_all();
        }
        if (t_) soltarTrabajador();
    }

  private:
    // File i, the lock released while it is in work.
    Hecho procesar(size_t i, bool sola) {
        ++l_.activos_;
        conTrabajadorListo();
        Hecho h = l_.puerta_.procesar(*t_, i, sola);
        lk_.lock();
        --l_.activos_;
        return h;
    }

    // A file refused for memory while others were in work: again, alone, once every other
    // thread has let go of what it held.
    Hecho procesarSolo(size_t i) {
        dejarPasar();
        l_.exclusivo_ = true;
        l_.cambio_.wait(lk_, [&] { return l_.activos_ == 0 && l_.conTrabajador_ == (t_ ? 1 : 0); });
        Hecho h = procesar(i, true);
        l_.exclusivo_ = false;
        return h;
    }

    // The Trabajador goes, its memory with it, outside the lock.
    void soltarTrabajador() {
        lk_.unlock();
        t_.reset();
        lk_.lock();
        --l_.conTrabajador_;
        l_.cambio_.notify_all();
    }

    // Lets go of what this thread holds, for as long as a file asks to run alone.
    void dejarPasar() {
        while (l_.exclusivo_) {
            if (t_)
                soltarTrabajador();
            else
                l_.cambio_.wait(lk_);
        }
    }

    // Returns with the lock released and a Trabajador at hand.
    void conTrabajadorListo() {
        if (!t_) {
            ++l_.conTrabajador_;
            lk_.unlock();
            t_ = l_.fabrica_();
        } else {
            lk_.unlock();
        }
    }

    EnHilos& l_;
    std::unique_lock<std::mutex> lk_;
    std::unique_ptr<Trabajador> t_;
};

void EnHilos::ejecutar(size_t nHilos, const Lote::Informe& informe) {
    std::vector<std::thread> hilos;
    hilos.reserve(nHilos);
    // A thread that cannot be made (no process or no address space left for its stack) is one
    // fewer: the files go to the threads there are, and with none, to this one.
    try {
        for (size_t k = 0; k < nHilos; ++k) hilos.emplace_back([this] { Hilo(*this).ejecutar(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (hilos.empty()) return enEsteHilo(n_, fabrica_, informe);
    informarEnOrden(informe);
    for (std::thread& h : hilos) h.join();
}

}  // namespace

void Lote::ejecutar(size_t n, int hilos, const Fabrica& fabrica, const Informe& informe) {
    const size_t nHilos = std::min(n, static_cast<size_t>(std::max(hilos, 1)));
    if (nHilos <= 1) return enEsteHilo(n, fabrica, informe);
    EnHilos(n, fabrica).ejecutar(nHilos, informe);
}

}  // namespace tesel::cli
