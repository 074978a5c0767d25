#include "cli/command.h"

namespace kestrix::cli {

Command MakeCommand(std::string name, std::vector<std::string> aliases, std::string usage, Gate before,
                    Handler action, std::vector<Option> options) {
  Command command;
  command.name = std::move(name);
  command.aliases = std::move(aliases);
  command.usage = std::move(usage);
  command.before = std::move(before);
  command.action = std::move(action);
  command.options = std::move(options);
  return command;
}

Command Appended(Command command) {
  command.appended = true;
  return command;
}

Command OptionsBeforeFolder(Command command) {
  command.optionsBeforeFolder = true;
  return command;
}

Option AppendedOption(std::string name, std::string usage, bool takesValue) {
  Option option;
  option.name = std::move(name);
  option.takesValue = takesValue;
  option.usage = std::move(usage);
  option.appended = true;
  return option;
}

}  // namespace kestrix::cli
