#pragma once
// The records of a command tree: the application, its commands and their
// options. The tree is plain data; Run() (cli/app.h) interprets it.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "model/config.h"
#include "run/context.h"
#include "util/failure.h"

namespace kestrix::cli {

// An action: an empty error value means success.
using Handler = std::function<util::Result<>(const run::Context&)>;

// The gate a protected command passes first: the sign-in the service accepts,
// which the action then calls the service with, or why there is none.
using Gate = std::function<util::Result<model::KestrixConfig>(const run::Context&)>;

struct Option {
  std::string name;
  std::vector<std::string> aliases;
  bool takesValue = false;   // false: an on/off option, default off
  std::string defaultValue;  // for options that take a value
  std::string usage;
  // Beyond the core set: help lists it after the core entries, in a block
  // of its own, so that the core lines keep their alignment.
  bool appended = false;
  // A value-taking option that may be given more than once; the action reads
  // every value in order (run::Context::Repeated).
  bool repeatable = false;
};

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::string argsUsage;  // empty: help shows "[arguments...]"
  Gate before;            // runs before the action; its failure stops the command
  Handler action;
  std::vector<Command> subcommands;  // non-empty: the command is a group
  std::vector<Option> options;
  std::string helpName;      // set by the parser when it shows or runs the command
  bool builtinHelp = false;  // the help command that the parser appends
  bool appended = false;     // as for Option::appended
  // Its first word is a folder and its options may not follow it: one of
  // them written after the folder is a usage error rather than a word.
  bool optionsBeforeFolder = false;
};

struct App {
  std::string name;
  std::string version;
  std::string usage;
  std::string helpName;  // empty: derived from the program path
  std::vector<Command> commands;
  std::vector<Option> options;
};

// A command: its name, aliases, usage line, gate (none: it needs no sign-in),
// action and options.
Command MakeCommand(std::string name, std::vector<std::string> aliases, std::string usage, Gate before,
                    Handler action, std::vector<Option> options = {});

// `command` beyond the core set: help lists it after the core ones.
Command Appended(Command command);

// `command` with options that may not follow its folder word.
Command OptionsBeforeFolder(Command command);

// An option beyond the core set, on/off unless it `takesValue`, without a default.
Option AppendedOption(std::string name, std::string usage, bool takesValue = false);

}  // namespace kestrix::cli
