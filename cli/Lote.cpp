#include "cli/Lote.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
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

  private:
    std::mutex m_;
    uint64_t prometido_ = 0;
};

std::wstring Reserva::pedir(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable) {
    return puerta_->pedir(*this, para, necesaria, reutilizable);
}

void Lote::ejecutar(size_t n, int hilos, const Fabrica& fabrica, const Informe& informe) {
    Puerta puerta;
    const size_t nHilos = std::min(n, static_cast<size_t>(std::max(hilos, 1)));
    if (nHilos <= 1) {
        std::unique_ptr<Trabajador> t = n > 0 ? fabrica() : nullptr;
        for (size_t i = 0; i < n; ++i) {
            Reserva sola(&puerta, true);
            const Hecho h = t->procesar(i, sola);
            puerta.soltar(sola);
            informe(i, h);
        }
        return;
    }

    std::mutex m;
    std::condition_variable cambio;
    std::vector<std::optional<Hecho>> hechos(n);
    size_t siguiente = 0;
    int activos = 0;         // files in work
    int conTrabajador = 0;   // threads that hold a Trabajador
    bool exclusivo = false;  // a file runs alone, or waits for the others to let go

    const auto hilo = [&] {
        std::unique_ptr<Trabajador> t;
        std::unique_lock lk(m);
        // Called with the lock held: the Trabajador goes, its memory with it, outside the lock.
        const auto soltarTrabajador = [&] {
            lk.unlock();
            t.reset();
            lk.lock();
            --conTrabajador;
            cambio.notify_all();
        };
        // Let go of what this thread holds, for as long as a file asks to run alone.
        const auto dejarPasar = [&] {
            while (exclusivo) {
                if (t)
                    soltarTrabajador();
                else
                    cambio.wait(lk);
            }
        };
        // Called with the lock held; returns with it released and a Trabajador at hand.
        const auto conTrabajadorListo = [&] {
            if (!t) {
                ++conTrabajador;
                lk.unlock();
                t = fabrica();
            } else {
                lk.unlock();
            }
        };
        for (;;) {
            dejarPasar();
            if (siguiente >= n) break;
            const size_t i = siguiente++;
            ++activos;
            conTrabajadorListo();
            Reserva reserva(&puerta, false);
            Hecho h = t->procesar(i, reserva);
            puerta.soltar(reserva);
            lk.lock();
            --activos;
            if (h.faltaMemoria) {
                dejarPasar();
                exclusivo = true;
                cambio.wait(lk, [&] { return activos == 0 && conTrabajador == (t ? 1 : 0); });
                ++activos;
                conTrabajadorListo();
                Reserva sola(&puerta, true);
                h = t->procesar(i, sola);
                puerta.soltar(sola);
                lk.lock();
                --activos;
                exclusivo = false;
            }
            hechos[i] = std::move(h);
            cambio.notify_all();
        }
        if (t) soltarTrabajador();
    };

    std::vector<std::thread> hilosLote;
    hilosLote.reserve(nHilos);
    for (size_t k = 0; k < nHilos; ++k) hilosLote.emplace_back(hilo);
    for (size_t i = 0; i < n; ++i) {
        std::unique_lock lk(m);
        cambio.wait(lk, [&] { return hechos[i].has_value(); });
        const Hecho h = std::move(*hechos[i]);
        hechos[i].reset();
        lk.unlock();
        informe(i, h);
    }
    for (std::thread& h : hilosLote) h.join();
}

}  // namespace tesel::cli
