#pragma once
// How the catalogue commands show steps: the list tables, one step's details,
// and the sign they all need.
#include <string>
#include <vector>

#include "cli/context.h"
#include "model/step.h"

namespace kestrix::step {

// The STATUS column: the status when it is exactly "PROCESSING" or
// "REJECTED", the access otherwise.
std::string StatusText(const model::Step& step);

// The table of `step list` and `step search` (sign, name, status, create and
// modified times, description), and that of `step version` (version, name,
// status, create time, description), on the console's standard output. On a
// terminal, control characters from the service are shown in caret notation.
void PrintStepTable(const cli::Runtime& runtime, const std::vector<model::Step>& steps);
void PrintVersionTable(const cli::Runtime& runtime, const std::vector<model::Step>& steps);

// "CREATE_TIME:  ", "MODIFIED_TIME:  " and "OWNER:  " lines, then the
// descriptor text and a line feed.
void PrintStepDetails(const cli::Runtime& runtime, const model::Step& step);

// Whether `--json` was given: the records are then written as JSON
// (api::EncodeStepJson, api::EncodeStepsJson) in place of the views above.
bool WantsJson(const cli::Context& context);

// The list `steps` on standard output: as JSON when asked, else as `table`.
void ShowSteps(const cli::Context& context, const std::vector<model::Step>& steps,
               void (*table)(const cli::Runtime&, const std::vector<model::Step>&));

// The sign that `step <command> <sign>` names as its first word; a missing one
// ends with a usage error before any request is made.
std::string RequireSign(const cli::Context& context, const std::string& command);

}  // namespace kestrix::step
