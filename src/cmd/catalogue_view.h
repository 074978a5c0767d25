#pragma once
// How the catalogue commands show steps: the list tables, one step's details,
// and the sign they all need.
#include <string>
#include <vector>

#include "api/step_fields.h"
#include "cli/command.h"
#include "model/step.h"
#include "run/context.h"

namespace kestrix::cmd {

// The STATUS column: the status when it is exactly "PROCESSING" or
// "REJECTED", the access otherwise.
std::string StatusText(const model::Step& step);

// A table of steps on the console's standard output, and the fields it shows.
// On a terminal, control characters from the service are shown in caret
// notation. The steps are consumed: their texts move into the table.
struct StepTable {
  void (*print)(const run::Runtime& runtime, std::vector<model::Step> steps);
  api::StepFields fields;
};

// The table of `step list` and `step search`: sign, name, status, create and
// modified times, description.
extern const StepTable kStepTable;
// The table of `step version`: version, name, status, create time, description.
extern const StepTable kVersionTable;

// "CREATE_TIME:  ", "MODIFIED_TIME:  " and "OWNER:  " lines, then the
// descriptor text and a line feed.
void PrintStepDetails(const run::Runtime& runtime, const model::Step& step);

// The name of the `--json` option, and the option as `step list`, `step
// search` and `step version` declare it.
inline constexpr const char* kJsonOption = "json";
cli::Option StepsJsonOption();

// Whether `--json` was given: the records are then written as JSON
// (api::EncodeStepJson, api::EncodeStepsJson) in place of the views above.
bool WantsJson(const run::Context& context);

// The fields of each step that ShowSteps needs: all of them for JSON, else
// those `table` shows.
api::StepFields FieldsShown(const run::Context& context, const StepTable& table);

// The list `steps` on standard output: as JSON when asked, else as `table`.
void ShowSteps(const run::Context& context, std::vector<model::Step> steps, const StepTable& table);

// The sign that `step <command> <sign>` names as its first word; a missing one
// ends with a usage error before any request is made.
std::string RequireSign(const run::Context& context, const std::string& command);

}  // namespace kestrix::cmd
