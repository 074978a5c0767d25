#pragma once
// Checking what one run of a test case gave against what the case expects.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "step/test_cases.h"

namespace kestrix::step {

// What one run of a case gave.
struct CaseRun {
  std::optional<int> status;  // the container's exit status; none when it did not end by itself
  std::string failure;        // why there is no status ("stopped after the time limit of 30s")
  std::string output;         // everything the run printed, docker's lines included
};

// The expectations `testCase` fails, each a line in plain words ("status:
// expected 0, got 3", "output: lacks \"Hello\""); none when it passed. A run
// without a status fails with its failure alone. The files are looked for
// below `folder` (ending in "/").
std::vector<std::string> FailedExpectations(const TestCase& testCase, const CaseRun& run,
                                            const std::string& folder);

// The shortest secret that is hidden: shorter ones would hide common words.
inline constexpr std::size_t kShortestHiddenSecret = 4;

// `text` with every occurrence of each secret of kShortestHiddenSecret
// characters or more replaced by "******".
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets);

// The last `count` lines of `output` (a final line feed ends the last line,
// it does not start one).
std::vector<std::string> LastLines(std::string_view output, std::size_t count);

}  // namespace kestrix::step
