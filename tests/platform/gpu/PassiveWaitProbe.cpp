// A program that links the CPU device, as the programs do: it prints the environment it sees and
// the processor time its OpenMP workers took while the program slept after a parallel region.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

extern char** environ;

namespace {

double processorMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main() {
    for (char** e = environ; *e; ++e) std::printf("env %s\n", *e);
    volatile int sink = 0;
    // No more workers than processors: the OpenMP runtime spins only briefly, whatever the
    // policy, when it has more threads than processors to run them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    const int processors = CPU_COUNT(&allowed);
    const int threads = std::clamp(processors, 2, 8);
    std::printf("processors %d\n", processors);
#pragma omp parallel num_threads(threads)
    { sink = sink + 1; }
    const double before = processorMs();
    usleep(100000);
    std::printf("waiting %.1f ms\n", processorMs() - before);
    return sink > 0 ? 0 : 1;
}
