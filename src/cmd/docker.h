#pragma once
// How the commands run docker: what a failed or stopped run ends with, and the
// image build that `step run` and `step publish` share.
#include <string>

#include "run/runtime.h"
#include "step/step_desc.h"
#include "util/process.h"

namespace kestrix::cmd {

// Ends the run when `result` failed, with the logger line of its text: status
// 128 + the signal when the tool was told to end while docker ran (docker has
// been stopped and waited for), else 1.
void EndIfFailed(const util::ProgramResult& result);

// Keeps every params.env out of the build context first, saying so in one
// logger line on standard error when that changes the context's .dockerignore, then
// builds the step's image. Ends the run when either fails.
void BuildStepImage(const run::Runtime& runtime, const std::string& folder, const std::string& image);

// The home directory whose .m2 a local run with a code folder mounts, with
// .m2 made owner-only when missing: docker would create it as root, open to
// every account. Ends the run when the home directory is unknown or .m2
// cannot be made.
std::string MavenRepositoryHome(const run::Runtime& runtime);

// A fresh container name for a local run of the step; ends the run when the
// system gives no random bytes.
std::string ContainerNameFor(const step::StepDesc& desc);

}  // namespace kestrix::cmd
