#include "cli/help.h"

#include <array>

#include "cli/options.h"

namespace kestrix::cli {

namespace {

// Counts the bytes in [from, to) that do not continue a UTF-8 sequence (those are 10xxxxxx): "é"
// is two bytes and counts once. `to` must not exceed the text's size.
std::size_t codePoints(const std::string& text, std::size_t from, std::size_t to) {
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string argsUsageOr(const std::string& argsUsage) {
  return argsUsage.empty() ? "[arguments...]" : argsUsage;
}

// The entries in listing order as blocks: the core ones, then the
// appended ones (either may be empty).
template <typename Entry>
std::array<std::vector<const Entry*>, 2> blocks(const std::vector<Entry>& entries) {
  // Holds pointers into `entries`, which must outlive the result; the order within a block is
  // kept.
  std::array<std::vector<const Entry*>, 2> split;
  for (const Entry& entry : entries) split[entry.appended ? 1 : 0].push_back(&entry);
  return split;
}

// One line per command; an empty line sets the appended ones apart, so that
// they form a column run of their own.
void addCommandLines(const std::vector<Command>& commands, std::string& text) {
  bool first = true;
  for (const auto& block : blocks(commands)) {
    // `first` changes when a line has been written, not when a block has passed, so a list of
    // appended entries alone gets no leading empty line. Lines begin with their line break, so one
    // extra break makes the empty line.
    if (!block.empty() && !first) text += '\n';
    for (const Command* command : block) {
      first = false;
      text += "\n   " + command->name;
      for (const std::string& alias : command->aliases) text += ", " + alias;
      text += '\t';
      text += command->usage;
    }
  }
}

// Options one per line, the appended ones set apart by an empty line, closed
// by a line of the three spaces of indentation.
void addOptionLines(const std::vector<Option>& options, std::string& text) {
  // Gathered apart from `text`, so that its being empty tells whether a core line was written.
  // Unlike command lines, these end with their line break.
  std::string lines;
  for (const auto& block : blocks(options)) {
    if (!block.empty() && !lines.empty()) lines += '\n';
    for (const Option* option : block) lines += "   " + OptionLine(*option) + "\n";
  }
  text += lines + "   ";
}

void write(const std::string& text, std::ostream& out) {
  std::string filled = FillColumns(text);
  out.write(filled.data(), static_cast<std::streamsize>(filled.size()));
}

}  // namespace

void ShowAppLayout(const Level& level, std::ostream& out) {
  std::string text = "NAME:\n   " + level.name;
  if (!level.usage.empty()) text += " - " + level.usage;
  text += "\n\nUSAGE:\n   " + level.helpName + " ";
  if (!level.options->empty()) text += "[global options]";
  if (!level.commands->empty()) text += " command [command options]";
  text += ' ';
  text += argsUsageOr(level.argsUsage);
  if (!level.version.empty()) text += "\n\nVERSION:\n   " + level.version;
  if (!level.commands->empty()) {
    text += "\n\nCOMMANDS:";
    addCommandLines(*level.commands, text);
  }
  if (!level.options->empty()) {
    text += "\n\nGLOBAL OPTIONS:";
    // Lines begin with the break here and no line of spaces closes the section, so
    // addOptionLines() does not fit.
    bool first = true;
    for (const auto& block : blocks(*level.options)) {
      if (!block.empty() && !first) text += '\n';
      for (const Option* option : block) {
        first = false;
        text += "\n   " + OptionLine(*option);
      }
    }
  }
  text += '\n';
  write(text, out);
}

void ShowGroupListing(const Level& level, std::ostream& out) {
  std::string text = "NAME:\n   " + level.helpName + " - " + level.usage;
  text += "\n\nUSAGE:\n   " + level.helpName + " command";
  if (!level.options->empty()) text += " [command options]";
  text += ' ';
  text += argsUsageOr(level.argsUsage);
  text += "\n\nCOMMANDS:";
  // runLevel() has added the help command by the time it shows a group, so the list is not empty
  // there.
  addCommandLines(*level.commands, text);
  if (!level.options->empty()) {
    text += "\n\nOPTIONS:\n";
    addOptionLines(*level.options, text);
  }
  text += '\n';
  write(text, out);
}

void ShowCommandHelp(const Command& command, std::ostream& out) {
  // helpName is printed as it stands, so callers set it first, as runHelp() and runCommand() do.
  std::string text = "NAME:\n   " + command.helpName + " - " + command.usage;
  text += "\n\nUSAGE:\n   " + command.helpName;
  if (!command.options.empty()) text += " [command options]";
  text += ' ';
  text += argsUsageOr(command.argsUsage);
  if (!command.options.empty()) {
    text += "\n\nOPTIONS:\n";
    addOptionLines(command.options, text);
  }
  text += '\n';
  write(text, out);
}

std::string FillColumns(const std::string& text) {
  struct Line {
    // A line spans [begin, end) with its line break included; the last one may have none.
    std::size_t begin, end, tab;  // tab == end: no column break
  };
  std::vector<Line> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string::npos ? text.size() : end + 1;
    std::size_t tab = text.find('\t', begin);
    // The search may find a tab in a later line, or npos, which is larger than any position; both
    // count as no tab here.
    lines.push_back({begin, end, tab < end ? tab : end});
    begin = end;
  }

  std::string filled;
  filled.reserve(text.size() + 256);
  for (std::size_t i = 0; i < lines.size();) {
    if (lines[i].tab == lines[i].end) {
      filled.append(text, lines[i].begin, lines[i].end - lines[i].begin);
      ++i;
      continue;
    }
    // The whole run is measured before any of it is written. For "   help, h" (10) and "   add"
    // (6) the width is 10, so the second column starts after 12 characters and "   add" gets 6
    // spaces.
    std::size_t runEnd = i, width = 0;
    for (; runEnd < lines.size() && lines[runEnd].tab != lines[runEnd].end; ++runEnd) {
      width = std::max(width, codePoints(text, lines[runEnd].begin, lines[runEnd].tab));
    }
    for (; i < runEnd; ++i) {
      const Line& line = lines[i];
      filled.append(text, line.begin, line.tab - line.begin);
      // Cannot wrap below zero, since `width` is the largest count in the run.
      filled.append(width + 2 - codePoints(text, line.begin, line.tab), ' ');
      // Skips the tab itself and copies the rest with its line break; a further tab in the line
      // would stay.
      filled.append(text, line.tab + 1, line.end - line.tab - 1);
    }
  }
  return filled;
}

}  // namespace kestrix::cli
