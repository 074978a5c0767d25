// Relay throughput of RunCommand against a shell pipe through cat, for the
// same bytes from the same producer. Prints both rates and their ratio.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts to fractional seconds through a double, so rounds shorter than a second keep their
// precision.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long long mib = argc > 1 ? std::atoll(argv[1]) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The size is worked out in bytes for head: the default 256 MiB becomes 268435456.
  const std::string bytes = std::to_string(mib * 1024 * 1024);
  const std::string producer = "head -c " + bytes + " /dev/zero";

  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) {
    std::perror("open /dev/null");
    return 1;
  }
  // Each side keeps its fastest round, which drops rounds slowed by other work on the machine. The
  // large starting value gives way to the first measured time.
  double relayBest = 1e9, catBest = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (auto e = kestrix::util::RunCommand("sh", {"-c", producer}, sink)) {
      std::fprintf(stderr, "relay failed: %s\n", e->c_str());
      return 1;
    }
    relayBest = std::min(relayBest, seconds(Clock::now() - t0));

    t0 = Clock::now();
    // Here cat writes to /dev/null itself, so the bytes cross the shell's pipe and none reach the
    // command's own standard output.
    if (auto e = kestrix::util::RunCommand("sh", {"-c", producer + " | cat > /dev/null"}, sink)) {
      std::fprintf(stderr, "cat pipeline failed: %s\n", e->c_str());
      return 1;
    }
    catBest = std::min(catBest, seconds(Clock::now() - t0));
  }
  close(sink);
  double mb = static_cast<double>(mib);
  std::printf("relay: %lld MiB in %.3f s (%.0f MiB/s)\n", mib, relayBest, mb / relayBest);
  std::printf("cat:   %lld MiB in %.3f s (%.0f MiB/s)\n", mib, catBest, mb / catBest);
  // Above 1 the relay is faster: 0.30 s for cat against 0.20 s gives 1.50.
  std::printf("ratio: %.2f\n", catBest / relayBest);
  return 0;
}
