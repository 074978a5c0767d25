// The catalogue commands end to end against the sandbox's seeded data: the
// views (list, search, version, get) and the changes (add, public, remove).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"
#include "support/step_user.h"

namespace kestrix::testing {
namespace {

// Kept in the order the list must show them, because the list test looks for each sign only from
// where the one before it was found.
const std::string kOwnSigns[] = {"legacy-deploy", "notify-chat", "release-notes"};
const std::string kMarketSigns[] = {"deploy-k8s", "echo-text-zh", "hello-world", "run-shell"};

// Each test gets a fresh sandbox, so changes made by one never reach another.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { StartSandbox(); }

  // The token always goes in front of the extra arguments, so {"--review", "hold"} starts the
  // sandbox with --user-token, its value, --review, hold. A test may call this again to swap the
  // running sandbox for a new one.
  void StartSandbox(std::vector<std::string> args = {}) {
    // The old sandbox has to go first. Assigning over it would build the new one while the old was
    // still alive, with both using the same log path.
    sandbox_.reset();
    args.insert(args.begin(), {"--user-token", kUserToken});
    sandbox_ = std::make_unique<Sandbox>(args, log());
  }

  ProcessResult Kestrix(const std::vector<std::string>& args) { return RunTool(args, home_.options()); }

  // A command that must succeed; its standard output.
  std::string Shown(const std::vector<std::string>& args) {
    // The checks are EXPECT, not ASSERT, since a function that returns a value can't use ASSERT. A
    // failing command is therefore reported and its output still handed back. `args` must not be
    // empty, as the failure message reads its last element.
    ProcessResult result = Kestrix(args);
    EXPECT_EQ(result.status, 0) << args.back() << ": " << result.out << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  std::string log() const { return scratch_ / "sandbox.log"; }

  // A copy of the tool alone in the scratch folder.
  std::string ToolCopy() const {
    // copy_file throws when the destination already exists, so a test can call this only once.
    std::filesystem::copy_file(KESTRIX_SANDBOXED_BINARY, scratch_ / "kestrix");
    return scratch_ / "kestrix";
  }

  // What RunTool gives the tool it runs, for a copy of it.
  ProcessOptions ToolCopyOptions() const {
    ProcessOptions options = home_.options();
    // The copy is started with RunProcess instead of RunTool, so the sandbox's address has to be
    // put into its environment here.
    options.env.emplace("KESTRIX_SANDBOX_URL", Sandbox::Url());
    return options;
  }

  // The catalogue requests the sandbox has answered so far.
  std::vector<std::string> CatalogueRequests() const {
    std::vector<std::string> found;
    // The space before the path ties the match to the start of the path in a line such as "GET
    // /openapi/step/.. 200". Requests to other paths are left out.
    for (const auto& line : RequestLog(log()))
      if (Contains(line, " /openapi/step")) found.push_back(line);
    return found;
  }

  // The catalogue requests once there are more than `seen`. The sandbox logs
  // a request after its answer has gone out, so the line can come a moment
  // after the tool has ended; this waits up to ten seconds for it.
  std::vector<std::string> CatalogueRequestsAfter(std::size_t seen) const {
    // A steady clock keeps the wait at ten seconds even if the system time is changed meanwhile.
    // On timeout the list comes back as it stands, so callers must still check that it grew.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> found = CatalogueRequests();
    while (found.size() <= seen && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      found = CatalogueRequests();
    }
    return found;
  }

  // Members are destroyed in reverse order, so the sandbox goes first and the scratch folder that
  // holds its log goes last.
  TempDir scratch_;
  SignedInHome home_;
  std::unique_ptr<Sandbox> sandbox_;
};

// Pads each cell to its column's width and ends it with two tabs, as a body
// line of the version table of legacy-deploy is laid out.
std::string VersionLine(const std::vector<std::string>& cells) {
  // Each width is the longest text in its column: 7 for VERSION, 13 for "Legacy deploy", 8 for
  // REJECTED, 19 for a time, and 30 for DESCRIPTION with its 19 spaces. Pass at most five cells,
  // none wider than its column: the subtraction is unsigned, so a longer cell would wrap to a huge
  // count and make std::string throw. Sizes are bytes, so this suits ASCII text only.
  const std::size_t widths[] = {7, 13, 8, 19, 30};
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i)
    line += cells[i] + std::string(widths[i] - cells[i].size(), ' ') + "\t\t";
  return line + "\n";
}

// A description too long for its column continues on further lines, whose other four cells hold
// two spaces before padding. Version 1 takes two lines and version 2 takes three.
TEST_F(CatalogueTest, VersionTableIsLaidOutByteForByte) {
  // The header pads like the body but ends with one space instead of two tabs.
  const std::string expected =
      "Version step:  legacy-deploy\n"
      "VERSION\t\tNAME" +
      std::string(9, ' ') + "\t\tSTATUS  \t\tCREATE TIME" + std::string(8, ' ') + "\t\tDESCRIPTION" +
      std::string(19, ' ') + " \n" +
      VersionLine({"1", "Legacy deploy", "REJECTED", "2024-02-26 21:22:41", "Copies the build over SSH to"}) +
      VersionLine({"  ", "  ", "  ", "  ", "the old application servers"}) +
      VersionLine({"2", "Legacy deploy", "REJECTED", "2024-05-30 18:02:19", "Copies the build over SSH to"}) +
      VersionLine({"  ", "  ", "  ", "  ", "the old application servers"}) +
      VersionLine({"  ", "  ", "  ", "  ", "and restarts them"});
  EXPECT_EQ(Shown({"step", "version", "legacy-deploy"}), expected);
}

TEST_F(CatalogueTest, ListAndSearchShowTheirCataloguesInOrder) {
  const std::string list = Shown({"step", "list"});
  EXPECT_EQ(Shown({"step", "ls"}), list) << "ls is list";
  std::size_t at = 0;
  for (const auto& sign : kOwnSigns) {
    // The leading line feed pins the sign to the start of a row. Carrying `at` forward checks the
    // order: a sign listed too early is not found again, and once `at` is npos the later searches
    // fail too.
    at = list.find("\n" + sign, at);
    EXPECT_NE(at, std::string::npos) << sign << " in order in\n" << list;
  }
  // Cell 2 is STATUS. If the row is missing, at() throws and the test fails, where [] would read
  // past the end.
  EXPECT_EQ(RowCells(list, "notify-chat").at(2), "PROCESSING");
  EXPECT_EQ(RowCells(list, "legacy-deploy").at(2), "REJECTED");
  std::vector<std::string> releaseNotes = RowCells(list, "release-notes");
  // Only the first five cells are compared, which leaves the description out. A shorter row is
  // filled with empty strings and so simply compares unequal.
  releaseNotes.resize(5);
  EXPECT_EQ(releaseNotes, (std::vector<std::string>{"release-notes", "Release notes", "private",
                                                    "2023-11-02 17:15:00", "2024-06-21 16:30:05"}));

  const std::string market = Shown({"step", "search"});
  for (const auto& sign : kMarketSigns)
    EXPECT_EQ(RowCells(market, sign).size(), 6u) << sign << "\n" << market;
  EXPECT_TRUE(RowCells(market, "release-notes").empty()) << "a private step is not in the marketplace";
  EXPECT_EQ(RowCells(market, "deploy-k8s").at(2), "public");
}

TEST_F(CatalogueTest, ChineseCharactersTakeTwoColumns) {
  // NAME is 20 wide ("Deploy to Kubernetes"); 回显文本 fills 8 of them, not 12.
  const std::string market = Shown({"step", "search"});
  // The four characters take 2 columns each, so 20 - 8 = 12 spaces follow. Padding by their 12
  // UTF-8 bytes would leave only 8.
  EXPECT_TRUE(Contains(market, "\necho-text-zh\t\t回显文本" + std::string(12, ' ') + "\t\tpublic\t\t"))
      << market;
}

TEST_F(CatalogueTest, CopyOfTheToolAloneShowsTheSame) {
  // The program needs nothing beside it: answers, times and records read the same.
  const std::string tool = ToolCopy();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"step", "list"},
                                               {"step", "get", "release-notes"},
                                               {"step", "search", "--json"},
                                               {"step", "get", "no-such-step"}}) {
    ProcessResult alone = RunProcess(tool, args, ToolCopyOptions());
    ProcessResult usual = Kestrix(args);
    EXPECT_EQ(alone.status, usual.status) << args.back();
    EXPECT_EQ(alone.out, usual.out) << args.back();
    // Without this, two runs that both printed nothing would count as the same.
    EXPECT_FALSE(usual.out.empty()) << args.back();
  }
}

// A bare "2" straight after the sign is ignored and the current record is shown, while a word
// between them makes it the version. When both forms are given, -v wins: "-v 2 release-notes x 4"
// shows version 2. The image tag tells the records apart, 2.0 for the current one and 1.1 for
// version 2.
TEST_F(CatalogueTest, GetShowsTheCurrentRecordOrTheVersionAskedFor) {
  const std::string current =
      "CREATE_TIME:  2023-11-02 17:15:00\n"
      "MODIFIED_TIME:  2024-06-21 16:30:05\n"
      "OWNER:  Sandbox Team\n"
      "# Version 2 reads merge requests through the Git host's API.\n";
  const std::string second =
      "CREATE_TIME:  2024-01-19 00:40:12\n"
      "MODIFIED_TIME:  2024-01-19 00:40:12\n"
      "OWNER:  Sandbox Team\n"
      "name: Release notes\n";
  struct Case {
    std::vector<std::string> args;
    std::string firstLine, details, image;
  } cases[] = {
      {{"get", "release-notes"}, "Get step:  release-notes \n", current, "2.0"},
      {{"get", "release-notes", "2"}, "Get step:  release-notes \n", current, "2.0"},
      {{"get", "-v", "2", "release-notes"}, "Get step:  release-notes 2\n", second, "1.1"},
      {{"get", "--version", "2", "release-notes"}, "Get step:  release-notes 2\n", second, "1.1"},
      {{"get", "release-notes", "-v", "2"}, "Get step:  release-notes 2\n", second, "1.1"},
      {{"get", "release-notes", "x", "2"}, "Get step:  release-notes 2\n", second, "1.1"},
      {{"get", "-v", "2", "release-notes", "x", "4"}, "Get step:  release-notes 2\n", second, "1.1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"step"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string out = Shown(args);
    SCOPED_TRACE(out);
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(out.rfind(c.firstLine + c.details, 0), 0u);
    EXPECT_TRUE(Contains(out, "\nimage: sandbox-team/release-notes:" + c.image + "\n"));
    // The descriptor ends with a line feed, and the view adds one.
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");
  }
}

// The message names the version only when one was asked for. The version is taken as typed, so
// "02" does not find version 2 and is echoed unchanged.
TEST_F(CatalogueTest, MissingStepsAndVersionsEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"step", "get", "nosuch"}, "Get step:  nosuch \nStep nosuch not found!\n"},
      {{"step", "get", "release-notes", "-v", "9"},
       "Get step:  release-notes 9\nStep release-notes not found with version 9\n"},
      {{"step", "get", "-v", "02", "release-notes"},
       "Get step:  release-notes 02\nStep release-notes not found with version 02\n"},
      {{"step", "get", "nosuch", "x", "1"}, "Get step:  nosuch 1\nStep nosuch not found with version 1\n"},
  };
  for (const auto& c : cases) {
    ProcessResult result = Kestrix(c.args);
    EXPECT_EQ(result.status, 1) << c.out;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "") << c.out;
  }
}

// Refusals go to standard output with status 1, and standard error stays empty. The version
// command prints its heading before the refusal arrives.
TEST_F(CatalogueTest, RefusalsOfTheServicePrintItsMessage) {
  struct Case {
    std::string org;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"org-nosuch", {"step", "list"}, "Unknown organization org-nosuch: choose one with kestrix login\n"},
      {"org-nosuch",
       {"step", "version", "release-notes"},
       "Version step:  release-notes\nUnknown organization org-nosuch: choose one with kestrix login\n"},
      {kHomeOrg, {"step", "rm", "nosuch"}, "Step nosuch not found\n"},
      {kHomeOrg, {"step", "add", "release-notes"}, "Step release-notes is not in the marketplace\n"},
      {kHomeOrg, {"step", "public", "notify-chat"}, "Step notify-chat is already waiting for review\n"},
  };
  for (const auto& c : cases) {
    // The organization belongs to the signed-in home, so each case signs in to its own instead of
    // using the fixture's.
    SignedInHome home(c.org);
    ProcessResult result = RunTool(c.args, home.options());
    EXPECT_EQ(result.status, 1) << c.out;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "") << c.out;
  }
}

TEST_F(CatalogueTest, SignsCannotReachAnotherPath) {
  // Sent as it is typed, each of these signs would address another step or
  // request of the service once the client resolved its dot segments.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string request;  // as the sandbox logs it, decoded
  } cases[] = {
      {{"step", "get", "a/../release-notes"},
       1,
       "Get step:  a/../release-notes \nStep a/../release-notes not found!\n",
       "GET /openapi/step/a/../release-notes 200"},
      {{"step", "get", ".."}, 1, "Get step:  .. \nStep .. not found!\n", "GET /openapi/step/.. 200"},
      {{"step", "version", "a/../release-notes"},
       0,
       "Version step:  a/../release-notes\n"
       "VERSION\t\tNAME\t\tSTATUS\t\tCREATE TIME\t\tDESCRIPTION \n",
       "POST /openapi/step/a/../release-notes/version 200"},
      {{"step", "rm", "a/../notify-chat"},
       1,
       "Step a/../notify-chat not found\n",
       "DELETE /openapi/step/a/../notify-chat 404"},
      {{"step", "public", "a/b?c"}, 1, "Step a/b?c not found\n", "POST /openapi/step/a/b?c 404"},
  };
  for (const auto& c : cases) {
    // Counted before the command runs, so that a line left by an earlier case can't be taken for
    // this one's request.
    const std::size_t seen = CatalogueRequests().size();
    ProcessResult result = Kestrix(c.args);
    EXPECT_EQ(result.status, c.status) << c.request << result.err;
    EXPECT_EQ(result.out, c.out);
    std::vector<std::string> requests = CatalogueRequestsAfter(seen);
    // This must stop the test: without a new line, back() would read an older request or, in the
    // first case, an empty vector.
    ASSERT_GT(requests.size(), seen) << c.request;
    EXPECT_EQ(requests.back(), c.request);
  }
  // Had the dot segments been resolved, the rm case would have deleted notify-chat itself.
  EXPECT_EQ(RowCells(Shown({"step", "list"}), "notify-chat").at(2), "PROCESSING") << "nothing was removed";
}

TEST_F(CatalogueTest, CommandsWithoutASignAreUsageErrorsBeforeAnyRequest) {
  for (const std::string command : {"version", "get", "public", "add", "remove", "rm"}) {
    ProcessResult result = Kestrix({"step", command});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out, "") << command;
    // Usage errors go to standard error, unlike the service's refusals, which go to standard
    // output.
    EXPECT_TRUE(Contains(result.err, "Incorrect Usage: 'step ")) << result.err;
  }
  EXPECT_EQ(CatalogueRequests(), std::vector<std::string>{});
}

// The steps build on one another in a single sandbox: hello-world is added, refused a second time,
// then removed, and release-notes, present from the start, is removed through the rm alias.
TEST_F(CatalogueTest, AddedStepIsListedUntilRemoved) {
  EXPECT_TRUE(RowCells(Shown({"step", "list"}), "hello-world").empty());
  EXPECT_EQ(Shown({"step", "add", "hello-world"}), "");
  EXPECT_EQ(RowCells(Shown({"step", "list"}), "hello-world").at(1), "Hello world");
  EXPECT_TRUE(Contains(Shown({"step", "get", "hello-world"}), "\nsign: hello-world\n"));

  ProcessResult again = Kestrix({"step", "add", "hello-world"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "Step hello-world is already in this organization\n");

  EXPECT_EQ(Shown({"step", "remove", "hello-world"}), "");
  EXPECT_TRUE(RowCells(Shown({"step", "list"}), "hello-world").empty());
  EXPECT_EQ(Shown({"step", "rm", "release-notes"}), "");
  EXPECT_TRUE(RowCells(Shown({"step", "ls"}), "release-notes").empty());
  EXPECT_EQ(Kestrix({"step", "get", "release-notes"}).out,
            "Get step:  release-notes \nStep release-notes not found!\n");
  // A removed marketplace copy leaves the marketplace's own step alone.
  EXPECT_EQ(RowCells(Shown({"step", "search"}), "hello-world").size(), 6u);
}

TEST_F(CatalogueTest, PublicGoesThroughReview) {
  struct Case {
    const char* review;
    std::string listed;  // STATUS of release-notes in the list afterwards
    bool inMarket;
  } cases[] = {
      {"approve", "public", true},
      {"reject", "REJECTED", false},
      {"hold", "PROCESSING", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.review);
    // A new sandbox for each outcome puts release-notes back to private, since the round before
    // has changed its status.
    StartSandbox({"--review", c.review});
    EXPECT_EQ(Shown({"step", "public", "release-notes"}), "");
    EXPECT_EQ(RowCells(Shown({"step", "list"}), "release-notes").at(2), c.listed);
    EXPECT_EQ(RowCells(Shown({"step", "search"}), "release-notes").empty(), !c.inMarket);
  }
  // Every round runs public before list and search, so the first catalogue request is its POST,
  // sent to the step's own path with no suffix.
  EXPECT_EQ(CatalogueRequests()[0], "POST /openapi/step/release-notes 200");
}

}  // namespace
}  // namespace kestrix::testing
