#pragma once
// The `login` command: sign in when needed, greet, and choose the organization.
#include <iostream>
#include <optional>

#include "model/config.h"
#include "run/context.h"
#include "util/failure.h"

namespace kestrix::cmd {

// The action of `login`: signs in through the browser when the stored token is
// not accepted, greets the user and asks for the organization to work in, or
// with --org takes the one it names. With --no-browser (or when the run has no
// browser) the sign-in's address is pasted back instead. The file is written
// once: the token with the organization chosen, or a fresh token alone when
// none is. Refused while KESTRIX_TOKEN is set.
util::Result<> Login(const run::Context& context);

// Lists the organizations (a spinner on the console while they load), reads
// the chosen position from the console and stores that organization with the
// sign-in's user token.
util::Result<> SwitchOrganization(const run::Runtime& runtime, const model::KestrixConfig& signIn);

// Stores the organization whose id, or else whose exact name, is `wanted`,
// without a prompt. An unknown or ambiguous one is an error that lists the
// names (or the ids) there are; nothing is stored then.
util::Result<> ChooseOrganization(const run::Runtime& runtime, const model::KestrixConfig& signIn,
                                  const std::string& wanted);

// Reads lines from `reader` until one holds, between spaces, carriage returns,
// line feeds and "|", an integer in [left, right], and returns it; every other
// line gets its messages on `out`. None when the input ends first.
std::optional<int> readNumber(std::istream& reader, int left, int right, std::ostream& out);

}  // namespace kestrix::cmd
