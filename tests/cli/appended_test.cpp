// Entries appended to a command tree: their place in the help listings, the
// parser's entries as the generators see them, and the manual page.
#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/help.h"
#include "cli/man_page.h"
#include "cli/options.h"
#include "support/result.h"
#include "support/runtime.h"

namespace kestrix::cli {
namespace {

Command command(std::string name, std::vector<std::string> aliases, std::string usage,
                bool appended = false) {
  Command c;
  c.name = std::move(name);
  c.aliases = std::move(aliases);
  c.usage = std::move(usage);
  c.action = [](const run::Context&) -> util::Result<> { return {}; };
  c.appended = appended;
  return c;
}

App tree() {
  Command list = command("list", {"ls"}, "List all");
  list.options = {Option{.name = "json",
                         .aliases = {},
                         .takesValue = false,
                         .defaultValue = "",
                         .usage = "As JSON",
                         .appended = true}};
  Command group = command("grp", {}, "");
  group.subcommands = {list};
  App app;
  app.name = "Tool";
  app.version = "v1.2.3";
  app.usage = "Does things";
  app.commands = {group, command("login", {}, "Log in"), command("completion", {}, "Print a script", true)};
  return app;
}

// Each call builds its own tree and console, so no output carries over. The program name goes in
// front because Run takes the full word list; callers pass only what is typed after it. A failing
// run is reported here, and the output is still returned.
std::string run(std::vector<std::string> words) {
  App app = tree();
  words.insert(words.begin(), "tool");
  testing::TestRuntime console;
  EXPECT_EQ(kestrix::testing::FailureOf(Run(app, words, console.runtime())), std::nullopt);
  return console.Out();
}

TEST(AppendedEntries, FollowTheCoreOnesAsABlockOfTheirOwn) {
  // The wider appended name does not move the core lines' column.
  EXPECT_EQ(run({}), R"(NAME:
   Tool - Does things

USAGE:
   tool [global options] command [command options] [arguments...]

VERSION:
   v1.2.3

COMMANDS:
   grp      
   login    Log in
   help, h  Shows a list of commands or help for one command

   completion  Print a script

GLOBAL OPTIONS:
   --help, -h     show help (default: false)
   --version, -v  print the version (default: false)
)");
  const std::string runningOptions =
      "OPTIONS:\n   --help, -h  show help (default: false)\n\n"
      "   --json  As JSON (default: false)\n   \n";
  EXPECT_TRUE(testing::Contains(run({"grp", "list", "-h"}), runningOptions)) << run({"grp", "list", "-h"});
  // With no core option listed there is no empty line before it.
  EXPECT_TRUE(testing::Contains(run({"grp", "help", "list"}),
                                "OPTIONS:\n   --json  As JSON (default: false)\n   \n"));
}

TEST(WithParserEntries, AddsWhatRunsAndHelpShow) {
  App app = WithParserEntries(tree());
  auto names = [](const std::vector<Command>& commands) {
    std::vector<std::string> list;
    for (const Command& c : commands) list.push_back(c.name);
    return list;
  };
  auto optionNames = [](const std::vector<Option>& options) {
    std::vector<std::string> list;
    for (const Option& o : options) list.push_back(o.name);
    return list;
  };
  // In the tree, help comes after the appended completion, although the printed listing shows it
  // in the core block. The order of this vector is therefore not the order of the listing.
  EXPECT_EQ(names(app.commands), (std::vector<std::string>{"grp", "login", "completion", "help"}));
  EXPECT_EQ(optionNames(app.options), (std::vector<std::string>{"help", "version"}));
  const Command& group = app.commands[0];
  EXPECT_EQ(names(group.subcommands), (std::vector<std::string>{"list", "help"}));
  EXPECT_EQ(optionNames(group.options), (std::vector<std::string>{"help", "version"}));
  // A command without subcommands gets only help, placed after its own options; version goes to
  // the root and to groups.
  EXPECT_EQ(optionNames(group.subcommands[0].options), (std::vector<std::string>{"json", "help"}));
  EXPECT_EQ(optionNames(app.commands[1].options), (std::vector<std::string>{"help"}));
}

TEST(ManPage, ListsEveryCommandWithItsUsageAndOptions) {
  const std::string page = ManPage(WithParserEntries(tree()), "tool", {{"~/.tool", "State"}});
  EXPECT_EQ(
      page.rfind(".TH TOOL 1 \"\" \"Tool v1.2.3\" \"User Commands\"\n.SH NAME\ntool \\- Does things\n", 0),
      0u)
      << page;
  for (const std::string part : {
           ".SS \\fBtool grp\\fR\n",
           ".SS \\fBtool grp list\\fR (list, ls)\nList all\n.PP\n\\fBtool grp list\\fR [\\fIcommand "
           "options\\fR] "
           "[arguments...]\n",
           ".TP\n\\fB\\-\\-json\\fR\nAs JSON (default: false)\n",
           ".SS \\fBtool login\\fR\nLog in\n",
           ".SS \\fBtool completion\\fR\n",
           ".SS \\fBtool help\\fR (help, h)\n",
           ".TP\n\\fB\\-\\-version, \\-v\\fR\nprint the version (default: false)\n",
           ".SH FILES\n.TP\n\\fB~/.tool\\fR\nState\n",
       }) {
    EXPECT_TRUE(testing::Contains(page, part)) << part;
  }
}

TEST(RoffText, KeepsTextFromReadingAsRequestsOrEscapes) {
  struct Case {
    std::string text, roff;
  } cases[] = {
      {"plain words", "plain words"},      {"a-b --c", "a\\-b \\-\\-c"},
      {"back\\slash", "back\\eslash"},     {".TH not a request", "\\&.TH not a request"},
      {"'quote first", "\\&'quote first"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffText(c.text), c.roff) << c.text;
}

}  // namespace
}  // namespace kestrix::cli
