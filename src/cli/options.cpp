#include "cli/options.h"

#include <algorithm>
#include <cstdio>

namespace kestrix::cli {

namespace {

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
    if (text == word) return on = true, true;
  }
  for (const char* word : kOff) {
    if (text == word) return on = false, true;
  }
  return false;
}

// The length of the UTF-8 sequence at `text[i]` and its code point, or 0 when
// the bytes there are not well-formed UTF-8.
std::size_t utf8Sequence(const std::string& text, std::size_t i, char32_t& point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) return point = lead, 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80, point = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800, point = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000, point = lead & 0x07;
  else return 0;
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool ParsedOptions::On(const std::string& name) const {
  auto found = values.find(name);
  return found != values.end() && found->second == "true";
}

ParsedOptions ParseOptions(const std::vector<Option>& options, std::span<const std::string> words) {
  ParsedOptions parsed;
  std::vector<std::string> usedNames;
  auto fail = [&](std::string fault) {
    parsed.kind = ParsedOptions::Fault::Syntax;
    parsed.fault = std::move(fault);
    return parsed;
  };

  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = 1;
    if (word[1] == '-') {
      if (word.size() == 2) {
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
    ++i;

    bool inline_ = false;
    std::string value;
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
        return fail("invalid boolean value " + Quote(value) + " for " + typed + ": use true or false");
      }
      value = on ? "true" : "false";
    } else if (!inline_) {
      if (i == words.size()) return fail("flag needs an argument: " + typed);
      value = words[i++];
    }
    parsed.values[option->name] = value;
    if (std::find(usedNames.begin(), usedNames.end(), name) == usedNames.end()) usedNames.push_back(name);
  }
  parsed.positional.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());

  // The later name in the option's own list is reported first.
  for (const Option& option : options) {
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
    line += " (default: " + Quote(option.defaultValue) + ")";
  }
  return line;
}

std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  char hex[12];
  for (std::size_t i = 0; i < text.size();) {
    char32_t point = 0;
    std::size_t length = utf8Sequence(text, i, point);
    if (length == 0) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
      quoted += hex;
      ++i;
      continue;
    }
    switch (point) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\a': quoted += "\\a"; break;
      case '\b': quoted += "\\b"; break;
      case '\f': quoted += "\\f"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\v': quoted += "\\v"; break;
      default:
        if (point < 0x20 || point == 0x7F) {
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(point));
          quoted += hex;
        } else if (point >= 0x80 && point <= 0x9F) {
          std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(point));
          quoted += hex;
        } else {
          quoted.append(text, i, length);
        }
    }
    i += length;
  }
  return quoted + "\"";
}

Option HelpOption() { return Option{"help", {"h"}, false, "", "show help"}; }

Option VersionOption() { return Option{"version", {"v"}, false, "", "print the version"}; }

}  // namespace kestrix::cli
