/*
 * Loads a project's descriptor and returns its text together with the parsed form, ending the run
 * if either reading or checking fails.
 */
#include "cmd/checked_descriptor.h"

#include "step/descriptor.h"
#include "util/log.h"

namespace kestrix::cmd {

ProjectDescriptor ReadCheckedDescriptor(const run::Runtime& runtime, const std::string& folder, bool strict) {
  util::Result<std::string> text = step::readStep(folder);
  if (!text) util::Fatal(text.error());
  ProjectDescriptor project{std::move(*text), {}};
  auto checked = step::CheckDescriptor(project.text, strict);
  if (!checked) {
    const std::string path = step::DescriptorPath(folder);
    // These lines must come before the Fatal below, which ends the run; faults without a place are
    // covered only by its message.
    for (const util::YamlProblem& fault : checked.error().located) {
      util::LogLine(
          path + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " + fault.what,
          runtime.Err(), runtime.clock());
    }
    util::Fatal(checked.error().message);
  }
  project.desc = std::move(*checked);
  return project;
}

}  // namespace kestrix::cmd
