// The CPU device's pool, in the figures that decide it: empty regions (what a launch costs the
// pool), segmentarImagen at 0.1, 1, 12 and 100 MP on every core and on 2 threads, against one
// thread, alone and with a busy process on every core beside it; four Python threads segmenting
// at once; a tesel-batch -o run over 500 photographs. Each figure is the median of several runs;
// with both forms of the pool built in, their runs alternate, round by round, the first side
// changing each round, and the ratio of their medians is given (the machine is shared: a
// ratio from alternating runs is what one can trust, a single time is not).
//
//   tesel_bench_pool [--rounds N] [--only WORDS] [--load alone|loaded|both] [--images DIR]
//                    [--python PATH]
//
// --only keeps the figures whose names hold one of the comma-separated words (empty, segment,
// 100MP, python, batch, load, ...).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CarpetasDeFotos.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"
#include "platform/gpu/PoolForms.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tesel::gpu::detail::PoolForm;

std::string gImagesDirs = TESEL_IMAGES_DIR;
std::string gPython = TESEL_PYTHON;
int gRounds = 5;
std::string gLoad = "both";  // alone, loaded or both
std::vector<std::string> gOnly;
fs::path gWork;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool wanted(const std::string& name) {
    if (gOnly.empty()) return true;
    return std::any_of(gOnly.begin(), gOnly.end(),
                       [&](const std::string& w) { return name.find(w) != std::string::npos; });
}

// A busy process on every core: children that spin until they are stopped.
class Load {
  public:
    explicit Load(bool on) {
        if (!on) return;
        for (int i = 0; i < tesel::gpu::hardwareThreads(); ++i) {
            const pid_t p = fork();
            if (p == 0) {
                volatile unsigned long long x = 0;
                for (;;) x = x + 1;
            }
            if (p > 0) children_.push_back(p);
        }
    }
    ~Load() {
        for (const pid_t p : children_) kill(p, SIGKILL);
        for (const pid_t p : children_) waitpid(p, nullptr, 0);
    }

  private:
    std::vector<pid_t> children_;
};

struct Figure {
    std::string name;
    double own = 0, tbb = 0;  // medians, in the figure's unit
    const char* unit = "ms";
    std::string note;
};
std::vector<Figure> gTable;

// Runs `measure` (one run of the figure on the pool of the moment, its time) for both forms,
// alternating, and records the medians.
void compare(const std::string& name, const char* unit, double scale,
             const std::function<double(PoolForm)>& measure, const std::string& note = {}) {
    std::vector<double> own, tbb;
    measure(PoolForm::Own);  // each side once, not counted: first use, caches
    measure(PoolForm::Tbb);
    if (std::getenv("POOL_ONLY")) gRounds *= 4;
    for (int r = 0; r < gRounds; ++r)
        for (const PoolForm f : r % 2 ? std::vector{PoolForm::Tbb, PoolForm::Own}
                                      : std::vector{PoolForm::Own, PoolForm::Tbb}) {
            if (const char* only = std::getenv("POOL_ONLY"))
                if ((f == PoolForm::Tbb) != (std::string(only) == "tbb")) continue;
            const double t = measure(f);
            (f == PoolForm::Own ? own : tbb).push_back(t * scale);
            if (std::getenv("POOL_VERBOSE"))
                std::printf("   %s %.3f\n", f == PoolForm::Own ? "own" : "tbb", t * scale);
        }
    Figure fig{name, median(own), median(tbb), unit, note};
    std::printf("%-44s own %10.3f %s   oneTBB %10.3f %s   oneTBB/own %.2f  %s\n", name.c_str(),
                fig.own, unit, fig.tbb, unit, fig.tbb / fig.own, note.c_str());
    std::fflush(stdout);
    gTable.push_back(fig);
}

void inProcess(PoolForm f) {
    tesel::gpu::detail::usePoolForm(f);
}

// Regions that do nothing, as the device's launches cut them: eight chunks a thread.
double emptyRegions(PoolForm f, int threads) {
    inProcess(f);
    constexpr int kRegions = 2000;
    const double t0 = now();
    for (int i = 0; i < kRegions; ++i)
        tesel::gpu::forEachPart(8 * threads, threads, [](int, int) {});
    return (now() - t0) / kRegions;
}

// 15 parts of 20 µs of work each.
double smallRegions(PoolForm f, int threads) {
    inProcess(f);
    constexpr int kRegions = 500;
    const double t0 = now();
    for (int i = 0; i < kRegions; ++i)
        tesel::gpu::forEachPart(15, threads, [](int, int) {
            const double until = now() + 20e-6;
            while (now() < until) {
            }
        });
    return (now() - t0) / kRegions;
}

// The photograph mirrored tile by tile to w x h, as a 24-bit BMP file's bytes.
std::vector<unsigned char> syntheticBMP(int w, int h) {
    static std::string base;
    static int bw = 0, bh = 0;
    if (base.empty()) {
        std::ifstream in(buscarFoto(gImagesDirs, "astronaut_1000x800.bmp"), std::ios::binary);
        base.assign(std::istreambuf_iterator<char>(in), {});
        if (base.size() < 54) return {};
        std::memcpy(&bw, base.data() + 18, 4);
        std::memcpy(&bh, base.data() + 22, 4);
    }
    const size_t bstride = (3 * static_cast<size_t>(bw) + 3) / 4 * 4;
    const size_t stride = (3 * static_cast<size_t>(w) + 3) / 4 * 4;
    std::vector<unsigned char> f(54 + stride * static_cast<size_t>(h), 0);
    std::memcpy(f.data(), base.data(), 54);
    const uint32_t size = static_cast<uint32_t>(f.size()),
                   image = static_cast<uint32_t>(f.size() - 54);
    std::memcpy(f.data() + 2, &size, 4);
    std::memcpy(f.data() + 18, &w, 4);
    std::memcpy(f.data() + 22, &h, 4);
    std::memcpy(f.data() + 34, &image, 4);
    for (int y = 0; y < h; ++y) {
        const int ty = y / bh, my = ty % 2 ? bh - 1 - y % bh : y % bh;
        unsigned char* row = f.data() + 54 + static_cast<size_t>(y) * stride;
        const unsigned char* from = reinterpret_cast<const unsigned char*>(base.data()) + 54 +
                                    static_cast<size_t>(my) * bstride;
        for (int x = 0; x < w; ++x) {
            const int tx = x / bw, mx = tx % 2 ? bw - 1 - x % bw : x % bw;
            std::memcpy(row + 3 * static_cast<size_t>(x), from + 3 * static_cast<size_t>(mx), 3);
        }
    }
    return f;
}

struct Photograph {
    std::string name;
    int w, h;
    int calls;  // segmentations a run, so that a run is long enough to time
};

unsigned long long hashOf(const unsigned char* p, size_t n) {
    unsigned long long h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

void segmentFigures(const Photograph& ph, bool loaded) {
    const std::vector<unsigned char> file = syntheticBMP(ph.w, ph.h);
    ImagenBMP img;
    if (file.empty() || !img.loadBMPFromMemory(file.data(), file.size())) {
        std::fprintf(stderr, "tesel_bench_pool: the %s photograph could not be made\n",
                     ph.name.c_str());
        std::exit(1);
    }
    const size_t bytes = img.infoHeader->biSizeImage;
    const std::vector<unsigned char> input(img.pixelRows, img.pixelRows + bytes);
    unsigned long long expected = 0;
    const auto run = [&](PoolForm f, int threads) {
        inProcess(f);
        tesel::gpu::setCpuThreads(threads);
        double total = 0;
        for (int c = 0; c < ph.calls; ++c) {
            std::memcpy(img.pixelRows, input.data(), bytes);
            const double t0 = now();
            if (!segmentarImagen(img).ok()) {
                std::fprintf(stderr, "tesel_bench_pool: segmentarImagen failed\n");
                std::exit(1);
            }
            total += now() - t0;
        }
        // The same picture on every thread count and either pool, or the figures mean nothing.
        const unsigned long long h = hashOf(img.pixelRows, bytes);
        if (expected == 0) expected = h;
        if (h != expected) {
            std::fprintf(stderr, "tesel_bench_pool: the %s picture differs on %d threads\n",
                         ph.name.c_str(), threads);
            std::exit(1);
        }
        tesel::gpu::setCpuThreads(0);
        return total / ph.calls;
    };
    const int all = tesel::gpu::hardwareThreads();
    const std::string where = loaded ? ", loaded" : "";
    // One thread uses no pool: the same for both forms, the figure the others are held against.
    std::vector<double> one;
    run(PoolForm::Own, 1);
    for (int r = 0; r < gRounds; ++r) one.push_back(run(PoolForm::Own, 1) * 1e3);
    const double single = median(one);
    std::printf("%-44s %10.3f ms\n", ("segmentarImagen " + ph.name + ", 1 thread" + where).c_str(),
                single);
    for (const int threads : {all, 2}) {
        const std::string name = "segmentarImagen " + ph.name + ", " +
                                 (threads == all ? "all cores" : "2 threads") + where;
        compare(name, "ms", 1e3, [&](PoolForm f) { return run(f, threads); });
        Figure& fig = gTable.back();
        char note[96];
        std::snprintf(note, sizeof note, "1 thread / own %.2f, / oneTBB %.2f", single / fig.own,
                      single / fig.tbb);
        fig.note = note;
        std::printf("%-44s %s\n", "", note);
    }
}

// A child process with TESEL_POOL set for the form; its wall time, and its processor time in
// `processor`. Fails the benchmark when it fails.
double runProcess(PoolForm f, const std::vector<std::string>& args,
                  const std::vector<std::string>& extraEnv, double* processor = nullptr,
                  std::string* output = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TESEL_POOL=", 11) != 0) env.emplace_back(*e);
    env.push_back(std::string("TESEL_POOL=") + (f == PoolForm::Tbb ? "tbb" : "own"));
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> a = args;
    std::vector<char*> argv, envp;
    for (std::string& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const fs::path out = gWork / "output.txt";
    const double t0 = now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "tesel_bench_pool: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    const double wall = now() - t0;
    if (processor)
        *processor = use.ru_utime.tv_sec + use.ru_stime.tv_sec +
                     (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    if (output) {
        std::ifstream in(out);
        output->assign(std::istreambuf_iterator<char>(in), {});
    }
    return wall;
}

// Four threads of one Python process, each segmenting a 12 MP array three times; the time from
// the first segmentation's start to the last one's end, as the script measures it.
void pythonFigure(bool loaded) {
    const fs::path script = gWork / "four_threads.py";
    std::ofstream(script) << R"(import os, sys, threading, time
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np
import tesel
base = tesel.read(sys.argv[1])
image = np.ascontiguousarray(np.tile(base, (4, 4, 1))[:3000, :4000])
tesel.segment(image)
start = threading.Barrier(4)
def work():
    start.wait()
    for _ in range(3):
        tesel.segment(image)
threads = [threading.Thread(target=work) for _ in range(4)]
t0 = time.perf_counter()
for t in threads:
    t.start()
for t in threads:
    t.join()
print(time.perf_counter() - t0)
)";
    const std::string photo = buscarFoto(gImagesDirs, "astronaut_1000x800.bmp");
    compare(std::string("four Python threads, 12 MP x 3 each") + (loaded ? ", loaded" : ""), "s", 1,
            [&](PoolForm f) {
                std::string out;
                runProcess(f, {gPython, script.string(), photo},
                           {"PYTHONPATH=" + std::string(TESEL_PYTHON_PATH)}, nullptr, &out);
                return std::atof(out.c_str());
            });
}

// tesel-batch -o over 500 photographs: copies of the repository's photographs.
void batchFigure(bool loaded) {
    const fs::path in = gWork / "photographs", out = gWork / "out";
    std::vector<std::string> files;
    if (!fs::exists(in)) {
        fs::create_directories(in);
        const char* names[] = {"astronaut_1000x800.bmp", "coffee_600x400.bmp",
                               "astronaut_512x512.bmp"};
        for (int i = 0; i < 500; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "foto%03d.bmp", i);
            fs::copy_file(buscarFoto(gImagesDirs, names[i % 3]), in / name);
        }
    }
    for (const auto& e : fs::directory_iterator(in)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    fs::create_directories(out);
    std::vector<std::string> args = {TESEL_BATCH_PROGRAM, "--quiet", "-o", out.string()};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<double> busy[2];
    compare(std::string("tesel-batch -o, 500 photographs") + (loaded ? ", loaded" : ""), "s", 1,
            [&](PoolForm f) {
                double processor = 0;
                const double wall = runProcess(f, args, {}, &processor);
                busy[f == PoolForm::Tbb].push_back(processor / wall);
                return wall;
            });
    char note[128];
    std::snprintf(note, sizeof note, "cores busy: own %.1f, oneTBB %.1f of %d", median(busy[0]),
                  median(busy[1]), tesel::gpu::hardwareThreads());
    gTable.back().note = note;
    std::printf("%-44s %s\n", "", note);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--rounds")
            gRounds = std::max(1, std::atoi(v.c_str()));
        else if (a == "--images")
            gImagesDirs = v;
        else if (a == "--python")
            gPython = v;
        else if (a == "--load")
            gLoad = v;
        else if (a == "--only")
            for (size_t from = 0; from <= v.size();) {
                const size_t comma = std::min(v.find(',', from), v.size());
                gOnly.push_back(v.substr(from, comma - from));
                from = comma + 1;
            }
        else {
            std::fprintf(stderr, "tesel_bench_pool: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    char work[] = "/tmp/tesel-bench-pool-XXXXXX";
    if (buscarFoto(gImagesDirs, "astronaut_1000x800.bmp").empty() || mkdtemp(work) == nullptr) {
        std::fprintf(stderr, "tesel_bench_pool: no astronaut_1000x800.bmp in %s\n",
                     gImagesDirs.c_str());
        return 1;
    }
    gWork = work;
    const int all = tesel::gpu::hardwareThreads();
    std::printf("%d cores, %d rounds a figure\n", all, gRounds);
    const std::vector<Photograph> photographs = {{"0.1 MP", 400, 250, 40},
                                                 {"1 MP", 1000, 1000, 8},
                                                 {"12 MP", 4000, 3000, 1},
                                                 {"100 MP", 12000, 8400, 1}};
    for (const bool loaded : {false, true}) {
        if (gLoad != "both" && (gLoad == "loaded") != loaded) continue;
        const std::string where = loaded ? ", loaded" : "";
        Load load(loaded);
        for (const int threads : {all, 2}) {
            const std::string t = threads == all ? "all cores" : "2 threads";
            if (wanted("empty regions, " + t + where))
                compare("empty regions, " + t + where, "us", 1e6,
                        [&](PoolForm f) { return emptyRegions(f, threads); });
            if (wanted("15 x 20 us regions, " + t + where))
                compare("15 x 20 us regions, " + t + where, "us", 1e6,
                        [&](PoolForm f) { return smallRegions(f, threads); });
        }
        for (const Photograph& ph : photographs)
            if (wanted("segmentarImagen " + ph.name + where)) segmentFigures(ph, loaded);
        if (!gPython.empty() && wanted("python" + where)) pythonFigure(loaded);
        if (wanted("batch" + where)) batchFigure(loaded);
    }
    std::printf("\n| figure | own | oneTBB | oneTBB / own | |\n|---|---|---|---|---|\n");
    for (const Figure& f : gTable)
        std::printf("| %s | %.3f %s | %.3f %s | %.2f | %s |\n", f.name.c_str(), f.own, f.unit,
                    f.tbb, f.unit, f.tbb / f.own, f.note.c_str());
    fs::remove_all(gWork);
    return 0;
}
