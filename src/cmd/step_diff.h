#pragma once
// The comparison of a project's step.yaml with the published descriptor of
// its sign, which `step diff` and `step publish --refuse-breaking` show.
#include <optional>
#include <string>
#include <vector>

#include "model/step.h"
#include "run/context.h"
#include "step/descriptor_diff.h"
#include "step/step_desc.h"

namespace kestrix::cmd {

// What a sign the catalogue does not know compares as.
inline constexpr const char* kNotPublished = "not published yet: every item is new";

struct PublishedComparison {
  model::Step published;  // the record compared with
  std::vector<step::DescriptorChange> changes;
};

// The changes from the published descriptor of `local`'s sign (its current
// record, or with `version` the listed version of that number) to `local`;
// none when the catalogue does not know the sign. A version that is not
// listed ends with "Step <sign> not found with version <version>", and a
// published descriptor that does not read ends the run too.
std::optional<PublishedComparison> ComparePublished(const run::Context& context, const step::StepDesc& local,
                                                    const std::string& version);

// Shows the comparison with the current record of `local`'s sign on standard
// output, as `step diff` does without options; returns how many changes are
// breaking (none for a sign not published).
std::size_t ShowComparison(const run::Context& context, const step::StepDesc& local);

}  // namespace kestrix::cmd
