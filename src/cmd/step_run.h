#pragma once
// The pieces of `step run` below its action (Run is declared in cmd/commands.h).
#include <map>
#include <string>
#include <vector>

#include "cli/context.h"
#include "step/step_desc.h"
#include "util/failure.h"

namespace kestrix::cmd {

// Prompts "请输入<label>[<name>]:" on the console for every item, then the code
// folder item (WORK_SPACE), whose name `folder`'s params.env does not hold
// yet; answers are read from the console's one input stream for the whole run,
// each up to its line feed, and appended to params.env in one batch after the
// last prompt (a line end, CR LF included, is not part of an answer).
void inputParams(const cli::Runtime& runtime, std::vector<step::Item> items, const std::string& folder);

// The values of one credential (text values by name), fetched from the
// catalogue; a member that is not text gives the empty value, a payload that
// is not an object gives none. Failures of the request end the process.
std::map<std::string, std::string> getCredential(const cli::Context& context, const std::string& scope,
                                                 const std::string& type, const std::string& key);

// Fetches `certificate`'s values and merges them into params.env with one
// full rewrite, also when there are none.
void injectCredential(const cli::Context& context, const std::string& folder, const step::Certificate& certificate);

// The account's home directory; fatal with the reason when none is known.
std::string getHomeDir(const cli::Runtime& runtime);

}  // namespace kestrix::cmd
