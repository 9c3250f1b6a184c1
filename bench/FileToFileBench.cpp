// File to file: whole tesel-batch processes on photographs of 1000 x 800, 12 MP and 100 MP, on
// every core and on 1 and 2 threads (TESEL_CPU_THREADS), next to the plain reference program on
// one core. Before any figure is printed each output is compared, byte for byte, with the
// reference's. Sides alternate within every round; medians and fastest runs are printed, with the
// processor time, how much of the threads' time it is, and the peak resident memory.
//
//   tesel_bench_files [--images DIR] [--rounds N] [--only NAME] [--other TESEL_BATCH]
//                     [--no-reference]
//
// The 100 MP photograph (12,000 x 8,400) is made at run time from the 12 MP mosaic, mirrored
// tile by tile, in a temporary folder that is removed at the end. --other times a second
// tesel-batch (another build) beside this one in the same rounds; --only keeps the photographs
// whose name starts with NAME ("astronaut", "mosaic", "mosaic100").
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CarpetasDeFotos.h"
#include "ReferenceSegmentation.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string gImagesDirs = TESEL_IMAGES_DIR;

std::string pathOf(const std::string& name) {
    return buscarFoto(gImagesDirs, name);
}

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    double maxRssMb = 0;
    int status = -1;
};

// One whole process: its wall time from start to reaped, its processor time and peak memory.
Run run(const std::vector<std::string>& args, std::optional<int> threads) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TESEL_CPU_THREADS=", 18) != 0) env.emplace_back(*e);
    if (threads) env.push_back("TESEL_CPU_THREADS=" + std::to_string(*threads));
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Run r;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return r;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    r.wallMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    r.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    r.maxRssMb = usage.ru_maxrss / 1024.0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Whether two files hold the same bytes, read a piece at a time: this process must stay small,
// as a child's peak memory counts the parent's from before its start.
bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
        if (fa.gcount() == 0) return fa.eof() && fb.eof();
    }
}

// The 100 MP photograph: the mosaic mirrored into 3 x 3 tiles, cut to 12,000 x 8,400. Made in
// a child process, so that the memory it takes never counts in the peaks measured later.
bool makeLargeHere(const std::string& mosaic, const std::string& out);
bool makeLarge(const std::string& mosaic, const std::string& out) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(makeLargeHere(mosaic, out) ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
bool makeLargeHere(const std::string& mosaic, const std::string& out) {
    const referencia::Planos p = referencia::leerBMP(mosaic);
    if (p.ancho == 0) return false;
    const int W = 12000, H = 8400;
    const size_t paso = (3 * static_cast<size_t>(W) + 3) / 4 * 4;
    std::vector<unsigned char> file(54 + paso * H, 0);
    const uint32_t size = static_cast<uint32_t>(file.size()), offset = 54, info = 40;
    const uint32_t area = static_cast<uint32_t>(paso * H), ppm = 3780;
    const int32_t w = W, h = H;
    const uint16_t planes = 1, bits = 24;
    file[0] = 'B';
    file[1] = 'M';
    std::memcpy(&file[2], &size, 4);
    std::memcpy(&file[10], &offset, 4);
    std::memcpy(&file[14], &info, 4);
    std::memcpy(&file[18], &w, 4);
    std::memcpy(&file[22], &h, 4);
    std::memcpy(&file[26], &planes, 2);
    std::memcpy(&file[28], &bits, 2);
    std::memcpy(&file[34], &area, 4);
    std::memcpy(&file[38], &ppm, 4);
    std::memcpy(&file[42], &ppm, 4);
    for (int y = 0; y < H; ++y) {
        const int ty = y / p.alto, my = ty % 2 ? p.alto - 1 - y % p.alto : y % p.alto;
        unsigned char* row = &file[54 + static_cast<size_t>(H - 1 - y) * paso];
        for (int x = 0; x < W; ++x) {
            const int tx = x / p.ancho, mx = tx % 2 ? p.ancho - 1 - x % p.ancho : x % p.ancho;
            const size_t i = static_cast<size_t>(my) * p.ancho + mx;
            row[3 * x] = p.B[i];
            row[3 * x + 1] = p.G[i];
            row[3 * x + 2] = p.R[i];
        }
    }
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(f);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Side {
    std::string name;
    std::vector<std::string> program;  // the command before INPUT OUTPUT
    std::optional<int> threads;        // TESEL_CPU_THREADS; none: every core
    int threadsWithWork = 1;
    std::vector<Run> runs;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    std::string only, other;
    bool reference = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--images" && i + 1 < argc) {
            gImagesDirs = argv[++i];
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--other" && i + 1 < argc) {
            other = argv[++i];
        } else if (a == "--no-reference") {
            reference = false;
        } else {
            std::fprintf(stderr,
                         "usage: tesel_bench_files [--images DIR] [--rounds N] [--only NAME] "
                         "[--other TESEL_BATCH] [--no-reference]\n");
            return 2;
        }
    }
    const std::string batch = TESEL_BATCH, referenceProgram = TESEL_REFERENCE_BATCH;
    const int all = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));

    char tmpl[] = "/tmp/tesel-bench-files-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("tesel_bench_files: mkdtemp");
        return 1;
    }
    const fs::path work = tmpl;
    struct Photo {
        std::string name, path;
        bool timeReference;
    };
    std::vector<Photo> photos;
    const std::string astronaut = pathOf("astronaut_1000x800.bmp");
    const std::string mosaic = pathOf("mosaic_4000x3000.bmp");
    if (astronaut.empty() || mosaic.empty()) {
        std::fprintf(stderr, "tesel_bench_files: the photographs are not in %s\n",
                     gImagesDirs.c_str());
        fs::remove_all(work);
        return 1;
    }
    auto wanted = [&](const std::string& name) { return only.empty() || name.rfind(only, 0) == 0; };
    if (wanted("astronaut")) photos.push_back({"astronaut", astronaut, true});
    if (wanted("mosaic") && only != "mosaic100") photos.push_back({"mosaic", mosaic, true});
    if (wanted("mosaic100")) {
        const std::string large = (work / "mosaic100_12000x8400.bmp").string();
        if (!makeLarge(mosaic, large)) {
            std::fprintf(stderr, "tesel_bench_files: cannot make the 100 MP photograph\n");
            fs::remove_all(work);
            return 1;
        }
        // The reference takes about 35 s a run at this size: only its output is compared.
        photos.push_back({"mosaic100", large, false});
    }

    std::printf("tesel_bench_files: %d rounds, %d hardware threads, load %s\n", rounds, all,
                loadAverage().c_str());
    int failures = 0;
    for (const Photo& photo : photos) {
        const std::string expected = (work / "expected.bmp").string();
        const std::string out = (work / "out.bmp").string();
        // The reference's output, on every core (the same bytes as on one).
        const Run r =
            run({referenceProgram, "--threads", std::to_string(all), photo.path, expected},
                std::nullopt);
        if (r.status != 0) {
            std::fprintf(stderr, "tesel_bench_files: the reference failed on %s\n",
                         photo.path.c_str());
            ++failures;
            continue;
        }

        std::vector<Side> sides;
        for (const std::string& program : other.empty() ? std::vector<std::string>{batch}
                                                        : std::vector<std::string>{batch, other}) {
            const std::string label = program == batch ? "tesel-batch" : "other";
            sides.push_back({label + " all cores", {program}, std::nullopt, all, {}});
            sides.push_back({label + " 1 thread", {program}, 1, 1, {}});
            sides.push_back({label + " 2 threads", {program}, 2, 2, {}});
        }
        if (reference && photo.timeReference)
            sides.push_back({"reference 1 thread", {referenceProgram}, std::nullopt, 1, {}});

        // Identical output first, or the figures mean nothing.
        bool same = true;
        for (const Side& s : sides) {
            if (s.name.rfind("reference", 0) == 0) continue;
            fs::remove(out);
            std::vector<std::string> args = s.program;
            args.insert(args.end(), {photo.path, out});
            const Run check = run(args, s.threads);
            if (check.status != 0 || !sameFiles(out, expected)) {
                std::fprintf(stderr,
                             "tesel_bench_files: %s on %s: output differs from the reference\n",
                             s.name.c_str(), photo.name.c_str());
                same = false;
            }
        }
        if (!same) {
            ++failures;
            continue;
        }
        for (int round = 0; round < rounds; ++round)
            for (Side& s : sides) {
                fs::remove(out);
                // Every run starts as a user's single run would: without the earlier runs'
                // hundreds of megabytes still being written back, which would throttle its
                // writes by the disk's speed instead of the program's.
                ::sync();
                std::vector<std::string> args = s.program;
                args.insert(args.end(), {photo.path, out});
                s.runs.push_back(run(args, s.threads));
            }
        fs::remove(out);
        fs::remove(expected);

        std::printf("\n%s (%s), load %s\n", photo.name.c_str(),
                    fs::path(photo.path).filename().c_str(), loadAverage().c_str());
        std::printf("  %-24s %10s %10s %10s %12s %10s\n", "", "median ms", "fastest", "cpu ms",
                    "cpu/(wall*n)", "peak MB");
        std::map<std::string, double> medians;
        for (const Side& s : sides) {
            std::vector<double> wall, cpu, rss;
            for (const Run& r : s.runs) {
                wall.push_back(r.wallMs);
                cpu.push_back(r.cpuMs);
                rss.push_back(r.maxRssMb);
            }
            const double m = median(wall);
            medians[s.name] = m;
            std::printf("  %-24s %10.1f %10.1f %10.1f %12.2f %10.1f\n", s.name.c_str(), m,
                        *std::min_element(wall.begin(), wall.end()), median(cpu),
                        median(cpu) / (m * s.threadsWithWork), median(rss));
        }
        if (medians.count("reference 1 thread"))
            std::printf("  reference 1 thread / tesel-batch 1 thread: %.1fx\n",
                        medians["reference 1 thread"] / medians["tesel-batch 1 thread"]);
        if (!other.empty())
            for (const char* t : {" all cores", " 1 thread", " 2 threads"})
                std::printf(
                    "  other / tesel-batch%s: %.2fx\n", t,
                    medians[std::string("other") + t] / medians[std::string("tesel-batch") + t]);
    }
    fs::remove_all(work);
    return failures ? 1 : 0;
}
