#pragma once
// The actions of the `step` commands, one source file each.
#include <string>
#include <vector>

#include "api/step_fields.h"
#include "cli/context.h"
#include "model/step.h"
#include "util/fatal.h"

namespace kestrix::step {

util::Error Init(const cli::Context& context);         // step init
util::Error Publish(const cli::Context& context);      // step publish
util::Error List(const cli::Context& context);         // step list
util::Error Get(const cli::Context& context);          // step get
util::Error Remove(const cli::Context& context);       // step remove
util::Error Run(const cli::Context& context);          // step run
util::Error Valid(const cli::Context& context);        // step valid
util::Error Public(const cli::Context& context);       // step public
util::Error Version(const cli::Context& context);      // step version
util::Error MarketPlace(const cli::Context& context);  // step search
util::Error Add(const cli::Context& context);          // step add

// The versions of the step `sign`, as the catalogue lists them, `wanted` fields only.
std::vector<model::Step> listStepVersion(const cli::Runtime& runtime, const std::string& sign,
                                         const api::StepFields& wanted = api::kEveryStepField);

// Shows the current record of the step `sign`; a step the catalogue does not
// know ends with "Step <sign> not found!" on standard output and status 1.
util::Error getStep(const cli::Runtime& runtime, const std::string& sign);

}  // namespace kestrix::step
