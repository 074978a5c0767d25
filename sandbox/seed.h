#pragma once
// The catalogues the sandbox starts with, so that every catalogue view has
// something realistic to show, and generated catalogues for benchmarks.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue.h"
#include "model/config.h"

namespace kestrix::sandbox {

// A fresh state. The marketplace holds the example steps (one with a Chinese
// name, one with a long multi-line description). When `home` is given, the
// user's organization holds steps of its own: one with four versions, one
// waiting for review and one rejected.
State SeededState(std::int64_t now, const model::Organization* home);

// Adds `count` generated steps (bench-step-00001, ...) of realistic size to
// the catalogue of each of `orgs`; a sign already there is left as it is.
void AddGeneratedSteps(State& state, const std::vector<model::Organization>& orgs, int count);

}  // namespace kestrix::sandbox
