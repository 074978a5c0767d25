#pragma once
// The actions of the `step` commands, one source file each.
#include "cli/context.h"
#include "util/fatal.h"

namespace kestrix::step {

util::Error Init(const cli::Context& context);         // step init
util::Error Publish(const cli::Context& context);      // step publish
util::Error List(const cli::Context& context);         // step list
util::Error Get(const cli::Context& context);          // step get
util::Error Remove(const cli::Context& context);       // step remove
util::Error Run(const cli::Context& context);          // step run
util::Error Valid(const cli::Context& context);        // step valid
util::Error Public(const cli::Context& context);       // step public
util::Error Version(const cli::Context& context);      // step version
util::Error MarketPlace(const cli::Context& context);  // step search
util::Error Add(const cli::Context& context);          // step add

// Ends the process fatally: the named command is not part of this build yet.
[[noreturn]] void NotAvailableYet(const std::string& command);

}  // namespace kestrix::step
