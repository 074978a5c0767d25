#pragma once
// The `login` command: sign in when needed, greet, and choose the organization.
#include <iostream>
#include <optional>

#include "cli/context.h"
#include "util/fatal.h"

namespace kestrix::kestrix {

// The action of `login`: signs in through the gate when the stored token is not
// accepted, greets the user and asks for the organization to work in.
util::Error Login(const cli::Context& context);
util::Error Login(const cli::Context& context, std::ostream& out, std::istream& in);

// Lists the organizations (a spinner on `out` while they load), reads the
// chosen position from `in` and stores that organization with the user token.
util::Error SwitchOrganization(std::ostream& out = std::cout, std::istream& in = std::cin);

// Reads lines from `reader` until one holds, between spaces, carriage returns,
// line feeds and "|", an integer in [left, right], and returns it; every other
// line gets its messages on `out`. None when the input ends first.
std::optional<int> readNumber(std::istream& reader, int left, int right, std::ostream& out = std::cout);

}  // namespace kestrix::kestrix
