// Relay throughput of RunCommand against a shell pipe through cat, for the
// same bytes from the same producer, timed in alternation (as
// bench/interleave.cpp does, for the drift of a shared machine). Prints the
// median rate of each and the median of the rounds' ratios.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// The seconds a run of `script` takes with its output relayed to `sink`; exits on a failure.
double TimeRun(const std::string& script, int sink) {
  const auto start = Clock::now();
  if (auto ran = kestrix::util::RunCommand("sh", {"-c", script}, sink); !ran) {
    std::fprintf(stderr, "%s failed: %s\n", script.c_str(), ran.error().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const long long mib = argc > 1 ? std::atoll(argv[1]) : 256;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  const std::string producer = "head -c " + std::to_string(mib * 1024 * 1024) + " /dev/zero";

  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) {
    std::perror("open /dev/null");
    return 1;
  }
  std::vector<double> relayTimes, catTimes, ratios;
  for (int i = 0; i < rounds; ++i) {
    const double relay = TimeRun(producer, sink);
    const double cat = TimeRun(producer + " | cat > /dev/null", sink);
    relayTimes.push_back(relay);
    catTimes.push_back(cat);
    ratios.push_back(cat / relay);
  }
  close(sink);
  const double mb = static_cast<double>(mib);
  const double relay = Median(relayTimes), cat = Median(catTimes);
  std::printf("relay: %lld MiB in %.3f s (%.0f MiB/s, median)\n", mib, relay, mb / relay);
  std::printf("cat:   %lld MiB in %.3f s (%.0f MiB/s, median)\n", mib, cat, mb / cat);
  std::printf("ratio: %.2f (median of %d rounds' relay rate / cat rate)\n", Median(ratios), rounds);
  return 0;
}
