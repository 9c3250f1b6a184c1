// The two methods side by side: the whole segmentarImagen of a photograph of about 1 MP and of
// 12 MP with the tiles method and with the regions method, alternating, on all cores, two threads
// and one. Prints the medians and the regions method's ratio to the tiles method's.
//
//   tesel_bench_methods [--images DIR] [--runs N] [--threads LIST] [--only tiles|regions]
//
// LIST is like 0,2,1 (0: all cores). --only runs one method alone on the 12 MP photograph, once
// a run, so that a process's peak memory (/usr/bin/time -v) is that method's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CarpetasDeFotos.h"
#include "document/ImagenBMP.h"
#include "document/Regiones.h"
#include "document/Segmentacion.h"
#include "platform/gpu/Platform.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One run's time in milliseconds; the record's rows are restored first from `input`.
double timeRun(ImagenBMP& image, const std::vector<unsigned char>& input,
               const ParametrosSegmentacion& p) {
    std::memcpy(image.pixelRows, input.data(), input.size());
    const auto t0 = std::chrono::steady_clock::now();
    const ResultadoSegmentacion r = segmentarImagen(image, p);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r.ok()) {
        std::fprintf(stderr, "tesel_bench_methods: a run failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string dirs = TESEL_IMAGES_DIR;
    int runs = 11;
    std::vector<int> threadCounts = {0, 2, 1};
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--images")
            dirs = argv[i + 1];
        else if (a == "--only")
            only = argv[i + 1];
        else if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--threads") {
            threadCounts.clear();
            for (const char* s = argv[i + 1]; *s;) {
                threadCounts.push_back(std::atoi(s));
                while (*s && *s != ',') ++s;
                if (*s == ',') ++s;
            }
        }
    }
    if (!only.empty()) {
        SegmentationMethod method;
        ImagenBMP image;
        const std::string path = buscarFoto(dirs, "mosaic_4000x3000.bmp");
        if (!parseMethod(only, method) || path.empty() ||
            !image.loadBMP(std::wstring(path.begin(), path.end())))
            return 1;
        const std::vector<unsigned char> input(image.pixelRows,
                                               image.pixelRows + image.infoHeader->biSizeImage);
        for (int k = 0; k < runs; ++k)
            timeRun(image, input, ParametrosSegmentacion::defaultsFor(method));
        return 0;
    }
    std::printf("| photograph | threads | tiles (ms) | regions (ms) | regions / tiles |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const char* name : {"astronaut_1000x800.bmp", "mosaic_4000x3000.bmp"}) {
        const std::string path = buscarFoto(dirs, name);
        ImagenBMP image;
        if (path.empty() || !image.loadBMP(std::wstring(path.begin(), path.end()))) {
            std::fprintf(stderr, "tesel_bench_methods: %s not found\n", name);
            return 1;
        }
        const std::vector<unsigned char> input(image.pixelRows,
                                               image.pixelRows + image.infoHeader->biSizeImage);
        const ParametrosSegmentacion tiles;
        const ParametrosSegmentacion regions =
            ParametrosSegmentacion::defaultsFor(SegmentationMethod::Regions);
        for (int threads : threadCounts) {
            tesel::gpu::setCpuThreads(threads);
            timeRun(image, input, tiles);  // warm the blocks of both
            timeRun(image, input, regions);
            std::vector<double> t, r;
            for (int k = 0; k < runs; ++k) {
                t.push_back(timeRun(image, input, tiles));
                r.push_back(timeRun(image, input, regions));
            }
            const double mt = median(t), mr = median(r);
            std::printf("| %s | %s | %.1f | %.1f | %.2f× |\n", name,
                        threads == 0 ? "all" : std::to_string(threads).c_str(), mt, mr, mr / mt);
            std::fflush(stdout);
        }
    }
    tesel::gpu::setCpuThreads(0);
    return 0;
}
