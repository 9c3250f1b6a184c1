// Many files at once: reported in their order whatever order they finish in, and a file refused
// for memory beside others done again alone, once every other thread has let go of its memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/Lote.h"
#include "document/Memoria.h"

namespace {

using tesel::cli::Hecho;
using tesel::cli::Lote;
using tesel::cli::Reserva;
using tesel::cli::Trabajador;

// What the threads of one batch did, as they did it.
struct Registro {
    std::atomic<int> vivos{0};      // Trabajadores that exist
    std::atomic<int> enTrabajo{0};  // files in procesar
    std::atomic<int> maximoEnTrabajo{0};
    std::mutex m;
    std::vector<size_t> solos;  // files done alone
    bool otrosVivosEnSolitario = false;
    bool otrosEnTrabajoEnSolitario = false;
};

class Falso final : public Trabajador {
  public:
    Falso(Registro& r, std::function<Hecho(size_t, Reserva&)> f) : r_(r), f_(std::move(f)) {
        ++r_.vivos;
    }
    ~Falso() override { --r_.vivos; }
    Hecho procesar(size_t i, Reserva& reserva) override {
        const int n = ++r_.enTrabajo;
        for (int m = r_.maximoEnTrabajo;
             n > m && !r_.maximoEnTrabajo.compare_exchange_weak(m, n);) {
        }
        if (reserva.sola()) {
            std::lock_guard lock(r_.m);
            r_.solos.push_back(i);
            r_.otrosVivosEnSolitario = r_.otrosVivosEnSolitario || r_.vivos != 1;
            r_.otrosEnTrabajoEnSolitario = r_.otrosEnTrabajoEnSolitario || n != 1;
        }
        Hecho h = f_(i, reserva);
        --r_.enTrabajo;
        return h;
    }

  private:
    Registro& r_;
    std::function<Hecho(size_t, Reserva&)> f_;
};

// Files that take longer the earlier they come finish last; the reports still come in order, each
// once, with what its file said.
TEST(Lote, ReportsFilesInTheirOrderWhateverOrderTheyFinishIn) {
    for (const int hilos : {1, 2, 7}) {
        SCOPED_TRACE(hilos);
        Registro registro;
        const size_t n = 40;
        std::vector<size_t> informados;
        Lote::ejecutar(
            n, hilos,
            [&] {
                return std::make_unique<Falso>(registro, [&registro, n, hilos](size_t i, Reserva&) {
                    // The first files wait for every thread to have one (however slowly a
                    // loaded machine starts them), so the batch is seen to use them all.
                    const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (i < static_cast<size_t>(hilos) && registro.enTrabajo < hilos &&
                           std::chrono::steady_clock::now() < hasta)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    std::this_thread::sleep_for(std::chrono::microseconds(100 * (n - i)));
                    return Hecho{i % 5 != 3, "archivo " + std::to_string(i) + "\n", false};
                });
            },
            [&](size_t i, const Hecho& h) {
                informados.push_back(i);
                EXPECT_EQ(h.mensajes, "archivo " + std::to_string(i) + "\n");
                EXPECT_EQ(h.ok, i % 5 != 3);
            });
        std::vector<size_t> enOrden(n);
        for (size_t i = 0; i < n; ++i) enOrden[i] = i;
        EXPECT_EQ(informados, enOrden);
        EXPECT_EQ(registro.maximoEnTrabajo, hilos);
        EXPECT_EQ(registro.vivos, 0) << "every thread let go of its work";
    }
}

// A file that fails for memory while others are in work is done again alone; every other thread
// has let go of its Trabajador by then, and none starts a file until it is done. What it says
// alone is what is reported.
TEST(Lote, AFileShortOfMemoryBesideOthersIsDoneAgainAlone) {
    Registro registro;
    std::vector<Hecho> informados;
    Lote::ejecutar(
        12, 4,
        [&] {
            return std::make_unique<Falso>(registro, [](size_t i, Reserva& reserva) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (i == 5 || i == 6)
                    return reserva.sola() ? Hecho{true, "sola\n", false}
                                          : Hecho{false, "acompañada\n", true};
                return Hecho{true, "", false};
            });
        },
        [&](size_t, const Hecho& h) { informados.push_back(h); });
    ASSERT_EQ(informados.size(), 12u);
    for (size_t i : {5u, 6u}) {
        EXPECT_TRUE(informados[i].ok);
        EXPECT_EQ(informados[i].mensajes, "sola\n");
    }
    EXPECT_EQ(registro.solos.size(), 2u);
    EXPECT_FALSE(registro.otrosVivosEnSolitario);
    EXPECT_FALSE(registro.otrosEnTrabajoEnSolitario);
    EXPECT_EQ(registro.vivos, 0);
}

// Files in work at once share the memory that may be had: what one was promised the next cannot
// count on, until the first is done. Alone, a file is told what a run of it alone is told.
TEST(Lote, FilesInWorkShareWhatMemoryMayBeHad) {
    const uint64_t disponible = tesel::memoriaDisponible();
    if (disponible == UINT64_MAX) GTEST_SKIP() << "nothing bounds this process's memory";
    const uint64_t mitad = disponible / 10 * 6;  // one fits, two do not
    std::atomic<int> dentro{0};
    std::atomic<bool> primeraDentro{false};
    std::mutex m;
    std::vector<std::wstring> motivos(2);
    std::vector<bool> solas(2);
    Registro registro;
    Lote::ejecutar(
        2, 2,
        [&] {
            return std::make_unique<Falso>(registro, [&](size_t i, Reserva& reserva) {
                // The second asks while the first holds its promise.
                if (i == 1 && !reserva.sola())
                    while (!primeraDentro) std::this_thread::yield();
                std::wstring falta = reserva.pedir(tesel::kParaSegmentar, mitad);
                if (i == 0 && !reserva.sola()) {
                    primeraDentro = true;
                    while (dentro == 0) std::this_thread::yield();
                }
                if (i == 1 && !reserva.sola()) dentro = 1;
                {
                    std::lock_guard lock(m);
                    motivos[i] = falta;
                    solas[i] = reserva.sola();
                }
                return Hecho{falta.empty(), "", !falta.empty()};
            });
        },
        [](size_t, const Hecho&) {});
    // The first got its memory beside the second; the second was refused, then done alone.
    EXPECT_EQ(motivos[0], L"");
    EXPECT_FALSE(solas[0]);
    EXPECT_EQ(motivos[1], L"");
    EXPECT_TRUE(solas[1]);
    EXPECT_EQ(registro.solos, std::vector<size_t>{1});
}

}  // namespace
