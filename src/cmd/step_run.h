#pragma once
// The pieces of `step run` below its action (Run is declared in cmd/commands.h).
#include <map>
#include <string>
#include <vector>

#include "run/context.h"
#include "step/params_file.h"
#include "step/step_desc.h"
#include "util/failure.h"

namespace kestrix::cmd {

// The answers the command line gives: those of --inputs-file FILE (NAME=VALUE
// lines, "#" comments, a value in single quotes losing them as in
// params.env), then each --input NAME=VALUE, a later answer replacing an
// earlier one. A name that is neither an item's nor WORK_SPACE ends the run
// with a usage error that lists the item names; so does a malformed answer or
// an unreadable file.
step::EnvEntries GivenAnswers(const run::Context& context, const std::vector<step::Item>& items);

// For every item, then the code folder item (WORK_SPACE), whose name
// `folder`'s params.env does not hold yet: takes the answer from `given`, or
// prompts "请输入<label>[<name>]:" on the console and reads one from the
// console's one input stream, up to its line feed (a line end, CR LF included,
// is not part of an answer). The answers are appended to params.env in one
// batch after the last prompt. When the input ends before every prompt is
// answered, the run ends naming the unanswered items and nothing is stored.
void inputParams(const run::Runtime& runtime, std::vector<step::Item> items, const std::string& folder,
                 const step::EnvEntries& given = {});

// The values of one credential (text values by name), fetched from the
// catalogue; a member that is not text gives the empty value, a payload that
// is not an object gives none. Failures of the request end the process.
std::map<std::string, std::string> getCredential(const run::Context& context, const std::string& scope,
                                                 const std::string& type, const std::string& key);

// Fetches `certificate`'s values and merges them into params.env with one
// full rewrite, also when there are none.
void injectCredential(const run::Context& context, const std::string& folder,
                      const step::Certificate& certificate);

// The home directory of the account the process runs as, as the account
// database gives it (HOME is not consulted); fatal with the reason when none
// is known.
std::string getHomeDir(const run::Runtime& runtime);

}  // namespace kestrix::cmd
