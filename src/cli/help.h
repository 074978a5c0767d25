#pragma once
// The help texts: the application layout, the group listing and the help of
// one command, each written whole to a stream.
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace kestrix::cli {

// One level of the tree that holds commands: the application or a group.
struct Level {
  std::string name;      // shown on the NAME line of the application layout
  std::string helpName;  // shown on the USAGE lines; its commands' help names extend it
  std::string usage;
  std::string version;
  std::string argsUsage;
  std::vector<Command>* commands;
  std::vector<Option>* options;
  bool isApp;  // the application itself, not a group below it
};

// NAME, USAGE, VERSION, COMMANDS and GLOBAL OPTIONS of `level`.
void ShowAppLayout(const Level& level, std::ostream& out);

// NAME, USAGE, COMMANDS and OPTIONS of a group, as its own listing shows it.
void ShowGroupListing(const Level& level, std::ostream& out);

// NAME, USAGE and, when it has options, OPTIONS of `command` (its helpName set).
void ShowCommandHelp(const Command& command, std::ostream& out);

// Replaces the one tab of each line: within each run of consecutive lines
// that hold a tab, the text before it is padded to the run's longest such
// text (counted in code points) plus two spaces.
std::string FillColumns(const std::string& text);

}  // namespace kestrix::cli
