#pragma once
// Reading and checking a project's step.yaml, as `step valid`, `step run` and
// `step publish` open.
#include <string>

#include "run/runtime.h"
#include "step/step_desc.h"

namespace kestrix::cmd {

struct ProjectDescriptor {
  std::string text;  // the file's bytes, as read
  step::StepDesc desc;
};

// Reads the step.yaml of `folder` and checks it. On a failure, a logger line
// for each fault that has a place ("<path>:<line>:<column>: <what>"), then the
// fatal line of the failure; `strict` refuses unknown keys too.
ProjectDescriptor ReadCheckedDescriptor(const run::Runtime& runtime, const std::string& folder,
                                        bool strict = false);

}  // namespace kestrix::cmd
