#include "cli/completion.h"

#include <vector>

#include "util/text.h"

namespace kestrix::cli {
namespace {

// A level of the tree as the scripts see it: the words that lead to it
// (starting with the program), the commands below it and its options.
struct Node {
  std::string path;
  // Both pointers go into the App the nodes were made from, which must outlive them and stay
  // unchanged.
  const std::vector<Command>* commands;
  const std::vector<Option>* options;
};

void collect(const std::string& path, const std::vector<Command>& commands,
             const std::vector<Option>& options, std::vector<Node>& nodes) {
  nodes.push_back({path, &commands, &options});
  for (const Command& command : commands)
    collect(path + " " + command.name, command.subcommands, command.options, nodes);
}

std::vector<Node> nodesOf(const App& app, const std::string& program) {
  std::vector<Node> nodes;
  collect(program, app.commands, app.options, nodes);
  return nodes;
}

// `text` as one single-quoted word for bash, zsh and fish alike ('\'' closes,
// escapes and reopens; fish reads \' inside quotes instead).
std::string quoted(const std::string& text, bool fish = false) {
  // For bash, it's becomes 'it'\''s'; for fish it becomes 'it\'s'. Fish also reads a backslash
  // pair inside single quotes as one backslash, so backslashes are doubled there, while bash takes
  // them literally.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += fish ? "\\'" : "'\\''";
    } else if (fish && c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> dashedNames(const Option& option) {
  std::vector<std::string> names;
  // One dash for a name of one character, two for longer ones: "h" gives "-h" and "help" gives
  // "--help".
  auto dashed = [](const std::string& name) { return (name.size() == 1 ? "-" : "--") + name; };
  names.push_back(dashed(option.name));
  for (const std::string& alias : option.aliases) names.push_back(dashed(alias));
  return names;
}

// The "path|word" keys under which a walk over the typed words moves from a
// level to a command (by its name or an alias), and the command's path.
std::vector<std::pair<std::vector<std::string>, std::string>> moves(const std::vector<Node>& nodes) {
  // Aliases lead to the path spelled with the primary name, so other tables need no alias paths:
  // "tool|help" and "tool|h" both lead to "tool help".
  std::vector<std::pair<std::vector<std::string>, std::string>> list;
  for (const Node& node : nodes) {
    for (const Command& command : *node.commands) {
      std::vector<std::string> keys{node.path + "|" + command.name};
      for (const std::string& alias : command.aliases) keys.push_back(node.path + "|" + alias);
      list.push_back({keys, node.path + " " + command.name});
    }
  }
  return list;
}

// The "path|-name" keys of the options that take the next word as their value.
std::vector<std::string> valueOptionKeys(const std::vector<Node>& nodes) {
  std::vector<std::string> keys;
  for (const Node& node : nodes) {
    for (const Option& option : *node.options) {
      // The word after an on/off option is not its value and has to be walked as a normal word.
      if (!option.takesValue) continue;
      for (const std::string& name : dashedNames(option)) keys.push_back(node.path + "|" + name);
    }
  }
  return keys;
}

// Builds the pattern of a case arm, such as 'tool|help'|'tool|h'. A bar inside the quotes is part
// of the key; one between them separates alternatives.
std::string quotedAlternatives(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : "|") + quoted(word);
  return text;
}

std::string bashScript(const App& app, const std::string& program) {
  const std::vector<Node> nodes = nodesOf(app, program);
  const std::string fn = "_" + program;
  std::string s = "# " + program + " completion for bash; generated from its command tree.\n\n";

  s += "# Moves `path` from the level $1 to the command that the word $2 names; fails when it names none.\n";
  s += fn + "_descend() {\n  case \"$1|$2\" in\n";
  for (const auto& [keys, path] : moves(nodes))
    s += "    " + quotedAlternatives(keys) + ") path=" + quoted(path) + " ;;\n";
  s += "    *) return 1 ;;\n  esac\n}\n\n";

  s += "# Succeeds when the option $2 of the level $1 takes the next word as its value.\n";
  s += fn + "_takes_value() {\n  case \"$1|$2\" in\n";
  if (std::vector<std::string> keys = valueOptionKeys(nodes); !keys.empty()) {
    s += "    " + quotedAlternatives(keys) + ") return 0 ;;\n";
  }
  s += "  esac\n  return 1\n}\n\n";

  s += "# Sets the array `words` to what the level $1 offers: its options when $2 is \"options\", else its "
       "commands.\n";
  s += fn + "_offers() {\n  case \"$2 $1\" in\n";
  for (const Node& node : nodes) {
    std::vector<std::string> options, commands;
    for (const Option& option : *node.options) {
      for (const std::string& name : dashedNames(option)) options.push_back(name);
    }
    for (const Command& command : *node.commands) commands.push_back(command.name);
    s += "    " + quoted("options " + node.path) + ") words=(" + util::Join(options, " ") + ") ;;\n";
    if (!commands.empty())
      s += "    " + quoted("commands " + node.path) + ") words=(" + util::Join(commands, " ") + ") ;;\n";
  }
  s += "    *) words=() ;;\n  esac\n}\n\n";

  s += fn +
       "() {\n"
       "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" path=" +
       quoted(program) +
       " word i\n"
       "  local -a words=()\n"
       "  COMPREPLY=()\n"
       "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
       "    word=\"${COMP_WORDS[i]}\"\n"
       "    case \"$word\" in\n"
       "      -- | -*=*) continue ;;\n"
       "      -*) " +
       fn +
       "_takes_value \"$path\" \"$word\" && i=$((i + 1)); continue ;;\n"
       "    esac\n"
       "    # A word that names no command is a positional one: nothing more to offer.\n"
       "    " +
       fn +
       "_descend \"$path\" \"$word\" || return 0\n"
       "  done\n"
       "  if [[ $cur == -* ]]; then " +
       fn + "_offers \"$path\" options; else " + fn +
       "_offers \"$path\" commands; fi\n"
       "  # Matched here rather than by compgen, whose zsh stand-in leaves matching to zsh.\n"
       "  for word in \"${words[@]}\"; do\n"
       "    if [[ $word == \"$cur\"* ]]; then COMPREPLY+=(\"$word\"); fi\n"
       "  done\n"
       "}\n\n"
       "complete -o default -F " +
       fn + " " + program + "\n";
  return s;
}

std::string zshScript(const App& app, const std::string& program) {
  return "# " + program +
         " completion for zsh: the bash completion through zsh's bash compatibility.\n"
         "# Load it with: source <(" +
         program +
         " completion zsh)\n"
         "(( $+functions[compdef] )) || { autoload -Uz compinit && compinit; }\n"
         "autoload -Uz bashcompinit && bashcompinit\n\n" +
         bashScript(app, program);
}

std::string fishScript(const App& app, const std::string& program) {
  const std::vector<Node> nodes = nodesOf(app, program);
  const std::string fn = "__" + program + "_path";
  std::string s = "# " + program + " completion for fish; generated from its command tree.\n\n";
  s += "# The level that the words typed so far lead to, or ! after a positional word.\n";
  s += "function " + fn +
       "\n"
       "    set -l words (commandline -opc)\n"
       "    set -e words[1]\n"
       "    set -l path " +
       quoted(program, true) +
       "\n"
       "    set -l skip 0\n"
       "    for word in $words\n"
       "        if test $skip = 1\n"
       "            set skip 0\n"
       "            continue\n"
       "        end\n"
       "        switch $word\n"
       "            case '--' '-*=*'\n"
       "                continue\n"
       "            case '-*'\n";
  s += "                contains -- \"$path|$word\"";
  for (const std::string& key : valueOptionKeys(nodes)) s += " " + quoted(key, true);
  s += "\n                and set skip 1\n"
       "                continue\n"
       "        end\n"
       "        switch \"$path|$word\"\n";
  for (const auto& [keys, path] : moves(nodes)) {
    s += "            case";
    for (const std::string& key : keys) s += " " + quoted(key, true);
    s += "\n                set path " + quoted(path, true) + "\n";
  }
  s += "            case '*'\n"
       "                echo '!'\n"
       "                return\n"
       "        end\n"
       "    end\n"
       "    echo $path\n"
       "end\n\n";
  s += "complete -c " + program + " -f\n";
  for (const Node& node : nodes) {
    const std::string at = "-n " + quoted("test \"$(" + fn + ")\" = " + quoted(node.path, true), true);
    for (const Command& command : *node.commands) {
      s += "complete -c " + program + " " + at + " -a " + quoted(command.name, true) + " -d " +
           quoted(command.usage, true) + "\n";
    }
    for (const Option& option : *node.options) {
      s += "complete -c " + program + " " + at;
      for (const std::string& name : dashedNames(option))
        s += (name.size() == 2 ? " -s " : " -l ") + name.substr(name.size() == 2 ? 1 : 2);
      if (option.takesValue) s += " -r";
      s += " -d " + quoted(option.usage, true) + "\n";
    }
  }
  return s;
}

}  // namespace

std::optional<std::string> CompletionScript(const App& app, const std::string& shell,
                                            const std::string& program) {
  if (shell == "bash") return bashScript(app, program);
  if (shell == "zsh") return zshScript(app, program);
  if (shell == "fish") return fishScript(app, program);
  return std::nullopt;
}

}  // namespace kestrix::cli
