// `step test` over a stand-in docker: the cases' docker command lines, their
// own params.env and code folder, results in the cases' order with several
// run at once, the time limit, and how the run ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>

#include "cmd/commands.h"
#include "support/process.h"
#include "support/runtime.h"
#include "support/step_user.h"
#include "util/files.h"

namespace kestrix::cmd {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Limits each wait in Container, so a partner that never comes ends a case with status 9 instead
// of hanging the test program.
constexpr auto kBound = std::chrono::seconds(60);

// WORD has no value here, so each case must give one, which the "unanswered" case below relies on.
// EXIT falls back to '0', so a case that leaves it out succeeds.
const std::string kDescriptor =
    "name: Echo\nsign: echo\nimage: img:1\nitems:\n"
    "  - {label: Word, name: WORD, type: input}\n"
    "  - {label: Exit, name: EXIT, type: input, value: '0'}\n";

// The value `line` gives `name` in a params.env ("NAME='value'").
std::string ParamOf(const std::string& params, const std::string& name) {
  // For WORD in "WORD='b'", start is 6 characters long and found at 0, the closing quote is at 7,
  // and substr(6, 1) gives "b". A name that is not there gives "".
  const std::string start = name + "='";
  const auto at = params.find(start);
  if (at == std::string::npos) return "";
  const auto end = params.find('\'', at + start.size());
  return params.substr(at + start.size(), end - at - start.size());
}

// `out` with every shown time "(1.2s)" as "(T)".
std::string WithoutTimes(const std::string& out) {
  // The measured times differ from run to run. The pattern asks for one decimal and the "s", so
  // other text in parentheses, such as "(within)", stays.
  return std::regex_replace(out, std::regex(R"(\([0-9]+\.[0-9]s\))"), "(T)");
}

// The host folder mounted at `target` in a docker run call.
std::string MountOf(const std::vector<std::string>& call, const std::string& target) {
  for (const std::string& arg : call) {
    // The colon and the match at the end keep "/root/local" from matching the argument
    // "--entrypoint=/root/local.sh". The extra 1 taken off the length drops the colon.
    if (arg.ends_with(":" + target)) return arg.substr(0, arg.size() - target.size() - 1);
  }
  // Empty stands for "not mounted"; Container and the search for the case with a code folder both
  // test for it.
  return "";
}

// Works in a fresh folder holding the project "proj"; the fake container
// prints its params.env, ends with its EXIT and, for the WORD "wait-for-b",
// goes on only once the case whose WORD is "b" has started.
class StepTestCommand : public ::testing::Test {
 protected:
  // The current folder belongs to the whole process, so it is noted before the change and put back
  // by the destructor. The tests pass the relative "proj", and the expected messages name files as
  // "proj/...".
  StepTestCommand() {
    start_ = fs::current_path();
    fs::current_path(dir_.path());
    fs::create_directories("proj/tests");
    WriteFile("proj/step.yaml", kDescriptor);
    WriteFile("proj/params.env", "WORD='from the project'\n");
    runtime_.runtime().workingDirectory = dir_.path();
    // Answers the command's variable lookups whatever the machine's environment holds. TMPDIR
    // points to a folder of its own, so a test can look there for the copies and check that they
    // are gone; SECRET fills "${SECRET}" in the cases.
    runtime_.runtime().programVariable = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "TMPDIR") return temporary_.path();
      if (name == "SECRET") return "s3cret";
      return std::nullopt;
    };
    // Calls whose output goes to a descriptor are played by Container, the others by the handler
    // below. Both capture this fixture and use its mutex and lists.
    runtime_.OnRunInto(
        [this](const std::vector<std::string>& call, int outFd) { return Container(call, outFd); });
    // Notes the container named by "docker stop" and wakes a waiting "hold" case. Other calls,
    // such as the build, just succeed.
    runtime_.OnRun([this](const std::vector<std::string>& call) {
      if (call[1] == "stop") {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_.push_back(call[2]);
        changed_.notify_all();
      }
      return util::ProgramResult{};
    });
  }
  // Leaves the project folder before the members, dir_ among them, are destroyed.
  ~StepTestCommand() override { fs::current_path(start_); }

  // Plays one "docker run". It may run on several threads at once, so the shared lists are touched
  // under mutex_ only.
  util::ProgramResult Container(const std::vector<std::string>& call, int outFd) {
    const std::string project = MountOf(call, "/root/local");
    // No slash is added because the command mounts the project folder with one at its end.
    const std::string params = ReadFile(project + "params.env");
    const std::string word = ParamOf(params, "WORD");
    // The word after "--name"; a later "docker stop" must give the same name to release this
    // container.
    const std::string container = call[4];
    std::unique_lock<std::mutex> lock(mutex_);
    // The start is announced before any waiting, so a case waiting for "b" can see it while b is
    // still running.
    started_.push_back(word);
    changed_.notify_all();
    // If the cases ran one after another, b could not start during this wait, and the case would
    // fail with status 9 after kBound. Passing therefore proves that two ran at once.
    if (word == "wait-for-b" && !changed_.wait_for(lock, kBound, [&] {
          return std::count(started_.begin(), started_.end(), "b") > 0;
        })) {
      return testing::ProgramFailed("exit status 9");
    }
    // Ends only after a stop for this very container, so a case with this word shows that the time
    // limit leads to "docker stop".
    if (word == "hold" && !changed_.wait_for(lock, kBound, [&] {
          return std::count(stopped_.begin(), stopped_.end(), container) > 0;
        })) {
      return testing::ProgramFailed("exit status 9");
    }
    // Released before the file and output work, so one container's writing does not hold up the
    // others.
    lock.unlock();
    const std::string code = MountOf(call, "/root/workspace/code");
    // Written through the mount, so the test can tell a change in the case's copy from one in the
    // project's fixture.
    if (!code.empty()) WriteFile(code + "/made.txt", "made by " + word + "\n");
    const std::string shown = "params of " + word + ":\n" + params;
    (void)util::WriteAll(outFd, shown.data(), shown.size());
    const std::string exit = ParamOf(params, "EXIT");
    // Anything but "0" fails, also the empty text of a missing EXIT. EXIT='3' gives "exit status
    // 3", which the report shows as "got 3".
    return exit == "0" ? util::ProgramResult{} : testing::ProgramFailed("exit status " + exit);
  }

  // The run's end: its status (0 when the action returned).
  int Test(const std::vector<std::string>& words, run::OptionValues options = {}) {
    // The command ends either by returning or by throwing an ExitRequest with the status. A
    // returned error is recorded as a test failure, though the result is still 0.
    try {
      auto done = cmd::Test(runtime_.Context(words, std::move(options)));
      EXPECT_TRUE(done) << done.error();
      return 0;
    } catch (const util::ExitRequest& request) {
      return request.status;
    }
  }

  // Picks the container starts out of all docker calls, leaving out builds and stops, in the order
  // the runtime noted them.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    for (const auto& call : runtime_.Ran()) {
      if (call[1] == "run") runs.push_back(call);
    }
    return runs;
  }

  TempDir dir_, temporary_;
  fs::path start_;
  testing::TestRuntime runtime_;
  // Guards started_ and stopped_; changed_ is notified after each addition to either. The tests
  // read stopped_ without it, once Test has returned.
  std::mutex mutex_;
  std::condition_variable changed_;
  // Holds the WORD of each started case, while stopped_ holds container names.
  std::vector<std::string> started_;
  std::vector<std::string> stopped_;
};

TEST_F(StepTestCommand, CasesRunSideBySideInCopiesAndReportInTheirOrder) {
  fs::create_directories("proj/tests/fixtures/repo");
  WriteFile("proj/tests/fixtures/repo/kept.txt", "as written\n");
  WriteFile("proj/tests/cases.yaml",
            "- name: first waits for b\n"
            "  inputs: {WORD: wait-for-b}\n"
            "  credentials: {TOKEN: \"${SECRET}\"}\n"
            "  pipeline: {BUILD_NUMBER: \"7\"}\n"
            "  code: fixtures/repo\n"
            "  expect: {output: {contains: \"TOKEN='s3cret'\"}, files: {made.txt: {contains: wait-for-b}}}\n"
            "- name: b fails\n"
            "  inputs: {WORD: b, EXIT: \"3\"}\n"
            "  credentials: {TOKEN: \"${SECRET}\"}\n"
            "  expect: {output: {lacks: \"params of b\"}}\n"
            "- name: third\n"
            "  inputs: {WORD: c}\n");
  // Two jobs are the least that works: the first case holds one until b starts in the other.
  const int status = Test({"proj"}, testing::TextOptions({{"jobs", "2"}}));
  EXPECT_EQ(status, 1);
  // The first case cannot end before b starts, yet it is listed first. The first case's check sees
  // the real token "s3cret", while the lines shown for b mask it. Both broken expectations of b
  // are listed, not just the first.
  EXPECT_EQ(WithoutTimes(runtime_.Out()),
            "ok   first waits for b (T)\n"
            "FAIL b fails (T)\n"
            "     status: expected 0, got 3\n"
            "     output: holds \"params of b\"\n"
            "     last lines of the output:\n"
            "     | params of b:\n"
            "     | EXIT='3'\n"
            "     | TOKEN='******'\n"
            "     | WORD='b'\n"
            "     | WORK_SPACE=''\n"
            "ok   third (T)\n"
            "3 cases: 2 passed, 1 failed\n");

  // Built once; each case's container started as `step run` starts one.
  const auto calls = runtime_.Ran();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"docker", "build", "-t", "img:1", "-f", "proj/Dockerfile", "."}));
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) {
    const std::string project = MountOf(run, "/root/local");
    const std::vector<std::string> start{"docker",
                                         "run",
                                         "--rm",
                                         "--name",
                                         testing::ContainerName(run, "echo"),
                                         "--entrypoint=/root/local.sh",
                                         "-v",
                                         project + ":/root/local"};
    // Compares the first eight words only; std::equal needs run to have at least that many.
    EXPECT_TRUE(std::equal(start.begin(), start.end(), run.begin())) << testing::Contains(project, "/case-");
    EXPECT_TRUE(project.starts_with(temporary_.path() + "/kestrix-step-test-")) << project;
    EXPECT_EQ(run.back(), "img:1");
  }
  // Only the case with a code fixture mounts a code folder, and the Maven repository with it.
  const auto withCode = std::find_if(runs.begin(), runs.end(), [](const auto& run) {
    return !MountOf(run, "/root/workspace/code").empty();
  });
  // Stops here if no run has a code folder, as the next line reads through withCode.
  ASSERT_NE(withCode, runs.end());
  EXPECT_EQ(MountOf(*withCode, "/root/.m2"), runtime_.Home().path() + "/.m2");
  // The eight words of start and the image make 9, so a longer call carries further mounts.
  // Exactly one case may have them.
  EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const auto& run) { return run.size() > 9; }), 1);

  // The project's own files stay as they were, and nothing is left.
  EXPECT_EQ(ReadFile("proj/params.env"), "WORD='from the project'\n");
  EXPECT_EQ(ReadFile("proj/tests/fixtures/repo/kept.txt"), "as written\n");
  EXPECT_FALSE(fs::exists("proj/tests/fixtures/repo/made.txt"));
  // The folder of the failed case is gone too, since "keep" was not given.
  EXPECT_TRUE(fs::is_empty(temporary_.path()));
}

TEST_F(StepTestCommand, ACasePastItsTimeLimitIsStoppedAndKeptWhenAsked) {
  // The first case would hold until stopped, so its 50ms limit must end it; the second ends at
  // once.
  WriteFile("proj/tests/slow.yaml",
            "- {name: holds, inputs: {WORD: hold}, expect: {within: 50ms}}\n"
            "- {name: quick, inputs: {WORD: quick}}\n");
  std::string report = dir_ / "report.xml";
  run::OptionValues options = testing::TextOptions({{"junit", report}});
  options.flags["keep"] = true;
  EXPECT_EQ(Test({"proj"}, options), 1);
  const std::string out = runtime_.Out();
  EXPECT_TRUE(out.starts_with("FAIL holds (")) << out;
  EXPECT_TRUE(testing::Contains(out, ")\n     stopped after its time limit of 50ms (within)\n")) << out;
  ASSERT_EQ(Runs().size(), 2u);
  // One stop in all, for the holding case; the quick one ended by itself.
  EXPECT_EQ(stopped_, std::vector<std::string>{testing::ContainerName(Runs()[0], "echo")});
  // The failed case's folder is kept and named; the passed one's is gone.
  const std::string kept = MountOf(Runs()[0], "/root/local");
  // The mount ends in a slash, so the first parent_path only drops that: "/t/x/y/" gives "/t/x/y",
  // then "/t/x", the folder the report names.
  EXPECT_TRUE(
      testing::Contains(out, "     kept in " + fs::path(kept).parent_path().parent_path().string() + "\n"))
      << out;
  EXPECT_EQ(ParamOf(ReadFile(kept + "params.env"), "WORD"), "hold");
  EXPECT_FALSE(fs::exists(MountOf(Runs()[1], "/root/local")));
  EXPECT_TRUE(testing::Contains(ReadFile(report),
                                "<failure message=\"stopped after its time limit of 50ms (within)\""))
      << ReadFile(report);

  // --filter runs only the cases whose name holds the word.
  testing::TestRuntime again;
  // A second runtime starts with empty output and without this fixture's Container. "uic" is part
  // of "quick" but not of "holds", so a return without an exit request shows that the holding case
  // was left out.
  again.runtime().workingDirectory = dir_.path();
  again.runtime().programVariable = runtime_.runtime().programVariable;
  try {
    (void)cmd::Test(again.Context({"proj"}, testing::TextOptions({{"filter", "uic"}})));
  } catch (const util::ExitRequest& request) {
    ADD_FAILURE() << request.status << request.text;
  }
  EXPECT_TRUE(again.Out().starts_with("ok   quick (")) << again.Out();
}

TEST_F(StepTestCommand, ProblemsInTheTestFilesEndWithStatusTwoBeforeAnyBuild) {
  struct Case {
    const char* what;
    // Null means the project gets no tests folder at all.
    const char* file;
    std::string text;
    run::OptionValues options;
    std::string err;
  } cases[] = {
      {"unanswered",
       "a.yaml",
       "name: a\n",
       {},
       "proj/tests/a.yaml:1:1: item \"WORD\" is not answered: it has no value in step.yaml, so the case's "
       "inputs "
       "must give one\n1 problem in the test files; no case was run\n"},
      {"missing fixture",
       "b.yaml",
       "name: a\ninputs: {WORD: x}\ncode: nowhere\n",
       {},
       "proj/tests/b.yaml:3:7: code: \"proj/tests/nowhere\" is not a folder\n"
       "1 problem in the test files; no case was run\n"},
      {"no case with the word", "c.yaml", "name: a\ninputs: {WORD: x}\n",
       testing::TextOptions({{"filter", "zzz"}}), "no case's name holds \"zzz\"\n"},
      {"no test files",
       nullptr,
       "",
       {},
       "no test files: the cases of a step are the files proj/tests/*.yaml\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round sees just its own file, as problems left from an earlier one would change the
    // message and its count.
    fs::remove_all("proj/tests");
    if (c.file) {
      fs::create_directories("proj/tests");
      WriteFile(std::string("proj/tests/") + c.file, c.text);
    }
    testing::TestRuntime fresh;
    fresh.runtime().workingDirectory = dir_.path();
    fresh.runtime().programVariable = runtime_.runtime().programVariable;
    // Stays 0 if the command returns normally, which then fails the check for 2.
    int status = 0;
    try {
      (void)cmd::Test(fresh.Context({"proj"}, c.options));
    } catch (const util::ExitRequest& request) {
      status = request.status;
    }
    EXPECT_EQ(status, 2);
    // The whole text is compared, positions included: 3:7 in b.yaml is where "nowhere" starts,
    // after the six characters "code: " on the third line.
    EXPECT_EQ(testing::WithoutLogPrefix(fresh.Err()), c.err);
    // No docker call at all, not even the build.
    EXPECT_TRUE(fresh.Ran().empty());
  }
}

}  // namespace
}  // namespace kestrix::cmd
