#pragma once
// Option parsing for one level of the command line, and the option texts of
// the help output.
#include <map>
#include <span>
#include <string>
#include <vector>

#include "cli/command.h"
#include "run/context.h"

namespace kestrix::cli {

struct ParsedOptions {
  enum class Fault {
    None,
    Syntax,    // a word the option grammar rejects; `fault` describes it
    TwoForms,  // one option given under two of its names; `fault` is the message
  };
  std::vector<std::string> positional;  // the words after the options
  // The first of the positional words after the first one that names one of
  // the options, as written, with its value when that is the next word; empty
  // when there is none or "--" ended the options.
  std::string optionAfterWords;
  run::OptionValues values;
  Fault kind = Fault::None;
  std::string fault;
};

// Parses `words` against `options`: options come first, one or two dashes,
// value inline after "=" or in the next word; "--" or the first other word
// ends them. An option among the later words is noted, not parsed.
ParsedOptions ParseOptions(const std::vector<Option>& options, std::span<const std::string> words);

// The option's line in an options section: its names, a tab as the column
// break, the usage text and the default.
std::string OptionLine(const Option& option);

// The built-in on/off options that the parser adds to the levels it runs.
Option HelpOption();
Option VersionOption();

}  // namespace kestrix::cli
