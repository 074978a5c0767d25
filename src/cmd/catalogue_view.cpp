/*
 * Turns steps into console output: a table, JSON or the details of one step. Each StepTable pairs
 * a print function with the fields it reads, so a command can ask FieldsShown what to request and
 * then pass the steps to ShowSteps. Both consult WantsJson, which keeps the requested fields and
 * the chosen view in agreement. Output goes to the runtime's stream and is flushed after each
 * view.
 */
#include "cmd/catalogue_view.h"

#include "api/catalogue.h"
#include "term/table.h"
#include "term/time.h"

namespace kestrix::cmd {
namespace {

// Caret notation is for terminals only; a file or pipe gets the characters unchanged.
term::ControlChars controlsFor(const run::Runtime& runtime) {
  return runtime.console.outIsTerminal ? term::ControlChars::kCaret : term::ControlChars::kKeep;
}

// Service text as it may reach the console.
std::string shown(const run::Runtime& runtime, const std::string& text) {
  return run::ServiceText(runtime, text);
}

void print(const run::Runtime& runtime, const std::vector<std::string>& header,
           std::vector<std::vector<std::string>> rows) {
  term::WriteTable(runtime.Out(), header, std::move(rows), runtime.eastAsian, controlsFor(runtime));
  runtime.Out().flush();
}

// A time as the views show it; a zone the time-zone database lacks ends the run.
std::string shownTime(std::int64_t timestamp) {
  util::Result<std::string> time = term::TimeFormat(timestamp);
  // The dereference below relies on Fatal not returning, as a failed result holds no time.
  if (!time) util::Fatal(time.error());
  return std::move(*time);
}

// A table row of the given cells, moved in: a braced list would copy each.
template <typename... Cells>
std::vector<std::string> rowOf(Cells&&... cells) {
  // Forwarding moves the cells given as rvalues and copies any given as lvalues; the reserve
  // avoids regrowing the row.
  std::vector<std::string> row;
  row.reserve(sizeof...(cells));
  (row.push_back(std::forward<Cells>(cells)), ...);
  return row;
}

void printStepTable(const run::Runtime& runtime, std::vector<model::Step> steps) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(steps.size());
  for (model::Step& s : steps) {
    // The std::move calls are only casts here: the strings leave the step inside rowOf, after
    // StatusText and shownTime have read it. The cells must stay in the order of the header given
    // to print.
    rows.push_back(rowOf(std::move(s.Sign), std::move(s.Name), StatusText(s), shownTime(s.GmtCreate),
                         shownTime(s.GmtModified), std::move(s.Description)));
  }
  // The steps' leftovers need not wait for the table.
  steps = {};
  print(runtime, {"SIGN", "NAME", "STATUS", "CREATE_TIME", "MODIFIED_TIME", "DESCRIPTION"}, std::move(rows));
}

void printVersionTable(const run::Runtime& runtime, std::vector<model::Step> steps) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(steps.size());
  for (model::Step& s : steps) {
    rows.push_back(rowOf(std::to_string(s.Version), std::move(s.Name), StatusText(s), shownTime(s.GmtCreate),
                         std::move(s.Description)));
  }
  // Frees the remaining fields of the steps before the table is laid out, so both need not be in
  // memory together.
  steps = {};
  print(runtime, {"VERSION", "NAME", "STATUS", "CREATE_TIME", "DESCRIPTION"}, std::move(rows));
}

}  // namespace

// The comparison is exact, so a status in other letter case yields the access. Any table with this
// column therefore has to request both fields.
std::string StatusText(const model::Step& step) {
  return step.Status == "PROCESSING" || step.Status == "REJECTED" ? step.Status : step.Access;
}

// The field list has to cover everything printStepTable reads; a new column needs its field here
// as well as its cell and header.
const StepTable kStepTable{printStepTable, api::StepFieldsNamed({"sign", "name", "status", "access",
                                                                 "gmtCreate", "gmtModified", "description"})};
const StepTable kVersionTable{printVersionTable, api::StepFieldsNamed({"version", "name", "status", "access",
                                                                       "gmtCreate", "description"})};

// Owner and descriptor come from the service and go through `shown`; the times are formatted here
// and are written directly.
void PrintStepDetails(const run::Runtime& runtime, const model::Step& step) {
  std::ostream& out = runtime.Out();
  out << "CREATE_TIME:  " << shownTime(step.GmtCreate) << "\n";
  out << "MODIFIED_TIME:  " << shownTime(step.GmtModified) << "\n";
  out << "OWNER:  " << shown(runtime, step.Owner) << "\n";
  out << shown(runtime, step.StepYaml) << "\n";
  out.flush();
}

cli::Option StepsJsonOption() { return cli::AppendedOption(kJsonOption, "Print the steps as JSON"); }

bool WantsJson(const run::Context& context) { return context.Options().On(kJsonOption); }

api::StepFields FieldsShown(const run::Context& context, const StepTable& table) {
  return WantsJson(context) ? api::kEveryStepField : table.fields;
}

void ShowSteps(const run::Context& context, std::vector<model::Step> steps, const StepTable& table) {
  const run::Runtime& runtime = context.Runtime();
  // The table consumes the steps, while the JSON branch below only reads them.
  if (!WantsJson(context)) return table.print(runtime, std::move(steps));
  runtime.Out() << api::EncodeStepsJson(steps);
  runtime.Out().flush();
}

std::string RequireSign(const run::Context& context, const std::string& command) {
  std::string sign = context.FirstArg();
  // An empty first word counts as a missing sign. Fatal ends the run, so callers can rely on a
  // sign that is not empty.
  if (sign.empty()) {
    util::Fatal("Incorrect Usage: 'step " + command + "' needs the sign of a step, as in: step " + command +
                " <sign>");
  }
  return sign;
}

}  // namespace kestrix::cmd
