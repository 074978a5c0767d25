#pragma once
// Turning the downloaded templates into a step project.
#include <iostream>
#include <string>

#include "util/failure.h"

namespace kestrix::step {

// No error for a name that is safe as the project folder and as a plain value
// in step.yaml (or empty), else why not: only ASCII letters and digits, "-",
// "_", "." and non-ASCII characters other than controls and line breaks, not
// first "-", "_" or ".", and not "template" or a word YAML reads as null.
util::Result<> checkStepName(const std::string& stepName);

// Writes stepName into template/Dockerfile and template/step.yaml in place of
// "template", then moves the folder "template" to stepName, asking first on
// `out`/`in` when stepName already exists.
void renameStep(const std::string& stepName, std::istream& in, std::ostream& out);

// Replaces every occurrence of `from` in the file by `to`, left to right, not
// rescanning replacements. Read or write failure: the system's text as a plain
// line and status 1.
void replace(const std::string& fileName, const std::string& from, const std::string& to);

// Prompts "<name> already exist, override? [Y/N]", reads one line, calls overrideStepDir when it is "Y" or "y".
void confirmAndOverride(const std::string& stepName, std::istream& in, std::ostream& out);

// Removes stepName with everything below it (missing is fine) and renames
// "template" to it; fatal with the system's text on failure.
void overrideStepDir(const std::string& stepName);

}  // namespace kestrix::step
