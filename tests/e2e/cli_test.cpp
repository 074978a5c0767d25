// The command tree end to end: help texts, version line, usage errors and exit
// statuses of the built tool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {
namespace {

// Runs the built binary on tables of command lines and compares exit status, standard output and
// standard error with the literals below, byte for byte. The larger help texts are joined from
// shared pieces, so an option or command that changes is edited once and all the expectations that
// show it follow. Each run goes through the fixture's Tool, which starts the program in a
// temporary home folder and hands back what it printed. The outcomes fall into three groups: 0 for
// help and version, 1 for a usage error that also reprints the help, and 3 for a word that names
// no command.
const std::string kAppHelp = R"(NAME:
   Kestrix - A command line tool for Kestrix

USAGE:
   kestrix [global options] command [command options] [arguments...]

VERSION:
   v0.0.6

COMMANDS:
   step     
   login    Login to Kestrix
   help, h  Shows a list of commands or help for one command

   status      Show the stored sign-in and organization
   logout      Remove the stored sign-in and organization
   token       Print the stored user token (for a CI secret)
   completion  Print a shell completion script (bash, zsh or fish)
   doctor      Check docker, the service, the sign-in, the network settings and the clock

GLOBAL OPTIONS:
   --help, -h     show help (default: false)
   --version, -v  print the version (default: false)
)";

// Has to stay above kStepListing and kStepAsApp: both copy it while the program starts, and
// objects of one source file are constructed in the order they are written. The text begins right
// after the opening parenthesis and ends with a line feed, which the two users rely on for their
// blank lines.
const std::string kStepCommands = R"(COMMANDS:
   init, i     Create a directory of step project
   publish, p  Publish step to your enterprise on kestrix
   list, ls    List all steps
   get         Show step description
   remove, rm  Remove step
   run         Run step local
   valid, val  Validate step description
   public      Make step public
   version     Get step version list
   search      Get step from marketplace
   add         Add step from marketplace
   help, h     Shows a list of commands or help for one command

   schema  Print the JSON Schema of step.yaml, for editors
   diff    Show what changed since the step was published, breaking or compatible
   docs    Print the step's inputs, credentials and image as Markdown
   test    Run the step's test cases (tests/*.yaml) in its container
)";

// Printed for a bare `step`, for its help flags and also for `step --version`, which shows no
// version of its own. The last line holds three spaces and is part of the expected bytes, so an
// editor that strips trailing blanks would break the comparison.
const std::string kStepListing = R"(NAME:
   Kestrix step - A new cli application

USAGE:
   Kestrix step command [command options] [arguments...]

)" + kStepCommands + R"(
OPTIONS:
   --help, -h     show help (default: false)
   --version, -v  print the version (default: false)
   
)";

// `step help` describes the group as if it were a whole application: it adds a VERSION section,
// speaks of global options and lacks the closing line of three spaces that kStepListing has.
const std::string kStepAsApp = R"(NAME:
   Kestrix step - A new cli application

USAGE:
   Kestrix step [global options] command [command options] [arguments...]

VERSION:
   v0.0.6

)" + kStepCommands + R"(
GLOBAL OPTIONS:
   --help, -h     show help (default: false)
   --version, -v  print the version (default: false)
)";

// Shown when `get` itself handles the words, by `get -h` or after a wrong flag. It differs from
// kGetFromHelp by the `--help, -h` line alone.
const std::string kGetRunning = R"(NAME:
   Kestrix step get - Show step description

USAGE:
   Kestrix step get [command options] [arguments...]

OPTIONS:
   --version value, -v value  Version of step (default: "1")
   --help, -h                 show help (default: false)

   --json  Print the step as JSON (default: false)
   
)";

// The same command described from outside, by `step help get` or `step h get`; here the list has
// no `--help, -h` line.
const std::string kGetFromHelp = R"(NAME:
   Kestrix step get - Show step description

USAGE:
   Kestrix step get [command options] [arguments...]

OPTIONS:
   --version value, -v value  Version of step (default: "1")

   --json  Print the step as JSON (default: false)
   
)";

// The help of a command without options of its own once it runs, but for
// the appended ones (their option lines).
std::string RunningHelp(const std::string& helpName, const std::string& usage,
                        const std::string& appended = "") {
  // A non-empty `appended` gets a blank line before it and must bring its own final line feed,
  // since the closing line of three spaces follows directly. With the default, as for `step
  // public`, the help option's line is followed at once by those three spaces.
  return "NAME:\n   " + helpName + " - " + usage + "\n\nUSAGE:\n   " + helpName +
         " [command options] [arguments...]\n\nOPTIONS:\n   --help, -h  show help (default: false)\n" +
         (appended.empty() ? "" : "\n" + appended) + "   \n";
}

const std::string kStepsJson = "   --json  Print the steps as JSON (default: false)\n";
// Goes into both forms of login's help and into the symlink test, and must be defined before
// kLoginFromHelp, which is built from it at start-up.
const std::string kLoginOrg =
    "   --org value   Organization to work in, by id or exact name, without asking\n"
    "   --no-browser  Print the sign-in address and read back the address the browser was sent to (default: "
    "false)\n";
// Unlike the RunningHelp form, the options follow their heading directly, with no `--help, -h`
// line and no blank line between.
const std::string kLoginFromHelp =
    "NAME:\n   kestrix login - Login to Kestrix\n\nUSAGE:\n   kestrix login "
    "[command options] [arguments...]\n\nOPTIONS:\n" +
    kLoginOrg + "   \n";

// GoogleTest builds a new fixture object for each test, so a home folder is shared by the cases of
// one table but not by two tests.
class CliE2E : public ::testing::Test {
 protected:
  // HOME and the working folder both point into the temporary folder, so a configuration of the
  // account running the tests is not picked up. `program` can be replaced because the tool derives
  // part of its help from the name it was started by.
  ProcessResult Tool(const std::vector<std::string>& words, const std::string& program = KESTRIX_BINARY) {
    ProcessOptions options;
    options.env["HOME"] = home_.path();
    options.cwd = home_.path();
    options.timeout = std::chrono::seconds(20);
    return RunProcess(program, words, options);
  }
  TempDir home_;
};

TEST_F(CliE2E, HelpVersionAndUsageErrors) {
  // A usage error states its complaint twice: on standard output ahead of the help, and on
  // standard error as a log line. Rows with status 0 expect nothing on standard error. `-v` ahead
  // of a command wins over it, so `-v step list` prints the version and lists nothing.
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string logged;  // standard error without the logger prefix
  } cases[] = {
      {{}, 0, kAppHelp, ""},
      {{"help"}, 0, kAppHelp, ""},
      {{"h"}, 0, kAppHelp, ""},
      {{"-h"}, 0, kAppHelp, ""},
      {{"--help"}, 0, kAppHelp, ""},
      {{"-v"}, 0, "Kestrix version v0.0.6\n", ""},
      {{"--version"}, 0, "Kestrix version v0.0.6\n", ""},
      {{"-v", "step", "list"}, 0, "Kestrix version v0.0.6\n", ""},
      {{"--version", "login"}, 0, "Kestrix version v0.0.6\n", ""},
      {{"-v", "--version"},
       1,
       "Cannot use two forms of the same flag: v version\n" + kAppHelp,
       "Cannot use two forms of the same flag: v version\n"},
      {{"-x"},
       1,
       "Incorrect Usage. flag provided but not defined: -x\n\n" + kAppHelp,
       "flag provided but not defined: -x\n"},
      {{"step"}, 0, kStepListing, ""},
      {{"step", "-h"}, 0, kStepListing, ""},
      {{"step", "--help"}, 0, kStepListing, ""},
      {{"step", "--version"}, 0, kStepListing, ""},
      {{"step", "--help", "-h"},
       1,
       "Cannot use two forms of the same flag: h help\n\n" + kStepListing,
       "Cannot use two forms of the same flag: h help\n"},
      {{"step", "help"}, 0, kStepAsApp, ""},
      {{"step", "get", "-h"}, 0, kGetRunning, ""},
      {{"step", "help", "get"}, 0, kGetFromHelp, ""},
      {{"step", "h", "get"}, 0, kGetFromHelp, ""},
      {{"help", "login"}, 0, kLoginFromHelp, ""},
      {{"help", "step"}, 0, "NAME:\n   kestrix step - \n\nUSAGE:\n   kestrix step [arguments...]\n", ""},
      {{"login", "-h"}, 0, RunningHelp("kestrix login", "Login to Kestrix", kLoginOrg), ""},
      {{"step", "val", "-h"},
       0,
       RunningHelp(
           "Kestrix step valid", "Validate step description",
           "   --strict  Also refuse keys that step.yaml does not know, each shown with its place (default: "
           "false)\n"),
       ""},
      {{"step", "ls", "--help=true"}, 0, RunningHelp("Kestrix step list", "List all steps", kStepsJson), ""},
      {{"step", "list", "-v"},
       1,
       "Incorrect Usage: flag provided but not defined: -v\n\n" +
           RunningHelp("Kestrix step list", "List all steps", kStepsJson),
       "flag provided but not defined: -v\n"},
      {{"step", "get", "-v"},
       1,
       "Incorrect Usage: flag needs an argument: -v\n\n" + kGetRunning,
       "flag needs an argument: -v\n"},
      {{"step", "public", "-h=x"},
       1,
       "Incorrect Usage: invalid boolean value \"x\" for -h: use true or false\n\n" +
           RunningHelp("Kestrix step public", "Make step public"),
       "invalid boolean value \"x\" for -h: use true or false\n"},
      {{"step", "rm", "---h"},
       1,
       "Incorrect Usage: bad flag syntax: ---h\n\n" + RunningHelp("Kestrix step remove", "Remove step"),
       "bad flag syntax: ---h\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ProcessResult result = Tool(c.words);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    // The prefix is removed only when something was logged; a quiet run is compared as the empty
    // string it is.
    EXPECT_EQ(result.err.empty() ? "" : WithoutLogPrefix(result.err), c.logged);
  }
}

TEST_F(CliE2E, WordThatNamesNoCommandEndsWithStatusThree) {
  // Names match by exact case, so `Step` and `GET` are unknown. A lone `-` counts as a word, and
  // after `--` even `-v` and `-h` do, which is why they are looked up as commands here and not
  // read as flags.
  struct Case {
    std::vector<std::string> words;
    std::string word;
  } cases[] = {
      {{"foo"}, "foo"},
      {{"help", "foo"}, "foo"},
      {{"step", "foo"}, "foo"},
      {{"step", "help", "foo"}, "foo"},
      {{"Step"}, "Step"},
      {{"step", "GET"}, "GET"},
      {{"-"}, "-"},
      {{"--", "-v"}, "-v"},
      {{"step", "--", "-h"}, "-h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ProcessResult result = Tool(c.words);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No help topic for '" + c.word + "'\n");  // no logger prefix
  }
}

TEST_F(CliE2E, HelpNameIsTheProgramAsInvoked) {
  const std::string link = home_ / "kx.tool";
  // An ASSERT, because without the link there is no program for the runs below to start.
  ASSERT_EQ(symlink(KESTRIX_BINARY, link.c_str()), 0);
  ProcessResult result = Tool({"help", "login"}, link);
  EXPECT_EQ(result.status, 0);
  // The name shown is the last part of the path, `kx.tool`, without the folder that holds the
  // link.
  EXPECT_EQ(result.out,
            "NAME:\n   kx.tool login - Login to Kestrix\n\nUSAGE:\n   kx.tool login [command options] "
            "[arguments...]\n\nOPTIONS:\n" +
                kLoginOrg + "   \n");
  // Commands below the group are named after the application, not the program.
  EXPECT_EQ(Tool({"step", "get", "-h"}, link).out, kGetRunning);
}

}  // namespace
}  // namespace kestrix::testing
