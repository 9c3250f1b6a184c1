// tesel-batch over many photographs: one `tesel-batch -o DIR FILES...` run over 500 photographs of
// 1000 x 800 (crops of the 12 MP mosaic at 500 places), as a whole process, on every core and on
// 2 and 1 threads (TESEL_CPU_THREADS), and on 2 cores (the process pinned to two, as on a small
// CI machine). With --reference, the same run of another build's tesel-batch alternates with it,
// iteration by iteration, and the median of each side and their ratio are reported (a ratio above
// 1: this build does more photographs a second). The two must write the same files.
//
//   tesel_bench_batch [--reference PATH] [--files N] [--images DIR] [--jobs N]
//                     [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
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
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CarpetasDeFotos.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string gImagesDirs = TESEL_IMAGES_DIR;  // folders separated by ':'
std::string gOurs = TESEL_BATCH_PROGRAM;
std::string gReference;
std::string gJobs;  // --jobs for our side; empty: its default
int gFiles = 500;
fs::path gWork;
std::vector<std::string> gInputs;

std::string pathOf(const std::string& name) {
    return buscarFoto(gImagesDirs, name);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 1000 x 800 crops of the mosaic (a canonical 24-bit BMP, rows bottom-up), at places spread
// over it, each a canonical BMP of its own.
bool makePhotographs(const std::string& mosaicPath) {
    const std::string mosaic = readFile(mosaicPath);
    if (mosaic.size() < 54) return false;
    int32_t mw = 0, mh = 0;
    std::memcpy(&mw, mosaic.data() + 18, 4);
    std::memcpy(&mh, mosaic.data() + 22, 4);
    const int w = 1000, h = 800;
    if (mw < w || mh < h) return false;
    const size_t mstride = (3 * static_cast<size_t>(mw) + 3) / 4 * 4;
    const size_t stride = (3 * static_cast<size_t>(w) + 3) / 4 * 4;
    std::string header(mosaic.data(), 54);
    const uint32_t fileSize = static_cast<uint32_t>(54 + stride * h), image = stride * h;
    std::memcpy(header.data() + 2, &fileSize, 4);
    std::memcpy(header.data() + 18, &w, 4);
    std::memcpy(header.data() + 22, &h, 4);
    std::memcpy(header.data() + 34, &image, 4);
    fs::create_directories(gWork / "in");
    for (int i = 0; i < gFiles; ++i) {
        const int x0 = (i * 131) % (mw - w + 1), y0 = (i * 277) % (mh - h + 1);  // top-left
        std::string file = header;
        file.resize(54 + stride * h, '\0');
        for (int r = 0; r < h; ++r) {  // stored row r of the crop, bottom-up
            const size_t from = 54 + static_cast<size_t>(mh - 1 - (y0 + h - 1 - r)) * mstride +
                                3 * static_cast<size_t>(x0);
            std::memcpy(file.data() + 54 + r * stride, mosaic.data() + from, 3 * w);
        }
        char name[32];
        std::snprintf(name, sizeof name, "foto%03d.bmp", i);
        const fs::path p = gWork / "in" / name;
        std::ofstream(p, std::ios::binary) << file;
        gInputs.push_back(p.string());
    }
    return true;
}

// Runs `program -o out INPUTS...` with `threads` (0: as it likes) and, when `pinned`, on that
// many cores only. Its wall time in seconds, or a negative value when it failed.
double runBatch(const std::string& program, const fs::path& out, int threads, bool pinned,
                const std::string& jobs) {
    fs::create_directories(out);
    std::vector<std::string> args = {program, "--quiet", "-o", out.string()};
    if (program == gReference) args.erase(args.begin() + 1);  // older builds know no --quiet
    if (!jobs.empty()) args.insert(args.begin() + 1, {"--jobs", jobs});
    args.insert(args.end(), gInputs.begin(), gInputs.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TESEL_CPU_THREADS=", 18) != 0) env.emplace_back(*e);
    if (threads > 0) env.push_back("TESEL_CPU_THREADS=" + std::to_string(threads));
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (pinned) {
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < threads; ++c)
            if (CPU_ISSET(c, &allowed)) {
                CPU_SET(c, &cores);
                ++taken;
            }
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (pinned) sched_setaffinity(0, sizeof cores, &cores);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One iteration runs both sides, in turn first; the time reported is this build's.
void BM_Batch(benchmark::State& state, int threads, bool pinned) {
    const fs::path oursOut = gWork / "ours", theirsOut = gWork / "reference";
    std::vector<double> ours, theirs;
    bool checked = false;
    int turn = 0;
    for (auto _ : state) {
        double a = 0, b = 0;
        const bool theirsFirst = !gReference.empty() && turn++ % 2 == 0;
        if (theirsFirst) b = runBatch(gReference, theirsOut, threads, pinned, "");
        a = runBatch(gOurs, oursOut, threads, pinned, gJobs);
        if (!gReference.empty() && !theirsFirst)
            b = runBatch(gReference, theirsOut, threads, pinned, "");
        if (a < 0 || b < 0) return state.SkipWithError("a run failed");
        state.SetIterationTime(a);
        ours.push_back(a);
        if (!gReference.empty()) theirs.push_back(b);
        if (!gReference.empty() && !checked) {
            checked = true;
            for (const auto& e : fs::directory_iterator(theirsOut))
                if (readFile(e.path()) != readFile(oursOut / e.path().filename()))
                    return state.SkipWithError(
                        ("the outputs differ: " + e.path().filename().string()).c_str());
        }
    }
    const double n = static_cast<double>(gInputs.size());
    state.counters["photos/s"] = n / median(ours);
    if (!theirs.empty()) {
        state.counters["reference photos/s"] = n / median(theirs);
        state.counters["x reference"] = median(theirs) / median(ours);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc;) {
        const std::string a = argv[i];
        if (a == "--reference" || a == "--files" || a == "--images" || a == "--jobs") {
            const std::string v = argv[i + 1];
            if (a == "--reference") gReference = v;
            if (a == "--files") gFiles = std::max(1, std::atoi(v.c_str()));
            if (a == "--images") gImagesDirs = v;
            if (a == "--jobs") gJobs = v;
            std::copy(argv + i + 2, argv + argc, argv + i);
            argc -= 2;
        } else {
            ++i;
        }
    }
    const std::string mosaic = pathOf("mosaic_4000x3000.bmp");
    char work[] = "/tmp/tesel-bench-batch-XXXXXX";
    if (mosaic.empty() || mkdtemp(work) == nullptr) {
        std::fprintf(stderr, "tesel_bench_batch: no mosaic_4000x3000.bmp in %s\n",
                     gImagesDirs.c_str());
        return 1;
    }
    gWork = work;
    if (!makePhotographs(mosaic)) {
        std::fprintf(stderr, "tesel_bench_batch: %s is not a 24-bit BMP of at least 1000 x 800\n",
                     mosaic.c_str());
        return 1;
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const struct {
        const char* name;
        int threads;
        bool pinned;
    } settings[] = {{"all cores", 0, false},
                    {"2 threads", 2, false},
                    {"1 thread", 1, false},
                    {"2 cores", 2, true}};
    for (const auto& s : settings)
        benchmark::RegisterBenchmark(("batch/" + std::string(s.name)).c_str(), BM_Batch, s.threads,
                                     s.pinned)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
    std::printf("%d photographs of 1000 x 800, %d cores; ours: %s; reference: %s\n",
                static_cast<int>(gInputs.size()), cores, gOurs.c_str(),
                gReference.empty() ? "none" : gReference.c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code e;
    fs::remove_all(gWork, e);
    return 0;
}
