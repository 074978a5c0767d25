/*
 * Runs the command-line parser on small made-up command trees and checks what a user would see:
 * the text on each stream, the exit status and which handlers ran with which words. Handlers
 * append a line to a shared list, so the tests can tell both the order of gate and action and that
 * neither ran. Most tests call Run, which prints usage text but hands failures back or lets an
 * ExitRequest through. The Execute tests go one layer further out, where every such ending becomes
 * a status and a printed or logged line. A last fixture covers commands whose options must stand
 * before a folder argument.
 */
#include "cli/app.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/process.h"
#include "support/result.h"
#include "support/runtime.h"

namespace kestrix::cli {
namespace {

// What one call of Run left behind, with a returned failure and a thrown ExitRequest brought into
// the same form so that the tables can compare them alike.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
  std::optional<std::string> error;  // the failure Run returned, or the text of a thrown ExitRequest
};

// A small tree shaped like the tool's own: a group with a gated command that
// has a text option, a command with an alias, and a command at the top.
class RunTest : public ::testing::Test {
 protected:
  std::vector<std::string> calls;        // gate and action runs, with their words
  std::optional<std::string> gateError;  // what the gate fails with; none: it passes
  std::optional<std::string> actionError;

  // Builds a handler that notes its call and then fails or passes. It holds a pointer to the
  // fixture's optional, not a copy, so the value that counts is the one set when the handler runs.
  // The handler must not outlive the fixture.
  Handler record(std::string name, const std::optional<std::string>* result) {
    return [this, name, result](const run::Context& context) -> util::Result<> {
      // For example, the name "get", the word NAME and version=3 become "get [NAME] version=3".
      // The brackets show where one word ends and the next begins.
      std::string call = name;
      for (const std::string& word : context.Args()) call += " [" + word + "]";
      for (const auto& [option, value] : testing::FlatOptions(context.Options()))
        call += " " + option + "=" + value;
      // Noted before the failure is returned, so a gate that refuses still appears in the list.
      calls.push_back(call);
      if (*result) return util::Failed(**result);
      return {};
    };
  }

  static Command command(std::string name, std::vector<std::string> aliases, std::string usage) {
    Command c;
    c.name = std::move(name);
    c.aliases = std::move(aliases);
    c.usage = std::move(usage);
    return c;
  }

  App tree() {
    Command get = command("get", {}, "Show one");
    Handler gate = record("gate", &gateError);
    // A gate returns a config where an action returns nothing, so the recorded result has to be
    // translated: the failure is passed on and success becomes a default config.
    get.before = [gate](const run::Context& context) -> util::Result<model::KestrixConfig> {
      if (util::Result<> passed = gate(context); !passed) return util::Failed(passed.error());
      return model::KestrixConfig{};
    };
    get.action = record("get", &actionError);
    // Takes a value and defaults to "1". It shares its names with the global version option, so
    // the tests can show that the meaning of -v depends on where it stands: "-v" alone prints the
    // tool's version, while "grp get -v 3" sets this one.
    get.options = {Option{"version", {"v"}, true, "1", "Version of it"}};
    Command list = command("list", {"ls"}, "List all");
    list.action = record("list", &actionError);
    Command group = command("grp", {}, "");
    // The commands are copied into the group, so they must be complete by now. The same holds for
    // the list of the app below.
    group.subcommands = {get, list};
    Command login = command("login", {}, "Log in");
    login.action = record("login", &actionError);

    App app;
    app.name = "Tool";
    app.version = "v1.2.3";
    app.usage = "Does things";
    // The order is relied on: the test of thrown exits reaches login as commands[1].
    app.commands = {group, login};
    return app;
  }

  // Puts the program's path in front, as in a real argument list, and runs a new tree on a new
  // console, so no output is carried over between cases. `calls` belongs to the fixture and does
  // pile up, so tests that loop clear it.
  Outcome run(std::vector<std::string> words, std::string program = "/usr/local/bin/tool") {
    App app = tree();
    words.insert(words.begin(), program);
    testing::TestRuntime console;
    Outcome outcome;
    try {
      outcome.error = testing::FailureOf(cli::Run(app, words, console.runtime()));
      // A returned failure carries no status of its own and counts as 1. Any other number can only
      // have come from an ExitRequest.
      outcome.status = outcome.error ? 1 : 0;
    } catch (const util::ExitRequest& request) {
      outcome.status = request.status;
      outcome.error = request.text;
    }
    // Read after the try block, so that output written before a throw is kept as well.
    outcome.out = console.Out();
    outcome.err = console.Err();
    return outcome;
  }
};

// The two spellings have different sources: "Tool" is the app's name, and "tool" is the last part
// of the path it was started by. The spaces after "grp" are padding for its empty usage text and
// are compared too, so an editor that trims line ends would break the test.
const std::string kAppHelp = R"(NAME:
   Tool - Does things

USAGE:
   tool [global options] command [command options] [arguments...]

VERSION:
   v1.2.3

COMMANDS:
   grp      
   login    Log in
   help, h  Shows a list of commands or help for one command

GLOBAL OPTIONS:
   --help, -h     show help (default: false)
   --version, -v  print the version (default: false)
)";

// A group without a usage text gets the parser's default one. This form comes from naming the
// group, with or without -h. It has no VERSION part and ends in a line of three spaces, which is
// part of the expected text.
const std::string kGroupListing = R"(NAME:
   Tool grp - A new cli application

USAGE:
   Tool grp command [command options] [arguments...]

COMMANDS:
   get       Show one
   list, ls  List all
   help, h   Shows a list of commands or help for one command

OPTIONS:
   --help, -h     show help (default: false)
   --version, -v  print the version (default: false)
   
)";

// The group's page when it is asked for with "grp help": laid out like a whole application, with
// the version and global options, and without the closing line of spaces.
const std::string kGroupAsApp = R"(NAME:
   Tool grp - A new cli application

USAGE:
   Tool grp [global options] command [command options] [arguments...]

VERSION:
   v1.2.3

COMMANDS:
   get       Show one
   list, ls  List all
   help, h   Shows a list of commands or help for one command

GLOBAL OPTIONS:
   --help, -h     show help (default: false)
   --version, -v  print the version (default: false)
)";

// Shown when the command itself is being parsed, either for -h or after a usage error. The
// command's own options come first and the help option is added behind them.
const std::string kGetRunning = R"(NAME:
   Tool grp get - Show one

USAGE:
   Tool grp get [command options] [arguments...]

OPTIONS:
   --version value, -v value  Version of it (default: "1")
   --help, -h                 show help (default: false)
   
)";

// The same command reached through "grp help get". It isn't being run, so the help option is not
// listed.
const std::string kGetFromHelp = R"(NAME:
   Tool grp get - Show one

USAGE:
   Tool grp get [command options] [arguments...]

OPTIONS:
   --version value, -v value  Version of it (default: "1")
   
)";

const std::string kListRunning = R"(NAME:
   Tool grp list - List all

USAGE:
   Tool grp list [command options] [arguments...]

OPTIONS:
   --help, -h  show help (default: false)
   
)";

// Help is itself a command at the top, and its page starts with the program's name as invoked, not
// with the app's name.
const std::string kHelpRunning = R"(NAME:
   tool help - Shows a list of commands or help for one command

USAGE:
   tool help [command options] [command]

OPTIONS:
   --help, -h  show help (default: false)
   
)";

TEST_F(RunTest, HelpVersionAndUsageTexts) {
  // Wording depends on the level: the app and its group say "Incorrect Usage." with a full stop,
  // while a command says "Incorrect Usage:" with a colon. Two forms of one flag get no such prefix
  // at the first two levels, and there the app puts one line break before the help where the group
  // puts two. A help or version option at the top wins over any command named after it, and
  // "-h=false" or a bare "--" leaves no words, which shows the help.
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;
  } cases[] = {
      {{}, 0, kAppHelp},
      {{"-h"}, 0, kAppHelp},
      {{"--help"}, 0, kAppHelp},
      {{"help"}, 0, kAppHelp},
      {{"h"}, 0, kAppHelp},
      {{"-h", "login"}, 0, kAppHelp},
      {{"-h=false"}, 0, kAppHelp},
      {{"-v"}, 0, "Tool version v1.2.3\n"},
      {{"--version", "grp", "get"}, 0, "Tool version v1.2.3\n"},
      {{"-v=true", "login"}, 0, "Tool version v1.2.3\n"},
      {{"-v", "--version"}, 1, "Cannot use two forms of the same flag: v version\n" + kAppHelp},
      {{"-x"}, 1, "Incorrect Usage. flag provided but not defined: -x\n\n" + kAppHelp},
      {{"---x"}, 1, "Incorrect Usage. bad flag syntax: ---x\n\n" + kAppHelp},
      {{"-=x"}, 1, "Incorrect Usage. bad flag syntax: -=x\n\n" + kAppHelp},
      {{"-h=maybe"},
       1,
       "Incorrect Usage. invalid boolean value \"maybe\" for -h: use true or false\n\n" + kAppHelp},
      {{"--"}, 0, kAppHelp},
      {{"grp"}, 0, kGroupListing},
      {{"grp", "-h"}, 0, kGroupListing},
      {{"grp", "--help"}, 0, kGroupListing},
      {{"grp", "--version"}, 0, kGroupListing},
      {{"grp", "-x"}, 1, "Incorrect Usage. flag provided but not defined: -x\n\n" + kGroupListing},
      {{"grp", "-h", "--help"}, 1, "Cannot use two forms of the same flag: h help\n\n" + kGroupListing},
      {{"grp", "help"}, 0, kGroupAsApp},
      {{"grp", "h"}, 0, kGroupAsApp},
      {{"grp", "get", "-h"}, 0, kGetRunning},
      {{"grp", "get", "--help=1", "NAME"}, 0, kGetRunning},
      {{"grp", "help", "get"}, 0, kGetFromHelp},
      {{"grp", "help", "get", "more"}, 0, kGetFromHelp},
      {{"grp", "get", "-v"}, 1, "Incorrect Usage: flag needs an argument: -v\n\n" + kGetRunning},
      {{"grp", "get", "-v", "1", "--version", "2"},
       1,
       "Incorrect Usage: Cannot use two forms of the same flag: v version\n\n" + kGetRunning},
      {{"grp", "list", "-v"}, 1, "Incorrect Usage: flag provided but not defined: -v\n\n" + kListRunning},
      {{"grp", "ls", "-h"}, 0, kListRunning},
      {{"help", "login"}, 0, "NAME:\n   tool login - Log in\n\nUSAGE:\n   tool login [arguments...]\n"},
      {{"h", "grp"}, 0, "NAME:\n   tool grp - \n\nUSAGE:\n   tool grp [arguments...]\n"},
      {{"help", "-h"}, 0, kHelpRunning},
      {{"h", "help", "x"}, 0, kHelpRunning},
      {{"help", "-x"}, 1, "Incorrect Usage: flag provided but not defined: -x\n\n" + kHelpRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Outcome outcome = run(c.words);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    // Run writes usage faults to standard output and returns them. Logging them is left to
    // Execute, so this stream stays empty even in rows with status 1.
    EXPECT_EQ(outcome.err, "");
    // No row may reach a gate or an action. Clearing the list afterwards keeps one bad row from
    // failing those behind it.
    EXPECT_EQ(calls, std::vector<std::string>{});
    calls.clear();
  }
}

// The returned text is the bare fault, without the "Incorrect Usage" prefix and the help that go
// to the output, because Execute logs it as a line of its own.
TEST_F(RunTest, UsageErrorIsReturnedAsTheFaultText) {
  EXPECT_EQ(run({"-v", "--version"}).error, "Cannot use two forms of the same flag: v version");
  EXPECT_EQ(run({"grp", "list", "-v"}).error, "flag provided but not defined: -v");
  EXPECT_EQ(run({"grp", "-=x"}).error, "bad flag syntax: -=x");
}

TEST_F(RunTest, WordThatNamesNoCommandEndsWithStatusThree) {
  // Names are matched with their capitalisation, so "Grp" is unknown. A lone "-" is a word, not an
  // option, and so is "-h" once "--" has ended the options.
  struct Case {
    std::vector<std::string> words;
    std::string word;
  } cases[] = {
      {{"foo"}, "foo"},
      {{"help", "foo"}, "foo"},
      {{"grp", "foo"}, "foo"},
      {{"grp", "help", "foo"}, "foo"},
      {{"Grp"}, "Grp"},
      {{"LOGIN"}, "LOGIN"},
      {{"-"}, "-"},
      {{"--", "-h"}, "-h"},
      {{"grp", "-", "get"}, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Outcome outcome = run(c.words);
    // This status can't be a returned failure, which run() counts as 1, so the ending was thrown
    // as an ExitRequest.
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "No help topic for '" + c.word + "'\n");
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(RunTest, PositionalWordsStopOptionParsing) {
  // The first word that is no option ends option parsing, so in "NAME -v 3" all three are words.
  // An option that takes a value takes whatever follows, even "-h", and "--version=" sets an empty
  // value. A "--" in front of the words is dropped. Options left at their default are not in the
  // recorded call, while "-h=false" is, because it was given.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> calls;
  } cases[] = {
      {{"grp", "get", "NAME", "-v", "3"}, {"gate [NAME] [-v] [3]", "get [NAME] [-v] [3]"}},
      {{"grp", "get", "-v", "3", "NAME"}, {"gate [NAME] version=3", "get [NAME] version=3"}},
      {{"grp", "get", "--version=", "--", "-h"}, {"gate [-h] version=", "get [-h] version="}},
      {{"grp", "get", "-v", "-h"}, {"gate version=-h", "get version=-h"}},
      {{"grp", "get", "-", "x"}, {"gate [-] [x]", "get [-] [x]"}},
      {{"grp", "ls", "-h=false", "a"}, {"list [a] help=false"}},
      {{"grp", "-v", "list"}, {"list"}},  // the group's version option does nothing
      {{"login", "extra", "--flag"}, {"login [extra] [--flag]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // Cleared first because the list grows over the runs of the loop.
    calls.clear();
    Outcome outcome = run(c.words);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(RunTest, BeforeHookErrorStopsTheAction) {
  gateError = "permission denied, authorization failed";
  Outcome outcome = run({"grp", "get", "NAME"});
  // Both sides are optionals, so this also fails if no error came back at all.
  EXPECT_EQ(outcome.error, gateError);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(calls, std::vector<std::string>{"gate [NAME]"});

  // Help never reaches the gate.
  calls.clear();
  // The gate is still set to fail here, so status 0 by itself shows that it was not asked.
  EXPECT_EQ(run({"grp", "get", "-h"}).status, 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(RunTest, ActionErrorIsReturnedUnchanged) {
  // The closing line break is deliberate: "unchanged" includes it. The alias "ls" and the
  // top-level login are both tried, and neither has a gate.
  actionError = "step.yaml: no such file\n";
  EXPECT_EQ(run({"grp", "ls"}).error, actionError);
  EXPECT_EQ(run({"login"}).error, actionError);
}

TEST_F(RunTest, ThrownExitPassesThrough) {
  App app = tree();
  // Replaces the action of login. Fatal throws, so the lambda returns nothing.
  app.commands[1].action = [](const run::Context&) -> util::Result<> { util::Fatal("gone"); };
  testing::TestRuntime console;
  try {
    // Calls Run directly, because the fixture's run() would catch the ExitRequest and hide whether
    // it got through.
    cli::Run(app, {"tool", "login"}, console.runtime());
    FAIL() << "no ExitRequest";
  } catch (const util::ExitRequest& request) {
    EXPECT_EQ(request.status, 1);
    EXPECT_EQ(request.text, "gone");
  }
}

TEST_F(RunTest, HelpNameIsTheProgramAsInvoked) {
  EXPECT_EQ(run({"help", "login"}, "./bin/tool.exe").out,
            "NAME:\n   tool.exe login - Log in\n\nUSAGE:\n   tool.exe login [arguments...]\n");
  // The name is the last part of the path with its extension kept. A trailing slash is ignored, so
  // "dir/sub/" gives "sub", while "/" stays as it is and an empty path gives ".".
  struct Case {
    std::string path, name;
  } cases[] = {
      {"kestrix", "kestrix"},
      {"/usr/bin/kestrix", "kestrix"},
      {"./k.sh", "k.sh"},
      {"dir/sub/", "sub"},
      {"/", "/"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(HelpNameOf(c.path), c.name) << c.path;
}

// Execute() turns every way a run can end into output and a status.
App executeTree() {
  auto command = [](std::string name, Handler action) {
    Command c;
    c.name = std::move(name);
    c.action = std::move(action);
    return c;
  };
  App app;
  app.name = "Tool";
  app.version = "v1";
  // One command for each way a run can end: success, a returned failure, the exits thrown with and
  // without a text, a standard exception and a thrown value that is no exception class.
  app.commands = {
      command("ok", [](const run::Context&) -> util::Result<> { return {}; }),
      command(
          "error",
          [](const run::Context& c) -> util::Result<> { return util::Failed("failed: " + c.FirstArg()); }),
      command("fatal", [](const run::Context&) -> util::Result<> { util::Fatal("fatal text"); }),
      command("plain", [](const run::Context&) -> util::Result<> { util::FailPlain("Step x not found"); }),
      command("quiet", [](const run::Context&) -> util::Result<> { util::ExitQuietly(4); }),
      command("retitle",
              [](const run::Context& c) -> util::Result<> {
                // Holds two terminal sequences: ESC ]0; up to BEL sets the window title, and ESC
                // [2J clears the screen. A hex escape in a literal takes in all hex digits that
                // follow it, and here "]", "\" and "[" end each one in the right place.
                const std::string text = "a\x1b]0;owned\x07\x1b[2Jb";
                // FailPlain does not return, so Fatal is reached just for the other words.
                if (c.FirstArg() == "plain") util::FailPlain(text);
                util::Fatal(text);
              }),
      command("throws",
              [](const run::Context&) -> util::Result<> { throw std::runtime_error("broken state"); }),
      command("throwsint", [](const run::Context&) -> util::Result<> { throw 7; }),
  };
  return app;
}

TEST(Execute, StatusAndTextOfEveryEnd) {
  // The way an ending is shown decides its stream: a plain line goes to standard output, and a
  // fatal one, a returned failure or a caught exception is logged to standard error. A thrown int
  // has no text to show, so a fixed one stands in. A usage fault uses both streams, with the help
  // on one and the bare fault on the other.
  struct Case {
    std::vector<const char*> argv;
    int status;
    std::string out;
    std::string logged;  // standard error without the logger prefix
  } cases[] = {
      {{"tool", "ok"}, 0, "", ""},
      {{"tool", "-v"}, 0, "Tool version v1\n", ""},
      {{"tool", "error", "x"}, 1, "", "failed: x\n"},
      {{"tool", "fatal"}, 1, "", "fatal text\n"},
      {{"tool", "plain"}, 1, "Step x not found\n", ""},
      {{"tool", "quiet"}, 4, "", ""},
      {{"tool", "throws"}, 1, "", "broken state\n"},
      {{"tool", "throwsint"}, 1, "", "unexpected failure\n"},
      {{"tool", "ok", "-x"},
       1,
       "Incorrect Usage: flag provided but not defined: -x\n\nNAME:\n   tool ok - \n\nUSAGE:\n"
       "   tool ok [command options] [arguments...]\n\nOPTIONS:\n   --help, -h  show help (default: false)\n "
       "  \n",
       "flag provided but not defined: -x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    testing::TestRuntime console;
    // Takes the function that builds the tree, not a finished tree. The vector has no closing null
    // pointer as a real argv does, so the count is what limits the reading.
    int status = Execute(executeTree, static_cast<int>(c.argv.size()), c.argv.data(), console.runtime());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(console.Out(), c.out);
    // The prefix is stripped only when something was logged, since an ending without a text leaves
    // nothing to strip.
    EXPECT_EQ(console.Err().empty() ? "" : testing::WithoutLogPrefix(console.Err()), c.logged);
  }
}

// An ending may quote the service (its error message, a name): on a terminal
// its control characters are shown, not obeyed; into a pipe they pass as sent.
TEST(Execute, EndingsShowControlCharactersInCaretNotationOnATerminal) {
  // Each kind goes to a different stream, so the four runs cover both streams on a terminal and in
  // a pipe.
  for (const char* kind : {"plain", "fatal"}) {
    for (bool terminal : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (terminal ? " on a terminal" : " into a pipe"));
      const char* argv[] = {"tool", "retitle", kind};
      testing::TestRuntime console;
      console.runtime().console.outIsTerminal = terminal;
      console.runtime().console.errIsTerminal = terminal;
      EXPECT_EQ(Execute(executeTree, 3, argv, console.runtime()), 1);
      const std::string shown =
          std::string(kind) == "plain" ? console.Out() : testing::WithoutLogPrefix(console.Err());
      // Caret notation shows a control character as "^" and the character 64 places higher: ESC is
      // 27, so 91 gives "[", and BEL is 7, so 71 gives "G". The line break that ends the message
      // is not converted.
      EXPECT_EQ(shown, terminal ? "a^[]0;owned^G^[[2Jb\n" : "a\x1b]0;owned\x07\x1b[2Jb\n");
    }
  }
}

TEST(Execute, NoWordsAtAllShowTheHelp) {
  const char* argv[] = {"tool"};
  testing::TestRuntime console;
  // The comparison below stops after 45 characters: 6 for the heading line, 32 for the name line,
  // 1 for the empty line and 6 for "USAGE:". What follows it is left to the help tests above.
  EXPECT_EQ(Execute(executeTree, 1, argv, console.runtime()), 0);
  // An application without a usage text shows the parser's default one.
  EXPECT_EQ(console.Out().substr(0, 45), "NAME:\n   Tool - A new cli application\n\nUSAGE:");
  EXPECT_EQ(console.Err(), "");
}

TEST(Context, MissingWordsAreEmpty) {
  testing::TestRuntime runtime;
  run::Context context = runtime.Context({"a", "b"});
  EXPECT_EQ(context.FirstArg(), "a");
  EXPECT_EQ(context.Arg(1), "b");
  // Index 2 is one past the end of two words: the answer is empty text, not an error, so a handler
  // that needs a word has to test for emptiness itself.
  EXPECT_EQ(context.Arg(2), "");
  EXPECT_EQ(runtime.Context().FirstArg(), "");
}

TEST(Execute, FatalLineIsStampedByTheRunsClock) {
  const char* argv[] = {"tool", "fatal"};
  testing::TestRuntime console;
  ASSERT_EQ(Execute(executeTree, 2, argv, console.runtime()), 1);
  // The test clock stands at 2020-03-17 06:05:09 UTC; the stamp is local time.
  std::time_t at = 1584425109;
  std::tm local{};
  // Converted with the machine's own time zone, so the expected stamp is right wherever the test
  // runs. A fixed text would hold in one zone only.
  localtime_r(&at, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  EXPECT_EQ(console.Err(), std::string(stamp) + "fatal text\n");
}

}  // namespace
}  // namespace kestrix::cli

namespace kestrix::cli {
namespace {

// A command whose first word is a folder and whose options must come before
// it, beside one that reads its later words as it likes.
class OptionsAfterTheFolder : public ::testing::Test {
 protected:
  App tree() {
    Command check;
    check.name = "check";
    check.usage = "Check a folder";
    check.options = {Option{"strict", {"s"}, false, "", "Refuse more"},
                     Option{"input", {}, true, "", "An answer"}};
    check.action = record("check");
    // Copied after the options are set, so both commands accept the same ones. What sets them
    // apart is the name, the action and the wrapper put round `check` below.
    Command take = check;
    take.name = "take";
    take.action = record("take");
    App app;
    app.name = "Tool";
    // The rule belongs to the wrapped command only, which makes `take` the control: the same words
    // must reach its action unhindered.
    app.commands = {OptionsBeforeFolder(check), take};
    return app;
  }
  Handler record(std::string name) {
    return [this, name](const run::Context& context) -> util::Result<> {
      std::string call = name;
      for (const std::string& word : context.Args()) call += " [" + word + "]";
      for (const auto& [option, value] : testing::FlatOptions(context.Options()))
        call += " " + option + "=" + value;
      calls.push_back(call);
      return {};
    };
  }
  std::vector<std::string> calls;
};

TEST_F(OptionsAfterTheFolder, AnOptionAfterTheFolderIsAUsageError) {
  // The advice repeats what was typed with the option moved in front, in the same spelling: "check
  // DIR more --input A=1" becomes "tool check --input A=1 DIR", value included. A word such as
  // "--nosuch" matches no option and passes as a word. A "--" before the folder is dropped, but
  // one after it is kept, since the folder has already ended the parsing, and it still shields the
  // words behind it.
  struct Case {
    std::vector<std::string> words;
    std::string fault;  // empty: the action runs
    std::string call;
  } const cases[] = {
      {{"check", "DIR", "--strict"}, "options go before the folder: tool check --strict DIR", ""},
      {{"check", "DIR", "-s"}, "options go before the folder: tool check -s DIR", ""},
      {{"check", "DIR", "--strict=false"}, "options go before the folder: tool check --strict=false DIR", ""},
      {{"check", "DIR", "more", "--input", "A=1"},
       "options go before the folder: tool check --input A=1 DIR",
       ""},
      {{"check", "DIR", "--input=A=1"}, "options go before the folder: tool check --input=A=1 DIR", ""},
      {{"check", "DIR", "-h"}, "options go before the folder: tool check -h DIR", ""},
      // Options first, other words, words that name no option and words after "--" are as before.
      {{"check", "--strict", "DIR"}, "", "check [DIR] strict=true"},
      {{"check", "DIR", "more", "--nosuch", "-"}, "", "check [DIR] [more] [--nosuch] [-]"},
      {{"check", "--", "DIR", "--strict"}, "", "check [DIR] [--strict]"},
      {{"check", "DIR", "--", "--strict"}, "", "check [DIR] [--] [--strict]"},
      {{"check", "--strict"}, "", "check strict=true"},
      // A command without the rule reads them as words.
      {{"take", "DIR", "--strict"}, "", "take [DIR] [--strict]"},
  };
  for (const auto& c : cases) {
    std::string line;
    // Joined by hand so that a failing row is named as it would be typed.
    for (const std::string& word : c.words) line += " " + word;
    SCOPED_TRACE(line);
    App app = tree();
    std::vector<std::string> args{"/bin/tool"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    testing::TestRuntime console;
    calls.clear();
    std::optional<std::string> fault = testing::FailureOf(cli::Run(app, args, console.runtime()));
    if (c.fault.empty()) {
      // No failure and exactly one call with the right words and options. An empty `fault` in the
      // table selects this branch.
      EXPECT_EQ(fault, std::nullopt);
      EXPECT_EQ(calls, std::vector<std::string>{c.call});
      continue;
    }
    EXPECT_EQ(fault, c.fault);
    EXPECT_TRUE(calls.empty()) << "the action ran";
    // Only the start is compared: the fault, then the command's help under the name of the
    // program. The rest of the help page is not this test's concern.
    EXPECT_TRUE(console.Out().starts_with("Incorrect Usage: " + c.fault +
                                          "\n\nNAME:\n   tool check - Check a folder\n"))
        << console.Out();
  }
}

}  // namespace
}  // namespace kestrix::cli
