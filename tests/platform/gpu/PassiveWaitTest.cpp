// The programs' OpenMP workers sleep while they wait, unless the environment says otherwise, and
// the programs see the environment they were given.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Probe {
    std::vector<std::string> environment;
    double waitingMs = -1;
    int processors = 0;
};

Probe runProbe(const std::vector<std::string>& environment) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TESEL_PASSIVE_WAIT_PROBE), nullptr};
        execve(TESEL_PASSIVE_WAIT_PROBE, argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    Probe p;
    size_t from = 0;
    while (from < text.size()) {
        const size_t to = text.find('\n', from);
        const std::string line = text.substr(from, to - from);
        if (line.rfind("env ", 0) == 0) p.environment.push_back(line.substr(4));
        if (line.rfind("waiting ", 0) == 0) p.waitingMs = std::stod(line.substr(8));
        if (line.rfind("processors ", 0) == 0) p.processors = std::stoi(line.substr(11));
        from = to == std::string::npos ? text.size() : to + 1;
    }
    return p;
}

// Spinning workers would take some milliseconds each through the 100 ms sleep.
constexpr double kSleeping = 15;

TEST(PassiveWait, WorkersSleepAndTheEnvironmentIsTheOneGiven) {
    const std::vector<std::vector<std::string>> environments = {
        {"PATH=/usr/bin:/bin", "_=/usr/bin/probe"},  // a shell's
        {"FOO=1", "LANG=C.UTF-8"},                   // no shell variable: another entry is lent
        {"OMP_NUM_THREADS=3", "TESEL_X=1", "ZZ=2"},
    };
    for (const auto& environment : environments) {
        const Probe p = runProbe(environment);
        EXPECT_EQ(p.environment, environment);
        EXPECT_GE(p.waitingMs, 0);
        EXPECT_LT(p.waitingMs, kSleeping);
    }
}

TEST(PassiveWait, AnEmptyEnvironmentGetsThePolicyByStartingAgain) {
    const Probe p = runProbe({});
    EXPECT_EQ(p.environment, std::vector<std::string>{"OMP_WAIT_POLICY=PASSIVE"});
    EXPECT_LT(p.waitingMs, kSleeping);
}

TEST(PassiveWait, APolicyTheUserSetIsKept) {
    for (const std::vector<std::string>& environment :
         {std::vector<std::string>{"OMP_WAIT_POLICY=active", "_=x"},
          std::vector<std::string>{"GOMP_SPINCOUNT=1000", "_=x"}}) {
        const Probe p = runProbe(environment);
        EXPECT_EQ(p.environment, environment);
        // An active wait spins through the whole sleep (where a worker has a processor of its
        // own beside the sleeping thread's).
        if (environment[0] == "OMP_WAIT_POLICY=active" && p.processors >= 2) {
            EXPECT_GT(p.waitingMs, kSleeping);
        }
    }
}

}  // namespace
