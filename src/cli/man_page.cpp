/*
 * Builds the manual page by appending roff to one string. ManPage writes the fixed sections and
 * hands each top-level command to addCommand, which calls itself for the commands below it. Both
 * list options through addOptions, which splits the text OptionLine yields. Names and usage texts
 * pass through RoffText on their way in, while the font escapes are put around them afterwards.
 */
#include "cli/man_page.h"

#include <cctype>

#include "cli/options.h"

namespace kestrix::cli {
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The text is escaped before the font codes are joined on; escaping the whole would turn the
// codes' own backslashes into printed ones.
std::string bold(const std::string& text) { return "\\fB" + RoffText(text) + "\\fR"; }

// An options list: each option's names in bold, its usage and default below.
void addOptions(const std::vector<Option>& options, std::string& page) {
  for (const Option& option : options) {
    const std::string line = OptionLine(option);
    // OptionLine writes a tab even when the usage is empty, so the search succeeds. Without one,
    // tab + 1 would wrap to 0 and the whole line would appear twice.
    const std::size_t tab = line.find('\t');
    page += ".TP\n" + bold(line.substr(0, tab)) + "\n" + RoffText(line.substr(tab + 1)) + "\n";
  }
}

std::string namesOf(const Command& command) {
  std::string names = command.name;
  for (const std::string& alias : command.aliases) names += ", " + alias;
  return names;
}

// Writes a command before those below it, passing its own path on as their parent: "kestrix" and
// "step" give "kestrix step", whose "list" becomes "kestrix step list".
void addCommand(const std::string& parent, const Command& command, std::string& page) {
  const std::string path = parent + " " + command.name;
  page +=
      ".SS " + bold(path) + (command.aliases.empty() ? "" : " (" + RoffText(namesOf(command)) + ")") + "\n";
  if (!command.usage.empty()) page += RoffText(command.usage) + "\n";
  page += ".PP\n" + bold(path);
  if (!command.subcommands.empty()) page += " \\fIcommand\\fR";
  if (!command.options.empty()) page += " [\\fIcommand options\\fR]";
  page += " " + RoffText(command.argsUsage.empty() ? "[arguments...]" : command.argsUsage) + "\n";
  if (!command.options.empty()) {
    page += ".PP\nOptions:\n.RS\n";
    addOptions(command.options, page);
    page += ".RE\n";
  }
  for (const Command& sub : command.subcommands) addCommand(path, sub, page);
}

}  // namespace

std::string RoffText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Added after the loop, which would otherwise escape this backslash too. The \& prints nothing
  // but keeps the dot or quote from being the first character of the line.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string ManPage(const App& app, const std::string& program,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  std::string page = ".TH " + upper(program) + " 1 \"\" \"" + RoffText(app.name + " " + app.version) +
                     "\" \"User Commands\"\n";
  page += ".SH NAME\n" + RoffText(program) + " \\- " + RoffText(app.usage) + "\n";
  page += ".SH SYNOPSIS\n" + bold(program) +
          " [\\fIglobal options\\fR] \\fIcommand\\fR [\\fIcommand options\\fR] " + "[\\fIarguments...\\fR]\n";
  page +=
      ".SH DESCRIPTION\nOptions of a command go before its other words: the first word that is not an "
      "option ends them.\n";
  page += ".SH GLOBAL OPTIONS\n";
  addOptions(app.options, page);
  page += ".SH COMMANDS\n";
  for (const Command& command : app.commands) addCommand(program, command, page);
  if (!files.empty()) {
    page += ".SH FILES\n";
    for (const auto& [path, what] : files) page += ".TP\n" + bold(path) + "\n" + RoffText(what) + "\n";
  }
  return page;
}

}  // namespace kestrix::cli
