// The segmentation on the CPU device: the whole `segment` and each kernel, on one core and on all,
// for a photograph of about 1000 x 800 and one of 12 MP; and in the same run the plain
// single-threaded reference, whose output must be identical. Prints medians, ratios and the cost
// of a pixel. --large adds the whole segment of a 100 MP photograph (the 12 MP mosaic mirrored
// into 3 x 3 tiles, cut to 12,000 x 8,400), checked once against the reference (about 35 s).
//
//   tesel_bench_segmentation [--images DIR] [--large] [--benchmark_repetitions=N]
//                            [Google Benchmark flags]
//
// The photographs are looked for in DIR, by default in the repository's data/ and, for the 12 MP
// one, in the build's bench/data/; without them the program fails.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CarpetasDeFotos.h"
#include "RecordPlanes.h"
#include "ReferenceSegmentation.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "engine/ImagenCUDA.h"
#include "engine/kernels/Kernels.h"
#include "platform/gpu/Platform.h"

namespace {

std::string gImagesDirs = TESEL_IMAGES_DIR;  // folders separated by ':'
std::vector<std::string> gImages = {"astronaut_1000x800.bmp", "mosaic_4000x3000.bmp"};
const std::string kLarge = "mosaic100_12000x8400";  // made from the mosaic, not read

// The first folder that holds the photograph, or nothing.
std::string pathOf(const std::string& name) {
    return buscarFoto(gImagesDirs, name);
}

// The mosaic mirrored tile by tile, so that no seam is a straight cut.
referencia::Planos mirrored(const referencia::Planos& p, int w, int h) {
    referencia::Planos out;
    if (p.ancho == 0) return out;
    out.ancho = w;
    out.alto = h;
    const size_t n = static_cast<size_t>(w) * h;
    out.R.resize(n);
    out.G.resize(n);
    out.B.resize(n);
    for (int y = 0; y < h; ++y) {
        const int ty = y / p.alto, my = ty % 2 ? p.alto - 1 - y % p.alto : y % p.alto;
        for (int x = 0; x < w; ++x) {
            const int tx = x / p.ancho, mx = tx % 2 ? p.ancho - 1 - x % p.ancho : x % p.ancho;
            const size_t i = static_cast<size_t>(my) * p.ancho + mx, o = size_t(y) * w + x;
            out.R[o] = p.R[i];
            out.G[o] = p.G[i];
            out.B[o] = p.B[i];
        }
    }
    return out;
}

const referencia::Planos& photograph(const std::string& name) {
    static std::map<std::string, referencia::Planos> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache
                 .emplace(name, name == kLarge
                                    ? mirrored(photograph("mosaic_4000x3000.bmp"), 12000, 8400)
                                    : referencia::leerBMP(pathOf(name)))
                 .first;
    return it->second;
}

ImagenBMP& record() {
    static ImagenBMP img;
    return img;
}

// The whole segment, from the uploaded planes (the upload is not timed).
void BM_Segment(benchmark::State& state, std::string image) {
    const referencia::Planos& in = photograph(image);
    if (in.ancho == 0) return state.SkipWithError(("no photograph " + image).c_str());
    const int cores = static_cast<int>(state.range(0));
    tesel::gpu::setCpuThreads(cores);
    ImagenBMP& img = record();
    referencia::ponerPlanos(img, in);
    for (auto _ : state) {
        state.PauseTiming();
        img.engine->uploadImage(img.planos());
        state.ResumeTiming();
        if (!img.engine->segment(50, 50, 0.2f, 0.2f).ok()) state.SkipWithError("segment failed");
    }
    img.engine->downloadImage(img.planos());
    // Identical to the plain reference, or the figures mean nothing.
    static std::map<std::string, bool> checked;
    if (!checked[image]) {
        referencia::Planos ref = in;
        referencia::segmentar(ref, {});
        if (!referencia::mismosPlanos(referencia::planosDe(img), ref))
            state.SkipWithError("output differs from the reference");
        checked[image] = true;
    }
    state.counters["cores"] = cores;
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(in.R.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    tesel::gpu::setCpuThreads(0);
}

// The photograph as a 24-bit BMP file's bytes: rows bottom-up, blue, green, red, padded.
std::vector<unsigned char> archivoBMP(const referencia::Planos& p) {
    const size_t paso = (3 * static_cast<size_t>(p.ancho) + 3) / 4 * 4;
    const size_t filas = paso * static_cast<size_t>(p.alto);
    std::vector<unsigned char> f(54 + filas, 0);
    const auto poner = [&f](size_t at, uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) f[at + k] = static_cast<unsigned char>(v >> (8 * k));
    };
    f[0] = 'B';
    f[1] = 'M';
    poner(2, static_cast<uint32_t>(f.size()), 4);
    poner(10, 54, 4);
    poner(14, 40, 4);
    poner(18, static_cast<uint32_t>(p.ancho), 4);
    poner(22, static_cast<uint32_t>(p.alto), 4);
    poner(26, 1, 2);
    poner(28, 24, 2);
    poner(34, static_cast<uint32_t>(filas), 4);
    for (int y = 0; y < p.alto; ++y)
        for (int x = 0; x < p.ancho; ++x) {
            const size_t i = static_cast<size_t>(y) * p.ancho + x;
            unsigned char* px = &f[54 + static_cast<size_t>(p.alto - 1 - y) * paso + 3 * size_t(x)];
            px[0] = p.B[i];
            px[1] = p.G[i];
            px[2] = p.R[i];
        }
    return f;
}

// What the programs run for a photograph in memory: segmentarImagen from the record's pixel rows
// to its pixel rows (putting the input rows back is not timed).
void BM_SegmentarImagen(benchmark::State& state, std::string image) {
    const referencia::Planos& in = photograph(image);
    if (in.ancho == 0) return state.SkipWithError(("no photograph " + image).c_str());
    const int cores = static_cast<int>(state.range(0));
    tesel::gpu::setCpuThreads(cores);
    static std::string cargada;
    static std::unique_ptr<ImagenBMP> img;
    static std::vector<unsigned char> entrada;
    if (cargada != image) {
        img.reset();
        const std::vector<unsigned char> archivo = archivoBMP(in);
        img = std::make_unique<ImagenBMP>();
        if (!img->loadBMPFromMemory(archivo.data(), archivo.size()))
            return state.SkipWithError("the record could not be loaded");
        entrada.assign(img->pixelRows, img->pixelRows + img->infoHeader->biSizeImage);
        cargada = image;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(img->pixelRows, entrada.data(), entrada.size());
        state.ResumeTiming();
        if (!segmentarImagen(*img).ok()) state.SkipWithError("segmentarImagen failed");
    }
    // Identical to the plain reference, or the figures mean nothing.
    static std::map<std::string, bool> checked;
    if (!checked[image]) {
        referencia::Planos ref = in;
        referencia::segmentar(ref, {});
        const std::vector<unsigned char> esperado = archivoBMP(ref);
        if (!std::equal(esperado.begin() + 54, esperado.end(), img->pixelRows))
            state.SkipWithError("output differs from the reference");
        checked[image] = true;
    }
    state.counters["cores"] = cores;
    tesel::gpu::setCpuThreads(0);
}

// The plain reference, single-threaded.
void BM_Reference(benchmark::State& state, std::string image) {
    const referencia::Planos& in = photograph(image);
    if (in.ancho == 0) return state.SkipWithError(("no photograph " + image).c_str());
    for (auto _ : state) {
        state.PauseTiming();
        referencia::Planos planes = in;
        state.ResumeTiming();
        referencia::segmentar(planes, {});
        benchmark::DoNotOptimize(planes.R.data());
    }
    state.counters["cores"] = 1;
}

// Each kernel on its own, on device buffers prepared as the pipeline leaves them.
struct KernelStage {
    tagRGBTriplet rgb{};
    tagYCbCrTriplet ycc{};
    size_t pitch = 0;
    short* labelPunto = nullptr;
    size_t labelPitch = 0;
    short* labelRegion = nullptr;
    float3* medias = nullptr;
    int W = 0, H = 0, Bx = 0, By = 0;

    explicit KernelStage(const referencia::Planos& p) : W(p.ancho), H(p.alto) {
        Bx = (W - 1) / 20;
        By = (H - 1) / 20;
        unsigned char** planes[] = {&rgb.R, &rgb.G, &rgb.B, &ycc.Y, &ycc.Cb, &ycc.Cr};
        for (unsigned char** plane : planes) {
            cudaMallocPitch(reinterpret_cast<void**>(plane), &pitch, W, H);
            cudaMemset2D(*plane, pitch, 0, W, H);
        }
        cudaMemcpy2D(rgb.R, pitch, p.R.data(), W, W, H, cudaMemcpyHostToDevice);
        cudaMemcpy2D(rgb.G, pitch, p.G.data(), W, W, H, cudaMemcpyHostToDevice);
        cudaMemcpy2D(rgb.B, pitch, p.B.data(), W, W, H, cudaMemcpyHostToDevice);
        cudaMallocPitch(reinterpret_cast<void**>(&labelPunto), &labelPitch, W * 2, H);
        cudaMalloc(reinterpret_cast<void**>(&labelRegion), Bx * By * 2);
        cudaMalloc(reinterpret_cast<void**>(&medias), Bx * By * sizeof(float3));
    }
    ~KernelStage() {
        for (unsigned char* plane : {rgb.R, rgb.G, rgb.B, ycc.Y, ycc.Cb, ycc.Cr}) cudaFree(plane);
        cudaFree(labelPunto);
        cudaFree(labelRegion);
        cudaFree(medias);
    }
    void run(int kernel) {
        const dim3 block(20, 20), conversion(W / 20, H / 20), tiles(Bx, By);
        punto seed{};
        seed.x = seed.y = 10;
        switch (kernel) {
            case 0:
                tesel::gpu::launch<&kernels::RGBtoYCbCr>(conversion, block, 0, rgb, ycc, pitch);
                break;
            case 1:
                tesel::gpu::launch<&kernels::regionGrowingOnDevice>(
                    tiles, block, 0, seed, labelPitch / 2, labelPunto, Bx * By, medias, pitch, ycc,
                    50, 0.2f);
                break;
            case 2:
                tesel::gpu::launch<&kernels::regionGrowingOnDevice2>(
                    dim3(1), block, Bx * By * 2, labelRegion, Bx, By, medias, 50, 0.2f);
                break;
            case 3:
                tesel::gpu::launch<&kernels::regionGrowingOnDevice3>(
                    tiles, block, 0, labelRegion, labelPitch / 2, labelPunto, pitch, ycc);
                break;
            case 4:
                tesel::gpu::launch<&kernels::YCbCrtoRGB>(conversion, block, 0, rgb, ycc, pitch);
                break;
        }
        cudaThreadSynchronize();
    }
};

const char* const kKernelNames[] = {"RGBtoYCbCr", "regionGrowingOnDevice", "regionGrowingOnDevice2",
                                    "regionGrowingOnDevice3", "YCbCrtoRGB"};

void BM_Kernel(benchmark::State& state, std::string image, int kernel) {
    const referencia::Planos& in = photograph(image);
    if (in.ancho == 0) return state.SkipWithError(("no photograph " + image).c_str());
    const int cores = static_cast<int>(state.range(0));
    tesel::gpu::setCpuThreads(cores);
    KernelStage stage(in);
    for (int k = 0; k < kernel; ++k) stage.run(k);  // the inputs this kernel reads
    for (auto _ : state) stage.run(kernel);
    if (cudaGetLastError() != cudaSuccess) state.SkipWithError("a launch failed");
    state.counters["cores"] = cores;
    tesel::gpu::setCpuThreads(0);
}

double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Keeps the medians and the fastest runs to print the ratios at the end. On a shared machine
// the fastest run is the steadier figure; both are printed.
class Reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> medians, minimums;  // run name -> real time in ms
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.aggregate_name == "median") medians[r.run_name.str()] = r.GetAdjustedRealTime();
            if (r.aggregate_name == "min") minimums[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc;) {
        const std::string a = argv[i];
        int used = 0;
        if (a == "--images" && i + 1 < argc) {
            gImagesDirs = argv[i + 1];
            used = 2;
        } else if (a == "--large") {
            gImages.push_back(kLarge);
            used = 1;
        }
        if (used == 0) {
            ++i;
            continue;
        }
        std::copy(argv + i + used, argv + argc, argv + i);
        argc -= used;
    }
    // Figures without their photographs would be no figures: fail before anything runs.
    for (const std::string& image : gImages)
        if ((image != kLarge && pathOf(image).empty()) || photograph(image).ancho == 0) {
            std::fprintf(stderr, "tesel_bench_segmentation: no photograph %s in %s\n",
                         image.c_str(), gImagesDirs.c_str());
            return 1;
        }
    const int all = tesel::gpu::hardwareThreads();
    for (const std::string& image : gImages) {
        const std::string name = image.substr(0, image.find('_'));
        benchmark::RegisterBenchmark(("segment/" + name).c_str(), BM_Segment, image)
            ->Arg(1)
            ->Arg(all)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark(("segmentarImagen/" + name).c_str(), BM_SegmentarImagen, image)
            ->Arg(1)
            ->Arg(all)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", fastest);
        if (image == kLarge) continue;  // the whole segment only
        for (int k = 0; k < 5; ++k)
            benchmark::RegisterBenchmark((std::string(kKernelNames[k]) + "/" + name).c_str(),
                                         BM_Kernel, image, k)
                ->Arg(1)
                ->Arg(all)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark(("reference/" + name).c_str(), BM_Reference, image)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->ComputeStatistics("min", fastest);
    }
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, reps.data());
    args.insert(args.begin() + 2, aggregates.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const auto* table : {&reporter.medians, &reporter.minimums}) {
        std::printf("\n%s, %d hardware threads:\n",
                    table == &reporter.medians ? "medians" : "fastest runs", all);
        for (const std::string& image : gImages) {
            const std::string name = image.substr(0, image.find('_'));
            auto get = [&](const std::string& key) {
                auto it = table->find(key);
                return it == table->end() ? 0.0 : it->second;
            };
            const double one = get("segment/" + name + "/1/real_time");
            const double many = get("segment/" + name + "/" + std::to_string(all) + "/real_time");
            const double ref = get("reference/" + name + "/iterations:1/repeats:3/real_time");
            if (one <= 0) continue;
            std::printf("  %-10s segment %8.1f ms on 1 core, %7.1f ms on %d; ", name.c_str(), one,
                        many, all);
            if (ref > 0)  // the large photograph's reference is only compared, not timed
                std::printf("reference %9.1f ms; 1 core %.1fx the reference; ", ref, ref / one);
            std::printf("%d cores %.2fx one (%.2f x cores)\n", all, many > 0 ? one / many : 0.0,
                        many > 0 ? one / many / all : 0.0);
            const double pixels = static_cast<double>(photograph(image).R.size());
            std::printf("  %-10s a pixel: %.2f ns on 1 core, %.2f ns on %d\n", name.c_str(),
                        one * 1e6 / pixels, many * 1e6 / pixels, all);
        }
        // segmentarImagen's cost of a pixel at each size, and how far apart the sizes are.
        for (const bool todos : {false, true}) {
            double menor = 0, mayor = 0;
            std::printf("  segmentarImagen a pixel on %d:", todos ? all : 1);
            for (const std::string& image : gImages) {
                const std::string name = image.substr(0, image.find('_'));
                const auto it = table->find("segmentarImagen/" + name + "/" +
                                            std::to_string(todos ? all : 1) + "/real_time");
                if (it == table->end()) continue;
                const double ns =
                    it->second * 1e6 / static_cast<double>(photograph(image).R.size());
                std::printf(" %s %.2f ns,", name.c_str(), ns);
                menor = menor == 0 ? ns : std::min(menor, ns);
                mayor = std::max(mayor, ns);
            }
            std::printf(" the dearest %.2fx the cheapest\n", menor > 0 ? mayor / menor : 0.0);
        }
    }
    benchmark::Shutdown();
    return 0;
}
