// Times two commands in alternation and prints how the first compares with
// the second. On a shared virtual machine the speed of the whole machine
// drifts and jumps between runs; timing the two commands one after the other
// in each round, and taking the median of the rounds' ratios, keeps that drift
// out of the comparison in a way that two separate series of runs cannot.
//
// Usage: interleave RUNS WARMUP COMMAND... --vs COMMAND...
// Each command runs without a shell, its standard output to /dev/null. Prints
// one line: "ratio R wall A B cpu RC C D", where R is the median of the
// rounds' wall-time ratios, A and B the commands' median wall times in
// milliseconds, RC the ratio of their median processor times (user and
// system) and C and D those medians in milliseconds. Ends with status 1 when
// a command fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Timing {
  double wallMs;
  double cpuMs;
};

double millis(const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; }

Timing runOnce(const std::vector<char*>& argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    std::exit(1);
  }
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          millis(usage.ru_utime) + millis(usage.ru_stime)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s RUNS WARMUP COMMAND... --vs COMMAND...\n", argv[0]);
    return 2;
  }
  int runs = std::atoi(argv[1]);
  int warmup = std::atoi(argv[2]);
  std::vector<char*> first;
  std::vector<char*> second;
  std::vector<char*>* filling = &first;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vs") == 0 && filling == &first) {
      filling = &second;
    } else {
      filling->push_back(argv[i]);
    }
  }
  if (runs < 1 || first.empty() || second.empty()) {
    std::fprintf(stderr, "usage: %s RUNS WARMUP COMMAND... --vs COMMAND...\n", argv[0]);
    return 2;
  }
  first.push_back(nullptr);
  second.push_back(nullptr);

  for (int i = 0; i < warmup; ++i) {
    runOnce(first);
    runOnce(second);
  }
  std::vector<double> ratios, wallA, wallB, cpuA, cpuB;
  for (int i = 0; i < runs; ++i) {
    // Alternating which goes first keeps any cost of going first or second out too.
    Timing a{}, b{};
    if (i % 2 == 0) {
      a = runOnce(first);
      b = runOnce(second);
    } else {
      b = runOnce(second);
      a = runOnce(first);
    }
    ratios.push_back(a.wallMs / b.wallMs);
    wallA.push_back(a.wallMs);
    wallB.push_back(b.wallMs);
    cpuA.push_back(a.cpuMs);
    cpuB.push_back(b.cpuMs);
  }
  double cA = median(cpuA), cB = median(cpuB);
  std::printf("ratio %.3f wall %.3f %.3f cpu %.3f %.3f %.3f\n", median(ratios), median(wallA), median(wallB),
              cB > 0 ? cA / cB : 0.0, cA, cB);
  return 0;
}
