#include "cmd/checked_descriptor.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "step/descriptor.h"
#include "util/heap.h"
#include "util/log.h"

namespace kestrix::cmd {

namespace {

// The heap a descriptor's text, composed document and records take, per byte
// of text, with room to spare: a large one builds its records in huge pages.
constexpr std::uintmax_t kHeapPerDescriptorByte = 16;

std::size_t HeapForDescriptor(const std::string& path) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (error) return 0;
  return static_cast<std::size_t>(std::min<std::uintmax_t>(bytes, SIZE_MAX / kHeapPerDescriptorByte) *
                                  kHeapPerDescriptorByte);
}

}  // namespace

ProjectDescriptor ReadCheckedDescriptor(const run::Runtime& runtime, const std::string& folder, bool strict) {
  util::HugePageHeap heap(HeapForDescriptor(step::DescriptorPath(folder)));
  util::Result<std::string> text = step::readStep(folder);
  if (!text) util::Fatal(text.error());
  ProjectDescriptor project{std::move(*text), {}};
  auto checked = step::CheckDescriptor(project.text, strict);
  if (!checked) {
    const std::string path = step::DescriptorPath(folder);
    for (const util::YamlProblem& fault : checked.error().located) {
      util::LogLine(path + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " + fault.what,
                    runtime.Err(), runtime.clock());
    }
    util::Fatal(checked.error().message);
  }
  project.desc = std::move(*checked);
  return project;
}

}  // namespace kestrix::cmd
