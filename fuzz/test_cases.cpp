// The test-file reader of `step test` on any bytes, against the template
// step's descriptor: a file it reads gives named cases that answer every
// item; one it refuses lists its first problems, each placed or the whole
// file's, and counts them all. A failure is fine, a crash, hang or leak is not.
#include "step/test_cases.h"

#include "common.h"
#include "step/descriptor.h"
#include "util/files.h"

using kestrix::fuzz::Require;

namespace {

const kestrix::step::StepDesc& Template() {
  static const kestrix::step::StepDesc desc = [] {
    auto text =
        kestrix::util::ReadWholeFile(std::string(KESTRIX_SOURCE_DIR) + "/templates/template/step.yaml");
    Require(text.has_value(), "the template's step.yaml");
    auto read = kestrix::step::getStepDesc(*text);
    Require(read.has_value(), "the template's step.yaml reads");
    return *read;
  }();
  return desc;
}

std::optional<std::string> Variable(const std::string& name) {
  if (name.starts_with("SET")) return "value of " + name;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = kestrix::fuzz::Text(data, size);
  auto cases = kestrix::step::ReadTestCases(text, Template(), Variable);
  if (cases) {
    for (const kestrix::step::TestCase& testCase : *cases) {
      Require(!testCase.name.empty(), "a case read has a name");
      for (const kestrix::step::Item& item : Template().Items)
        Require(testCase.params.count(item.Name) == 1, "a case read answers every item");
      if (testCase.within) {
        auto again = kestrix::step::ParseDuration(kestrix::step::ShownDuration(*testCase.within));
        Require(again && *again == *testCase.within, "a time limit reads back as shown");
      }
    }
  } else {
    const auto& failure = cases.error();
    Require(!failure.listed.empty() && failure.listed.size() <= kestrix::step::kListedTestProblems,
            "a refused file lists its first problems");
    Require(failure.count >= failure.listed.size(), "every problem is counted");
  }
  return 0;
}
