#pragma once
// Turning the downloaded templates into a step project.
#include <iostream>
#include <string>
#include <string_view>

#include "util/failure.h"

namespace kestrix::step {

// No error for a name that is safe as the project folder and as a plain value
// in step.yaml (or empty), else why not: only ASCII letters and digits, "-",
// "_", "." and non-ASCII characters other than controls and line breaks, not
// first "-", "_" or ".", and not "template" or a word YAML reads as null.
util::Result<> CheckStepName(const std::string& stepName);

// No error when nothing named "template" is in `curPath` (the working folder;
// empty: the working directory), else a message that says so and what to do.
util::Result<> CheckNoTemplateFolder(const std::string& curPath);

// Adds the lines "params.env" and ".params.env.tmp-*" (a killed rewrite's
// temporary file) to folder/.gitignore, creating the file when it is missing
// and keeping its lines when it is not; a line already there, with or without
// a leading "/", is not repeated. The failure is the system's text.
util::Result<> IgnoreParamsFile(const std::string& folder);

// Writes stepName into template/Dockerfile and template/step.yaml in place of
// "template", adds params.env to template/.gitignore, then moves the folder
// "template" to stepName, asking first on `out`/`in` when stepName already
// exists. Stops at the first failure: that of replace (a plain line), else of
// IgnoreParamsFile or overrideStepDir (a logger line).
util::Result<void, util::Failure> renameStep(const std::string& stepName, std::istream& in,
                                             std::ostream& out);

// Replaces every occurrence of `from` in the file by `to`, left to right, not
// rescanning replacements. Read or write failure: the system's text, shown as
// a plain line.
util::Result<void, util::Failure> replace(const std::string& fileName, const std::string& from,
                                          const std::string& to);

// Prompts "<name> already exist, override? [Y/N]", reads one line, calls
// overrideStepDir when its first word is "Y" or "y"; any other answer, an
// empty line or the end of the input keeps stepName as it is and removes the
// folder "template" that this run downloaded. The failure of overrideStepDir
// or of that removal (the system's text).
util::Result<> confirmAndOverride(const std::string& stepName, std::istream& in, std::ostream& out);

// Removes stepName with everything below it (missing is fine) and renames
// "template" to it; the failure is the system's text.
util::Result<> overrideStepDir(const std::string& stepName);

// The test case of the template step, which it passes as downloaded: what
// `step init` writes to the project's tests/basic.yaml.
extern const std::string_view kTemplateTestCase;

// Writes kTemplateTestCase to folder/tests/basic.yaml, making tests/ when it
// is missing; a file already there is kept. The failure is the system's text.
util::Result<> AddTemplateTests(const std::string& folder);

}  // namespace kestrix::step
