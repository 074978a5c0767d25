#pragma once
// The actions of the commands, one source file each (login: cmd/login.h).
#include <optional>
#include <string>
#include <vector>

#include "api/step_fields.h"
#include "cli/command.h"
#include "model/step.h"
#include "run/context.h"
#include "util/failure.h"

namespace kestrix::cmd {

// Each command as the tree holds it: name, aliases, usage, gate and options,
// declared in the command's own file.
cli::Command StepInitCommand();
cli::Command StepPublishCommand();
cli::Command StepListCommand();
cli::Command StepGetCommand();
cli::Command StepRemoveCommand();
cli::Command StepRunCommand();
cli::Command StepValidCommand();
cli::Command StepPublicCommand();
cli::Command StepVersionCommand();
cli::Command StepSearchCommand();
cli::Command StepAddCommand();
cli::Command StepSchemaCommand();
cli::Command StepDiffCommand();
cli::Command StepDocsCommand();
cli::Command StepTestCommand();
cli::Command LoginCommand();
cli::Command StatusCommand();
cli::Command LogoutCommand();
cli::Command TokenCommand();
cli::Command CompletionCommand();
cli::Command DoctorCommand();

util::Result<> Init(const run::Context& context);         // step init
util::Result<> Publish(const run::Context& context);      // step publish
util::Result<> List(const run::Context& context);         // step list
util::Result<> Get(const run::Context& context);          // step get
util::Result<> Remove(const run::Context& context);       // step remove
util::Result<> Run(const run::Context& context);          // step run
util::Result<> Valid(const run::Context& context);        // step valid
util::Result<> Public(const run::Context& context);       // step public
util::Result<> Version(const run::Context& context);      // step version
util::Result<> MarketPlace(const run::Context& context);  // step search
util::Result<> Add(const run::Context& context);          // step add
util::Result<> Diff(const run::Context& context);         // step diff

// The action of `step test`: checks the descriptor as `step run` does, reads
// every tests/*.yaml (problems, each placed, end it with status 2 before
// anything runs), builds the image once and runs each case in the step's
// container, in a fresh copy of the project with the case's own params.env
// and code fixture, up to --jobs at once. One line per case in the cases'
// order; status 1 when a case failed. --junit FILE writes JUnit XML.
util::Result<> Test(const run::Context& context);

// The action of `status`: asks the account API once whether the user token
// (KESTRIX_TOKEN's, else the stored one) is accepted (never opening a browser)
// and prints the user's name, where the token comes from, the organization's
// name and id and the configuration file's path; never a token.
// Ends with status 1 and a hint to sign in when there is no accepted sign-in.
util::Result<> Status(const run::Context& context);

// The action of `logout`: stores an empty record in place of the user token and
// organization and says so; with nothing stored it says that and succeeds.
util::Result<> Logout(const run::Context& context);

// The action of `token`: prints the stored user token and a line feed, and
// nothing else; "not signed in" when none is stored. Makes no request.
util::Result<> Token(const run::Context& context);

// The action of `doctor`: checks, one line each starting "ok" or "FAIL", that
// docker answers, that the service's open API answers, that the stored
// sign-in is accepted (and as whom), that an organization is chosen, which
// proxy and certificate variables are in force (names only), and that the
// clock is within five minutes of the service's Date. Every FAIL line says
// what to do; status 1 when any check fails. It never opens a browser.
util::Result<> Doctor(const run::Context& context);

// The action of `completion`: prints the completion script for the shell its
// first word names (bash, zsh or fish); another word is a usage error.
util::Result<> Completion(const run::Context& context);

// The action of `step schema`: prints the JSON Schema of step.yaml and a line
// feed, and nothing else, for editors to check descriptors as they are written.
util::Result<> Schema(const run::Context& context);

// The action of `step docs`: reads and checks the project's step.yaml as
// `step valid` does and prints the Markdown of its inputs, credentials and
// image; with --write FILE puts it between FILE's marker lines, with --check
// FILE ends with status 1 and the differing lines when FILE's is out of date.
util::Result<> Docs(const run::Context& context);

// The versions of the step `sign`, as the catalogue lists them, `wanted` fields only.
std::vector<model::Step> listStepVersion(const run::Context& context, const std::string& sign,
                                         const api::StepFields& wanted = api::kEveryStepField);

// The record of the step `sign` asked for: the current one when `version` is
// empty, else the listed version whose number reads exactly as `version`;
// none when the catalogue has no such record.
std::optional<model::Step> FindStep(const run::Context& context, const std::string& sign,
                                    const std::string& version);

// Shows the current record of the step `sign`; a step the catalogue does not
// know ends with "Step <sign> not found!" on standard output and status 1.
util::Result<> getStep(const run::Context& context, const std::string& sign);

}  // namespace kestrix::cmd
