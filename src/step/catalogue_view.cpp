/*
 * Writes step records to standard output as tables, as one step's details or as JSON. ShowSteps is
 * handed a table printer and calls it unless the json option asks for JSON. Both table printers
 * turn the records into rows of text and pass them to one shared helper, which chooses how control
 * characters are written by whether the output is a terminal. RequireSign gives the commands their
 * first argument once it is known not to be empty.
 */
#include "step/catalogue_view.h"

#include "api/catalogue.h"
#include "util/table.h"
#include "util/time.h"

namespace kestrix::step {
namespace {

// A terminal would act on control characters, so it gets carets; a file or pipe keeps the text's
// own characters.
util::ControlChars controlsFor(const cli::Runtime& runtime) {
  return runtime.console.outIsTerminal ? util::ControlChars::kCaret : util::ControlChars::kKeep;
}

// Service text as it may reach the console.
std::string shown(const cli::Runtime& runtime, const std::string& text) {
  return runtime.console.outIsTerminal ? util::CaretControls(text) : text;
}

void print(const cli::Runtime& runtime, const std::vector<std::string>& header,
           const std::vector<std::vector<std::string>>& rows) {
  util::WriteTable(runtime.Out(), header, rows, runtime.eastAsian, controlsFor(runtime));
  runtime.Out().flush();
}

}  // namespace

// The comparison is case-sensitive: a status of "processing" would show the access instead.
std::string StatusText(const model::Step& step) {
  return step.Status == "PROCESSING" || step.Status == "REJECTED" ? step.Status : step.Access;
}

void PrintStepTable(const cli::Runtime& runtime, std::vector<model::Step> steps) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(steps.size());
  for (model::Step& s : steps) {
    // Sign, Name and Description are moved from, but StatusText reads only Status and Access, so
    // the moves to its left do not disturb it.
    rows.push_back({std::move(s.Sign), std::move(s.Name), StatusText(s), util::TimeFormat(s.GmtCreate),
                    util::TimeFormat(s.GmtModified), std::move(s.Description)});
  }
  // The descriptors the table does not show need not wait for it.
  steps = {};
  print(runtime, {"SIGN", "NAME", "STATUS", "CREATE_TIME", "MODIFIED_TIME", "DESCRIPTION"}, rows);
}

void PrintVersionTable(const cli::Runtime& runtime, std::vector<model::Step> steps) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(steps.size());
  for (model::Step& s : steps) {
    rows.push_back({std::to_string(s.Version), std::move(s.Name), StatusText(s), util::TimeFormat(s.GmtCreate),
                    std::move(s.Description)});
  }
  steps = {};
  print(runtime, {"VERSION", "NAME", "STATUS", "CREATE_TIME", "DESCRIPTION"}, rows);
}

void PrintStepDetails(const cli::Runtime& runtime, const model::Step& step) {
  std::ostream& out = runtime.Out();
  out << "CREATE_TIME:  " << util::TimeFormat(step.GmtCreate) << "\n";
  out << "MODIFIED_TIME:  " << util::TimeFormat(step.GmtModified) << "\n";
  out << "OWNER:  " << shown(runtime, step.Owner) << "\n";
  out << shown(runtime, step.StepYaml) << "\n";
  out.flush();
}

bool WantsJson(const cli::Context& context) {
  // An absent option and a value other than exactly "true" both mean no JSON.
  auto json = context.Options().find("json");
  return json != context.Options().end() && json->second == "true";
}

void ShowSteps(const cli::Context& context, std::vector<model::Step> steps,
               void (*table)(const cli::Runtime&, std::vector<model::Step>)) {
  const cli::Runtime& runtime = context.Env();
  if (!WantsJson(context)) return table(runtime, std::move(steps));
  runtime.Out() << api::EncodeStepsJson(steps);
  runtime.Out().flush();
}

std::string RequireSign(const cli::Context& context, const std::string& command) {
  std::string sign = context.FirstArg();
  if (sign.empty()) {
    util::Fatal("Incorrect Usage: 'step " + command + "' needs the sign of a step, as in: step " + command +
                " <sign>");
  }
  return sign;
}

}  // namespace kestrix::step
