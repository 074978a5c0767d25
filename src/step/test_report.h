#pragma once
// The results of a step's test cases as JUnit XML, for CI services to read.
#include <string>
#include <vector>

namespace kestrix::step {

struct ReportedCase {
  std::string name;
  double seconds = 0;
  std::vector<std::string> failures;    // the expectations it failed; none: it passed
  std::vector<std::string> outputTail;  // the last lines of its output, for a failed case
};

// The cases of one test file, by its path as shown.
struct ReportedFile {
  std::string path;
  std::vector<ReportedCase> cases;
};

// The JUnit XML of the results: one testsuite per file (its name the path,
// its counts of tests and failures), one testcase per case (its classname the
// file's path), a failed case's <failure> with the first failed expectation
// as its message and every failure and the output's last lines as its text.
// A character XML cannot hold (a control character other than tab and line
// ends, a byte that is not UTF-8) is written in caret notation or as U+FFFD.
std::string JunitReport(const std::vector<ReportedFile>& files);

}  // namespace kestrix::step
