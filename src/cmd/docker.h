#pragma once
// How the commands run docker: what a failed or stopped run ends with, and the
// image build that `step run` and `step publish` share.
#include <string>

#include "run/runtime.h"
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

}  // namespace kestrix::cmd
