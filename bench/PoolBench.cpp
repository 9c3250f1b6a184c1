// The CPU device's pool, in the figures that chose it (docs/pool.md): empty regions (what a
// launch costs the pool) and regions of 15 x 20 us, segmentarImagen at 0.1, 1, 12 and 100 MP on
// every core and on 2 threads against one thread, four Python threads segmenting at once, a
// tesel-batch -o run over 500 photographs; alone and with a busy process on every core beside
// it. Each figure is the median of several runs; the runs that are compared (the thread counts of
// one photograph, the batch's --jobs) alternate, round by round, the first of them changing each
// round, and the ratio of their medians is given: the machine may be shared, and a ratio from
// alternating runs is what one can trust, a single time is not.
//
//   tesel_bench_pool [--rounds N] [--only WORDS] [--load alone|loaded|both] [--jobs LIST]
//                    [--images DIR] [--python PATH]
//
// --only keeps the figures whose names hold one of the comma-separated words (empty, segment,
// 100 MP, Python, tesel-batch, ...); --jobs gives the batch's --jobs values to alternate (0: its
// default; the default list is 0 alone).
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

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string gImagesDirs = TESEL_IMAGES_DIR;
std::string gPython = TESEL_PYTHON;
int gRounds = 5;
std::string gLoad = "both";  // alone, loaded or both
std::vector<int> gJobs = {0};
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
    double median = 0;
    const char* unit = "ms";
    std::string note;
};
std::vector<Figure> gTable;

void record(const std::string& name, double median, const char* unit, const std::string& note) {
    std::printf("%-52s %10.3f %s  %s\n", name.c_str(), median, unit, note.c_str());
    std::fflush(stdout);
    gTable.push_back({name, median, unit, note});
}

// Runs each of `sides` (one run of a figure, its time) once uncounted, then `gRounds` times each,
// alternating, the first side changing each round; the medians, in the figure's unit.
std::vector<double> alternate(const std::vector<std::function<double()>>& sides, double scale) {
    std::vector<std::vector<double>> times(sides.size());
    for (const auto& side : sides) side();  // first use: caches, workers
    for (int r = 0; r < gRounds; ++r)
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(r)) % sides.size();
            times[i].push_back(sides[i]() * scale);
        }
    std::vector<double> medians;
    for (const auto& t : times) medians.push_back(median(t));
    return medians;
}

// Regions that do nothing, as the device's launches cut them: eight chunks a thread.
double emptyRegions(int threads) {
    constexpr int kRegions = 2000;
    const double t0 = now();
    for (int i = 0; i < kRegions; ++i)
        tesel::gpu::forEachPart(8 * threads, threads, [](int, int) {});
    return (now() - t0) / kRegions;
}

// 15 parts of 20 µs of work each.
double smallRegions(int threads) {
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
    const auto run = [&](int threads) {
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
        // The same picture on every thread count, or the figures mean nothing.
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
    const std::string name = "segmentarImagen " + ph.name + (loaded ? ", loaded" : "");
    const std::vector<double> m =
        alternate({[&] { return run(1); }, [&] { return run(all); }, [&] { return run(2); }}, 1e3);
    char note[96];
    record(name + ", 1 thread", m[0], "ms", "");
    std::snprintf(note, sizeof note, "1 thread / all cores %.2f", m[0] / m[1]);
    record(name + ", all cores", m[1], "ms", note);
    std::snprintf(note, sizeof note, "1 thread / 2 threads %.2f", m[0] / m[2]);
    record(name + ", 2 threads", m[2], "ms", note);
}

// A child process; its wall time, and its processor time in `processor`. Fails the benchmark
// when it fails.
double runProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                  double* processor = nullptr, std::string* output = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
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
    const std::vector<double> m =
        alternate({[&] {
                      std::string out;
                      runProcess({gPython, script.string(), photo},
                                 {"PYTHONPATH=" TESEL_PYTHON_PATH}, nullptr, &out);
                      return std::atof(out.c_str());
                  }},
                  1);
    record(std::string("four Python threads, 12 MP x 3 each") + (loaded ? ", loaded" : ""), m[0],
           "s", "");
}

// tesel-batch -o over 500 photographs (copies of the repository's photographs) into a folder
// made empty before each run (the old files go outside the timing: their pages may still be on
// their way to the disk), and, for the default --jobs, into the folder the run before wrote, so
// that every output replaces a file of the run before.
void batchFigure(bool loaded) {
    const fs::path in = gWork / "photographs", fresh = gWork / "fresh", same = gWork / "same";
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
    struct Side {
        int jobs;  // 0: its default
        bool replacing;
    };
    std::vector<Side> kinds;
    for (const int j : gJobs) kinds.push_back({j, false});
    kinds.push_back({0, true});
    std::vector<std::vector<double>> busy(kinds.size());
    std::vector<std::function<double()>> sides;
    for (size_t k = 0; k < kinds.size(); ++k)
        sides.push_back([&, k] {
            const fs::path out = kinds[k].replacing ? same : fresh;
            if (!kinds[k].replacing) fs::remove_all(out);
            std::vector<std::string> a = {TESEL_BATCH_PROGRAM, "--quiet", "-o", out.string()};
            if (kinds[k].jobs > 0)
                a.insert(a.begin() + 1, {"--jobs", std::to_string(kinds[k].jobs)});
            a.insert(a.end(), files.begin(), files.end());
            double processor = 0;
            const double wall = runProcess(a, {}, &processor);
            busy[k].push_back(processor / wall);
            return wall;
        });
    const std::vector<double> m = alternate(sides, 1);
    for (size_t k = 0; k < kinds.size(); ++k) {
        char note[96];
        std::snprintf(note, sizeof note, "cores busy: %.1f of %d", median(busy[k]),
                      tesel::gpu::hardwareThreads());
        record(std::string("tesel-batch -o, 500 photographs") +
                   (kinds[k].jobs > 0 ? ", --jobs " + std::to_string(kinds[k].jobs) : "") +
                   (kinds[k].replacing ? ", replacing the last run's" : "") +
                   (loaded ? ", loaded" : ""),
               m[k], "s", note);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A comma-separated list.
    const auto words = [](const std::string& v) {
        std::vector<std::string> w;
        for (size_t from = 0; from <= v.size();) {
            const size_t comma = std::min(v.find(',', from), v.size());
            w.push_back(v.substr(from, comma - from));
            from = comma + 1;
        }
        return w;
    };
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i], v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--rounds") {
            gRounds = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--images") {
            gImagesDirs = v;
        } else if (a == "--python") {
            gPython = v;
        } else if (a == "--load") {
            gLoad = v;
        } else if (a == "--only") {
            gOnly = words(v);
        } else if (a == "--jobs") {
            gJobs.clear();
            for (const std::string& w : words(v)) gJobs.push_back(std::atoi(w.c_str()));
        } else {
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
        for (const char* kind : {"empty regions", "15 x 20 us regions"}) {
            const std::string name = std::string(kind) + where;
            if (!wanted(name)) continue;
            const auto region = kind[0] == 'e' ? emptyRegions : smallRegions;
            const std::vector<double> m =
                alternate({[&] { return region(all); }, [&] { return region(2); }}, 1e6);
            record(name + ", all cores", m[0], "us", "");
            record(name + ", 2 threads", m[1], "us", "");
        }
        for (const Photograph& ph : photographs)
            if (wanted("segmentarImagen " + ph.name + where)) segmentFigures(ph, loaded);
        if (!gPython.empty() && wanted("four Python threads" + where)) pythonFigure(loaded);
        if (wanted("tesel-batch" + where)) batchFigure(loaded);
    }
    std::printf("\n| figure | median | |\n|---|---|---|\n");
    for (const Figure& f : gTable)
        std::printf("| %s | %.3f %s | %s |\n", f.name.c_str(), f.median, f.unit, f.note.c_str());
    fs::remove_all(gWork);
    return 0;
}
