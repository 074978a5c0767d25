#pragma once
// The pieces of `step publish` below its action (Publish is declared in step/step.h).
#include <string>

#include "cli/runtime.h"
#include "util/fatal.h"

namespace kestrix::step {

// Pushes `image` with `docker push`. Returns "docker push of image <image>
// failed: <why>" when docker cannot be started or the push fails.
util::Error pushImage(const cli::Runtime& runtime, const std::string& image);

// Sends the descriptor text, unchanged, to the organization's catalogue.
// Failures of the request end the process.
void doPublish(const cli::Runtime& runtime, const std::string& stepYaml);

}  // namespace kestrix::step
