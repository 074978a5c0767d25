#include "cli/app.h"

#include <span>
#include <string_view>

#include "cli/help.h"
#include "cli/options.h"
#include "term/table.h"
#include "util/files.h"
#include "util/log.h"

namespace kestrix::cli {

namespace {

using Words = std::span<const std::string>;

// The usage a level shows when it has none of its own.
constexpr const char* kDefaultUsage = "A new cli application";

// The first match in list order wins, so an alias of an earlier command hides a later command of
// that name. The pointer goes into the vector and is lost when the vector grows, so
// completeLevel() has to run before the lookup.
Command* findCommand(std::vector<Command>& commands, const std::string& word) {
  for (Command& command : commands) {
    if (command.name == word) return &command;
    for (const std::string& alias : command.aliases) {
      if (alias == word) return &command;
    }
  }
  return nullptr;
}

// Compares primary names; an option that has `name` just as an alias does not count.
bool hasOption(const std::vector<Option>& options, const std::string& name) {
  for (const Option& option : options) {
    if (option.name == name) return true;
  }
  return false;
}

// Callers dereference their null command right after this call, so it must not return. Standard
// output is flushed first to keep earlier output ahead of the error line.
[[noreturn]] void noHelpTopic(const std::string& word, std::ostream& out, std::ostream& err) {
  out.flush();
  err << "No help topic for '" << word << "'\n";
  err.flush();
  util::ExitQuietly(3);
}

// The level's own help: the application layout for the application, the
// group listing for a group.
void showLevel(const Level& level, std::ostream& out) {
  if (level.isApp) {
    ShowAppLayout(level, out);
  } else {
    ShowGroupListing(level, out);
  }
}

util::Result<> runLevel(const Level& level, Words words, const run::Runtime& runtime);

// The help command of `level`: the help of the command its first word names,
// or without a word the level in the application layout.
util::Result<> runHelp(const Level& level, const run::Context& context) {
  std::ostream& out = context.Runtime().Out();
  std::string word = context.FirstArg();
  if (word.empty()) {
    ShowAppLayout(level, out);
    return {};
  }
  Command* command = findCommand(*level.commands, word);
  if (command == nullptr) noHelpTopic(word, out, context.Runtime().Err());
  command->helpName = level.helpName + " " + command->name;
  ShowCommandHelp(*command, out);
  return {};
}

util::Result<> runCommand(const Level& level, Command& command, Words words, const run::Runtime& runtime) {
  std::ostream& out = runtime.Out();
  command.helpName = level.helpName + " " + command.name;
  if (!hasOption(command.options, "help")) command.options.push_back(HelpOption());

  ParsedOptions parsed = ParseOptions(command.options, words);
  if (parsed.kind == ParsedOptions::Fault::None && command.optionsBeforeFolder &&
      !parsed.optionAfterWords.empty()) {
    parsed.kind = ParsedOptions::Fault::Syntax;
    parsed.fault = "options go before the folder: " + command.helpName + " " + parsed.optionAfterWords + " " +
                   parsed.positional.front();
  }
  if (parsed.kind != ParsedOptions::Fault::None) {
    out << "Incorrect Usage: " << parsed.fault << "\n\n";
    ShowCommandHelp(command, out);
    return util::Failed(parsed.fault);
  }
  if (parsed.values.On("help")) {
    ShowCommandHelp(command, out);
    return {};
  }

  run::Context context(runtime, std::move(parsed.positional), std::move(parsed.values));
  if (command.before) {
    util::Result<model::KestrixConfig> signIn = command.before(context);
    if (!signIn) return util::Failed(signIn.error());
    context = context.WithSignIn(std::move(*signIn));
  }
  if (command.builtinHelp) return runHelp(level, context);
  if (!command.action) {
    ShowCommandHelp(command, out);
    return {};
  }
  return command.action(context);
}

util::Result<> runGroup(const Level& parent, Command& group, Words words, const run::Runtime& runtime) {
  group.helpName = parent.name + " " + group.name;
  Level level{group.helpName,
              group.helpName,
              group.usage.empty() ? kDefaultUsage : group.usage,
              parent.version,
              group.argsUsage,
              &group.subcommands,
              &group.options,
              false};
  return runLevel(level, words, runtime);
}

// Adds what the parser contributes to every level: the help command last,
// then the help and version options.
void completeLevel(const Level& level) {
  // Both vectors may grow here, through the pointers of a const Level. The tests make a repeated
  // call harmless, and since help comes last, a command that already uses the name or alias "h" is
  // found first.
  if (findCommand(*level.commands, "help") == nullptr) {
    Command help;
    help.name = "help";
    help.aliases = {"h"};
    help.usage = "Shows a list of commands or help for one command";
    help.argsUsage = "[command]";
    help.builtinHelp = true;
    level.commands->push_back(std::move(help));
  }
  if (!hasOption(*level.options, "help")) level.options->push_back(HelpOption());
  if (!level.version.empty() && !hasOption(*level.options, "version")) {
    level.options->push_back(VersionOption());
  }
}

util::Result<> runLevel(const Level& level, Words words, const run::Runtime& runtime) {
  std::ostream& out = runtime.Out();
  completeLevel(level);

  ParsedOptions parsed = ParseOptions(*level.options, words);
  switch (parsed.kind) {
    case ParsedOptions::Fault::TwoForms:
      out << parsed.fault << (level.isApp ? "\n" : "\n\n");
      showLevel(level, out);
      return util::Failed(parsed.fault);
    case ParsedOptions::Fault::Syntax:
      out << "Incorrect Usage. " << parsed.fault << "\n\n";
      showLevel(level, out);
      return util::Failed(parsed.fault);
    case ParsedOptions::Fault::None:
      break;
  }
  if (parsed.values.On("help")) {
    showLevel(level, out);
    return {};
  }
  // Below the application the version option is accepted and does nothing.
  if (level.isApp && parsed.values.On("version")) {
    out << level.name << " version " << level.version << '\n';
    return {};
  }
  if (parsed.positional.empty()) {
    showLevel(level, out);
    return {};
  }

  const std::string& word = parsed.positional.front();
  Command* command = findCommand(*level.commands, word);
  if (command == nullptr) noHelpTopic(word, out, runtime.Err());
  Words rest = Words(parsed.positional).subspan(1);
  if (!command->subcommands.empty()) return runGroup(level, *command, rest, runtime);
  return runCommand(level, *command, rest, runtime);
}

// Adds the parser's entries to `commands` and everything below them.
void completeCommands(std::vector<Command>& commands, std::vector<Option>& options,
                      const std::string& version) {
  completeLevel(Level{"", "", "", version, "", &commands, &options, false});
  for (Command& command : commands) {
    if (!command.subcommands.empty()) {
      completeCommands(command.subcommands, command.options, version);
    } else if (!hasOption(command.options, "help")) {
      command.options.push_back(HelpOption());
    }
  }
}

}  // namespace

App WithParserEntries(App app) {
  completeCommands(app.commands, app.options, app.version);
  return app;
}

std::string HelpNameOf(const std::string& programPath) {
  const std::string_view separators = util::kPathSeparators;
  std::string path = programPath;
  while (path.size() > 1 && separators.find(path.back()) != std::string_view::npos) path.pop_back();
  if (path.empty()) return ".";
  if (path.size() == 1 && separators.find(path[0]) != std::string_view::npos) return path;
  std::size_t slash = path.find_last_of(util::kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

util::Result<> Run(App& app, const std::vector<std::string>& args, const run::Runtime& runtime) {
  if (app.helpName.empty()) app.helpName = HelpNameOf(args.empty() ? std::string() : args.front());
  Level level{app.name,     app.helpName,  app.usage.empty() ? kDefaultUsage : app.usage,
              app.version,  std::string(), &app.commands,
              &app.options, true};
  Words words(args);
  return runLevel(level, words.empty() ? words : words.subspan(1), runtime);
}

}  // namespace kestrix::cli

namespace kestrix::cli {

namespace {

// An ending's text as a terminal may show it. Failures quote the service's
// own texts (its messages, names, addresses), so on a terminal their control
// characters are shown in caret notation.
util::ExitRequest SafeToShow(util::ExitRequest request, const run::Console& console) {
  const bool terminal =
      request.shown == util::Shown::PlainLine ? console.outIsTerminal : console.errIsTerminal;
  if (terminal) request.text = term::CaretControls(request.text);
  return request;
}

}  // namespace

int Execute(App (*build)(), int argc, const char* const* argv, const run::Runtime& runtime) {
  std::ostream& out = runtime.Out();
  std::ostream& err = runtime.Err();
  try {
    App app = build();
    std::vector<std::string> args(argv, argv + argc);
    if (auto result = Run(app, args, runtime); !result) util::Fatal(result.error());
    out.flush();
    return 0;
  } catch (const util::ExitRequest& request) {
    util::ShowExit(SafeToShow(request, runtime.console), out, err, runtime.clock());
    return request.status;
  } catch (const std::exception& e) {
    out.flush();
    util::LogLine(e.what(), err, runtime.clock());
    return 1;
  } catch (...) {
    out.flush();
    util::LogLine("unexpected failure", err, runtime.clock());
    return 1;
  }
}

}  // namespace kestrix::cli
