// The kernels' GPU form within what a GPU gives it: what ptxas says of them for sm_75 (the oldest
// architecture built) against a block of 400 threads, the merge's shared-memory request against
// the opt-in maximum, and the embedded PTX's arithmetic against the rounding the results rely on.
// Skipped, with the reason, where the build had no nvcc.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernels/Kernels.h"

namespace {

// sm_75 (Turing): 64 K registers per multiprocessor and per block, allocated to each warp in units
// of 256; 48 KB of static shared memory per block; 64 KB per block when a kernel opts in.
constexpr int kRegistrosPorBloque = 65536;
constexpr int kUnidadRegistros = 256;
constexpr int kHilosPorWarp = 32;
constexpr size_t kCompartidaEstatica = 48 * 1024;
constexpr size_t kCompartidaOptIn = 64 * 1024;

const char* const kEntradas[] = {
    "_Z10RGBtoYCbCr13tagRGBTriplet15tagYCbCrTriplety",
    "_Z10YCbCrtoRGB13tagRGBTriplet15tagYCbCrTriplety",
    "_Z21regionGrowingOnDevice5puntoyPsiP6float3y15tagYCbCrTripletif",
    "_Z22regionGrowingOnDevice2PsiiP6float3if",
    "_Z22regionGrowingOnDevice3PsyS_y15tagYCbCrTriplet",
};
constexpr const char* kUnion = "_Z22regionGrowingOnDevice2PsiiP6float3if";

std::string leer(const std::string& ruta) {
    std::ifstream in(ruta);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#define REQUIRE_DEVICE_CODE()                                                               \
    if (std::string(TESEL_KERNEL_PTX).empty()) GTEST_SKIP() << TESEL_NO_DEVICE_CODE_REASON; \
    static_assert(true)

struct Recursos {
    int registros = -1;
    size_t compartida = 0;  // static shared memory
};

// The number that ends just before `texto` in `linea`, or -1.
long numeroAntes(const std::string& linea, const std::string& texto) {
    const size_t fin = linea.find(texto);
    if (fin == std::string::npos) return -1;
    size_t inicio = fin;
    while (inicio > 0 && std::isdigit(static_cast<unsigned char>(linea[inicio - 1]))) --inicio;
    return inicio == fin ? -1 : std::stol(linea.substr(inicio, fin - inicio));
}

// ptxas -v: "Compiling entry function 'NAME' for 'sm_75'", then "Used N registers, ..., M bytes
// smem, ..." (no smem part when the kernel has none).
std::map<std::string, Recursos> recursos(const std::string& informe) {
    std::map<std::string, Recursos> r;
    const std::string entrada = "Compiling entry function '";
    std::istringstream in(informe);
    std::string actual;
    for (std::string linea; std::getline(in, linea);) {
        if (const size_t e = linea.find(entrada); e != std::string::npos) {
            const size_t inicio = e + entrada.size();
            actual = linea.find("for 'sm_75'") != std::string::npos
                         ? linea.substr(inicio, linea.find('\'', inicio) - inicio)
                         : std::string();
        }
        const long registros = numeroAntes(linea, " registers");
        if (actual.empty() || linea.find("Used ") == std::string::npos || registros < 0) continue;
        r[actual].registros = static_cast<int>(registros);
        if (const long smem = numeroAntes(linea, " bytes smem"); smem >= 0)
            r[actual].compartida = static_cast<size_t>(smem);
    }
    return r;
}

bool palabra(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '%';
}

// Every instruction of the PTX named one of `nombres`, as "name.suffixes".
std::vector<std::string> instrucciones(const std::string& ptx,
                                       const std::vector<std::string>& nombres) {
    std::vector<std::string> encontradas;
    for (size_t i = 0; i < ptx.size(); ++i) {
        if (i > 0 && palabra(ptx[i - 1])) continue;
        for (const std::string& n : nombres) {
            if (ptx.compare(i, n.size() + 1, n + ".") != 0) continue;
            size_t fin = i + n.size();
            while (fin < ptx.size() && palabra(ptx[fin]) && ptx[fin] != '%') ++fin;
            encontradas.push_back(ptx.substr(i, fin - i));
        }
    }
    return encontradas;
}

TEST(DeviceCodeBudget, EveryKernelRunsBlocksOf400ThreadsOnSm75) {
    REQUIRE_DEVICE_CODE();
    const std::map<std::string, Recursos> r = recursos(leer(TESEL_KERNEL_RESOURCES));
    const int warps = (static_cast<int>(kernels::kHilosBloque) + kHilosPorWarp - 1) / kHilosPorWarp;
    for (const char* e : kEntradas) {
        SCOPED_TRACE(e);
        ASSERT_TRUE(r.count(e)) << "ptxas said nothing of it";
        const Recursos& k = r.at(e);
        const int porWarp = (k.registros * kHilosPorWarp + kUnidadRegistros - 1) /
                            kUnidadRegistros * kUnidadRegistros;
        EXPECT_LE(k.registros * static_cast<int>(kernels::kHilosBloque), kRegistrosPorBloque);
        EXPECT_LE(porWarp * warps, kRegistrosPorBloque) << k.registros << " registers a thread";
        EXPECT_LE(k.compartida, kCompartidaEstatica);
    }
}

TEST(DeviceCodeBudget, TheMergesSharedMemoryStaysWithinTheOptInMaximum) {
    REQUIRE_DEVICE_CODE();
    const std::map<std::string, Recursos> r = recursos(leer(TESEL_KERNEL_RESOURCES));
    ASSERT_TRUE(r.count(kUnion));
    // A GPU reports its opt-in maximum as what a block may have; the largest image the merge keeps
    // in shared memory there asks for all of it, one tile more goes to device memory.
    const size_t mayor = kCompartidaOptIn / sizeof(short);
    ASSERT_TRUE(kernels::unionEnCompartida(mayor, kCompartidaOptIn));
    EXPECT_FALSE(kernels::unionEnCompartida(mayor + 1, kCompartidaOptIn));
    EXPECT_LE(r.at(kUnion).compartida + mayor * sizeof(short), kCompartidaOptIn);
}

TEST(DeviceCodeBudget, ThePtxRoundsAsTheCpuDoes) {
    REQUIRE_DEVICE_CODE();
    const std::string ptx = leer(TESEL_KERNEL_PTX);
    for (const char* e : kEntradas) EXPECT_NE(ptx.find(e), std::string::npos) << e;
    // No fused multiply-add (integer mad.lo and friends are exact), and square roots and
    // quotients of floats only correctly rounded.
    int raices = 0, cocientes = 0;
    for (const std::string& ins :
         instrucciones(ptx, {"fma", "mad", "sqrt", "div", "rcp", "rsqrt", "ex2", "lg2"})) {
        const std::string op = ins.substr(0, ins.find('.')), tipo = ins.substr(ins.find('.') + 1);
        const bool flotante =
            tipo.find("f32") != std::string::npos || tipo.find("f64") != std::string::npos;
        SCOPED_TRACE(ins);
        if (op == "fma" || op == "mad") {
            EXPECT_FALSE(flotante) << "a fused multiply-add";
        } else if (op == "sqrt") {
            EXPECT_EQ(tipo.rfind("rn.", 0), 0u) << "a square root not correctly rounded";
            ++raices;
        } else if (op == "div") {
            if (!flotante) continue;
            EXPECT_EQ(tipo.rfind("rn.", 0), 0u) << "a quotient not correctly rounded";
            ++cocientes;
        } else {
            ADD_FAILURE() << "an approximate function";
        }
    }
    EXPECT_GT(raices, 0);
    EXPECT_GT(cocientes, 0);
}

}  // namespace
