#pragma once
// The pieces of `step run` below its action (Run is declared in step/step.h).
// buildImage also serves `step publish`.
#include <map>
#include <string>
#include <vector>

#include "cli/runtime.h"
#include "model/step_desc.h"
#include "util/fatal.h"

namespace kestrix::step {

// Prompts "请输入<label>[<name>]:" on the console for every item, then the code
// folder item (WORK_SPACE), whose name `folder`'s params.env does not hold
// yet; answers are read from the console's one input stream for the whole run,
// each up to its line feed, and appended to params.env in one batch after the
// last prompt (a line end, CR LF included, is not part of an answer).
void inputParams(const cli::Runtime& runtime, std::vector<model::Item> items, const std::string& folder);

// The values of one credential (text values by name), fetched from the
// catalogue; a member that is not text gives the empty value, a payload that
// is not an object gives none. Failures of the request end the process.
std::map<std::string, std::string> getCredential(const cli::Runtime& runtime, const std::string& scope,
                                                 const std::string& type, const std::string& key);

// Fetches `certificate`'s values and merges them into params.env with one
// full rewrite, also when there are none.
void injectCredential(const cli::Runtime& runtime, const std::string& folder, const model::Certificate& certificate);

// Builds `image` from folder + "Dockerfile" with `docker build`, the context
// being "." or, for an empty folder, "..". Returns "docker build of image
// <image> failed: <why>" when docker cannot be started or the build fails.
util::Error buildImage(const cli::Runtime& runtime, const std::string& folder, const std::string& image);

// Starts the step's container with the project folder mounted at /root/local,
// and, when params.env names a code folder, the account's ~/.m2 and the code
// folder too. Returns the runner's error.
util::Error executeLocal(const cli::Runtime& runtime, const std::string& folder, const std::string& image);

// The account's home directory; fatal with the reason when none is known.
std::string getHomeDir(const cli::Runtime& runtime);

}  // namespace kestrix::step
