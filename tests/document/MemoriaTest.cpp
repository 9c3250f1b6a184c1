// What an image takes and what this process may have: the sizes from the header, the control
// group's limit as the system shows it, and the texts of a refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "document/Memoria.h"

namespace {

// The limit files of a made-up machine.
struct Archivos {
    std::map<std::string, std::string> contenido;
    std::string operator()(const std::string& ruta) const {
        const auto it = contenido.find(ruta);
        return it == contenido.end() ? std::string() : it->second;
    }
};

TEST(MemoryAccounting, TheControlGroupLimitIsTheSmallestOnTheWayUp) {
    const std::string v2Montaje =
        "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
    const std::string v1Montaje =
        "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
    const struct {
        const char* que;
        std::string cgroup, montajes;
        std::map<std::string, std::string> archivos;
        uint64_t limite;
    } casos[] = {
        {"v2, the parent bounds the child",
         "0::/ci/job\n",
         v2Montaje,
         {{"/sys/fs/cgroup/ci/job/memory.max", "max\n"},
          {"/sys/fs/cgroup/ci/memory.max", "2147483648\n"}},
         2147483648u},
        {"v2, the child bounds itself",
         "0::/ci/job\n",
         v2Montaje,
         {{"/sys/fs/cgroup/ci/job/memory.max", "1000000\n"},
          {"/sys/fs/cgroup/ci/memory.max", "2147483648\n"}},
         1000000},
        {"v2 without a limit",
         "0::/user.slice\n",
         v2Montaje,
         {{"/sys/fs/cgroup/user.slice/memory.max", "max\n"}},
         UINT64_MAX},
        {"v2 in its own namespace: the mount point is the group",
         "0::/\n",
         v2Montaje,
         {{"/sys/fs/cgroup/memory.max", "734003200\n"}},
         734003200},
        {"v1, the memory controller among others",
         "4:cpu,memory:/process_api/abc\n3:cpuset:/\n",
         "36 32 0:33 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
         {{"/sys/fs/cgroup/cpu,memory/process_api/abc/memory.limit_in_bytes", "524288000\n"},
          {"/sys/fs/cgroup/cpu,memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         524288000},
        {"v1 with the no-limit value",
         "4:memory:/process_api/abc\n",
         v1Montaje,
         {{"/sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", "9223372036854771712\n"}},
         UINT64_MAX},
        {"v1 mounted at a group of its own",
         "4:memory:/docker/abc/sub\n",
         "40 32 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         {{"/sys/fs/cgroup/memory/sub/memory.limit_in_bytes", "300000000\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "200000000\n"}},
         200000000},
        {"no memory controller", "3:cpuset:/\n", v1Montaje, {}, UINT64_MAX},
        {"unreadable texts", "", "", {}, UINT64_MAX},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.que);
        EXPECT_EQ(tesel::limiteGrupoControlDe(c.cgroup, c.montajes, Archivos{c.archivos}),
                  c.limite);
    }
}

TEST(MemoryAccounting, AnImageTakesItsRowsPlanesAndTheCpuDevicesPlanes) {
    // 600 × 400: 551 tiles; planes 1024 bytes a row on the device, labels 1536.
    // The rows go straight to the three YCbCr planes and back: no channel planes, no RGB planes
    // on the device, with regions or without.
    const tesel::MemoriaImagen cpu = tesel::memoriaImagen(600, 400, 720054, true, true);
    EXPECT_EQ(cpu.filas, 720040u);
    EXPECT_EQ(cpu.planos, 0u);
    EXPECT_EQ(cpu.dispositivo, 3u * 409600 + 614400 + 1536 + 6656);
    EXPECT_EQ(cpu.regiones, 4u * 240000 + 20 * 551);
    EXPECT_EQ(cpu.total(), cpu.filas + cpu.planos + cpu.dispositivo + cpu.regiones + cpu.hilos);
    const tesel::MemoriaImagen directa = tesel::memoriaImagen(600, 400, 720054, true);
    EXPECT_EQ(directa.filas, 720040u);
    EXPECT_EQ(directa.planos, 0u);
    EXPECT_EQ(directa.dispositivo, 3u * 409600 + 614400 + 1536 + 6656);
    EXPECT_EQ(directa.regiones, 0u);

    // On a GPU the channel planes are split on the host and the device's planes are not this
    // machine's memory; an image under a megapixel is split on one thread.
    const tesel::MemoriaImagen gpu = tesel::memoriaImagen(600, 400, 0, false, true);
    EXPECT_EQ(gpu.filas, 0u);
    EXPECT_EQ(gpu.planos, 720000u);
    EXPECT_EQ(gpu.dispositivo, 0u);
    EXPECT_EQ(gpu.regiones, 4u * 240000 + 20 * 551);
    EXPECT_EQ(gpu.hilos, 0u);
    EXPECT_EQ(tesel::memoriaImagen(0, 400, 1000, true).total(), 0u);
}

TEST(MemoryAccounting, ARefusalSaysWhatItNeedsAndWhatMayBeHad) {
    EXPECT_EQ(tesel::motivoFaltaMemoria(tesel::kParaCargar, 1000), L"");
    const std::wstring motivo = tesel::motivoFaltaMemoria(tesel::kParaCargar, uint64_t{1} << 62);
    EXPECT_EQ(motivo.rfind(L"No hay memoria suficiente para cargar la imagen: necesita "
                           L"4.611.686.018.428 MB y solo se dispone de ",
                           0),
              0u)
        << std::string(motivo.begin(), motivo.end());
    EXPECT_EQ(motivo.back(), L'.');
    EXPECT_LT(tesel::memoriaDisponible(), uint64_t{1} << 62);
    // An allocation that failed although the limits left room says so rather than a figure that
    // fits.
    EXPECT_EQ(tesel::textoFaltaMemoria(tesel::kParaGuardar, 5000000),
              L"No hay memoria suficiente para guardar la imagen: necesita 5 MB y el sistema no "
              L"los ha concedido.");
}

}  // namespace
