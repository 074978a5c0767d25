/*
 * Parses the options at the front of a word list and writes the help text of a single option.
 * ParseOptions takes words from the left until "--", a word that is no option, or a fault, and
 * looks each name up with findOption. Values are filed under the option's main name, while
 * usedNames keeps the names as typed for the two-forms check, which runs once the words are read.
 */
#include "cli/options.h"

#include <algorithm>
#include <cstdio>

#include "util/text.h"

namespace kestrix::cli {

namespace {

// The result points into `options`, so it holds only while that vector is unchanged. The first
// option that matches by name or alias wins.
const Option* findOption(const std::vector<Option>& options, const std::string& name) {
  for (const Option& option : options) {
    if (option.name == name) return &option;
    if (std::find(option.aliases.begin(), option.aliases.end(), name) != option.aliases.end()) return &option;
  }
  return nullptr;
}

// The spellings of on and off that an inline value of an on/off option may use.
bool parseOnOff(const std::string& text, bool& on) {
  static constexpr const char* kOn[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr const char* kOff[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* word : kOn) {
    // The comma expression sets `on` and then returns true; for an unknown word `on` keeps its old
    // value.
    if (text == word) return on = true, true;
  }
  for (const char* word : kOff) {
    if (text == word) return on = false, true;
  }
  return false;
}

// The option `word` names ("-x", "--name", "--name=value"), if any.
const Option* namedOption(const std::vector<Option>& options, const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return nullptr;
  std::string name = word.substr(word[1] == '-' ? 2 : 1);
  // For "--name=value" the dashes are already gone and the cut at "=" leaves "name"; without "="
  // find gives npos and the whole name stays.
  name = name.substr(0, name.find('='));
  return name.empty() ? nullptr : findOption(options, name);
}

// The first word after the first of `positional` that names an option, with
// its value when it takes one and the next word holds it.
std::string optionAfterWords(const std::vector<Option>& options, const std::vector<std::string>& positional) {
  // Starts at 1 because word 0 is the one that ended the options. With words "build --tag x",
  // where tag takes a value, the result is "--tag x"; "--tag=x" is returned as it stands.
  for (std::size_t i = 1; i < positional.size(); ++i) {
    if (positional[i] == "--") break;
    const Option* option = namedOption(options, positional[i]);
    if (option == nullptr) continue;
    const bool valueFollows =
        option->takesValue && positional[i].find('=') == std::string::npos && i + 1 < positional.size();
    return valueFollows ? positional[i] + " " + positional[i + 1] : positional[i];
  }
  return {};
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<Option>& options, std::span<const std::string> words) {
  ParsedOptions parsed;
  std::vector<std::string> usedNames;
  // Returns a copy of what was parsed so far, so after a syntax fault `positional` is still empty
  // but earlier values are present.
  auto fail = [&](std::string fault) {
    parsed.kind = ParsedOptions::Fault::Syntax;
    parsed.fault = std::move(fault);
    return parsed;
  };

  std::size_t i = 0;
  bool endedByDashes = false;
  while (i < words.size()) {
    const std::string& word = words[i];
    // A lone "-" and an empty word are ordinary words: they end the options and stay in
    // `positional`.
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = 1;
    if (word[1] == '-') {
      if (word.size() == 2) {
        // Steps over the "--" itself, so that it does not show up among the positional words.
        ++i;
        endedByDashes = true;
        break;
      }
      dashes = 2;
    }
    std::string name = word.substr(dashes);
    // Refuses forms such as "---x" and "--=x". Past this point the name has at least one character
    // before any "=".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
    ++i;

    bool inline_ = false;
    std::string value;
    // Only the first "=" splits: "--name=a=b" gives the value "a=b". `inline_` tells "--name=", an
    // empty value, from "--name", which must take the next word.
    if (auto eq = name.find('='); eq != std::string::npos) {
      inline_ = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const std::string typed = word.substr(0, dashes) + name;
    const Option* option = findOption(options, name);
    if (option == nullptr) return fail("flag provided but not defined: " + typed);

    if (!option->takesValue) {
      bool on = true;
      if (inline_ && !parseOnOff(value, on)) {
        return fail("invalid boolean value " + util::Quote(value) + " for " + typed + ": use true or false");
      }
      parsed.values.flags[option->name] = on;
    } else {
      if (!inline_) {
        if (i == words.size()) return fail("flag needs an argument: " + typed);
        // The next word is taken whatever it looks like, so a value may begin with a dash. `i`
        // already points past the option, and this moves it past the value too.
        value = words[i++];
      }
      if (option->repeatable) {
        parsed.values.lists[option->name].push_back(value);
      } else {
        // A repeated option that is not `repeatable` keeps its last value.
        parsed.values.texts[option->name] = value;
      }
    }
    // Records the typed name rather than option->name, as the check below must tell an alias from
    // the main name. Giving the same name twice adds nothing, so that is no fault.
    if (std::find(usedNames.begin(), usedNames.end(), name) == usedNames.end()) usedNames.push_back(name);
  }
  parsed.positional.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  if (!endedByDashes) parsed.optionAfterWords = optionAfterWords(options, parsed.positional);

  // The later name in the option's own list is reported first.
  for (const Option& option : options) {
    // The main name comes first, then the aliases in order. For "-h --help" the loop meets "help"
    // first and then "h", so the message ends in "h help", whatever the order typed.
    std::vector<const std::string*> names{&option.name};
    for (const std::string& alias : option.aliases) names.push_back(&alias);
    const std::string* first = nullptr;
    for (const std::string* name : names) {
      if (std::find(usedNames.begin(), usedNames.end(), *name) == usedNames.end()) continue;
      if (first != nullptr) {
        parsed.kind = ParsedOptions::Fault::TwoForms;
        parsed.fault = "Cannot use two forms of the same flag: " + *name + " " + *first;
        return parsed;
      }
      first = name;
    }
  }
  return parsed;
}

// One-letter names get one dash and longer ones two: the help option gives "--help, -h", a tab,
// then "show help (default: false)". An option that takes a value but has an empty default shows
// no default.
std::string OptionLine(const Option& option) {
  std::string line;
  auto addName = [&](const std::string& name) {
    if (!line.empty()) line += ", ";
    line += name.size() == 1 ? "-" : "--";
    line += name;
    if (option.takesValue) line += " value";
  };
  addName(option.name);
  for (const std::string& alias : option.aliases) addName(alias);
  line += '\t';
  line += option.usage;
  if (!option.takesValue) {
    line += " (default: false)";
  } else if (!option.defaultValue.empty()) {
    line += " (default: " + util::Quote(option.defaultValue) + ")";
  }
  return line;
}

Option HelpOption() { return Option{"help", {"h"}, false, "", "show help"}; }

Option VersionOption() { return Option{"version", {"v"}, false, "", "print the version"}; }

}  // namespace kestrix::cli
