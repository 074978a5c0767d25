// `step test` end to end: problems in test files placed before anything
// runs (with a fake docker), and with the real engine the template step's
// scaffolded case, failing cases with their JUnit report, the cases' own
// copies and cases run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/engine.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/step_user.h"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

// Drives `step test` as a separate process and judges it by exit status, printed text and what is
// left on disk. The first test needs only a fake docker, since bad test files must stop the tool
// before any container; the others share one real engine and are skipped where there is none. They
// run a small probe step whose inputs choose its output, its exit status and whether it waits, and
// two of them watch the running containers from a second thread. In the descriptor below WORD has
// no value, so each case must answer it, while EXIT and WAIT fall back to '0' and 'no'.
const std::string kDescriptor =
    "name: Probe\nsign: probe\nimage: kestrix-e2e/probe:1\n"
    "items:\n"
    "  - {label: Word, name: WORD, type: input}\n"
    "  - {label: Exit status, name: EXIT, type: number, value: '0'}\n"
    "  - {label: Wait for go, name: WAIT, type: checkbox, value: 'no'}\n";

TEST(StepTestFiles, ProblemsArePlacedAndNothingRuns) {
  TempDir work;
  FakeDocker docker;
  fs::create_directories(work / "probe/tests");
  WriteFile(work / "probe/step.yaml", kDescriptor);
  WriteFile(work / "probe/Dockerfile", "FROM scratch\n");
  // Positions are line and column, both counted from 1. In "missing answer" the inputs mapping
  // opens at 2:11: two spaces, the seven characters of "inputs:", one space, then the brace.
  // Changing a text here usually moves the position in its message.
  struct Case {
    const char* what;
    std::string text;
    std::string err;
  } cases[] = {
      {"unknown input", "name: a\ninputs:\n  WORD: x\n  WROD: y\n",
       "probe/tests/cases.yaml:4:3: no item of step.yaml is named \"WROD\"; did you mean \"WORD\"?\n"},
      {"missing answer", "- name: a\n  inputs: {EXIT: '1'}\n",
       "probe/tests/cases.yaml:2:11: item \"WORD\" is not answered: it has no value in step.yaml, so the "
       "case's "
       "inputs must give one\n"},
      {"unset variable", "name: a\ninputs: {WORD: x}\ncredentials: {TOKEN: \"${KESTRIX_E2E_UNSET}\"}\n",
       "probe/tests/cases.yaml:3:22: credential TOKEN: the environment variable KESTRIX_E2E_UNSET of "
       "${KESTRIX_E2E_UNSET} is not set\n"},
      {"bad key", "name: a\ninputs: {WORD: x}\nexpect:\n  ouput: {contains: x}\n",
       "probe/tests/cases.yaml:4:3: unknown key \"ouput\" in expect; did you mean \"output\"?\n"},
      {"bad duration", "name: a\ninputs: {WORD: x}\nexpect: {within: 1.5s}\n",
       "probe/tests/cases.yaml:3:18: within: \"1.5s\" is no duration: write a whole number and ms, s or m "
       "(500ms, "
       "30s, 2m)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwrites the file of the previous case, so each run sees exactly one problem, as the "1
    // problem" in the expected summary requires.
    WriteFile(work / "probe/tests/cases.yaml", c.text);
    ProcessOptions options = WithDocker(ProcessOptions{}, docker);
    options.cwd = work.path();
    ProcessResult result = RunTool({"step", "test", "probe"}, options);
    // Status 2 stands for test files that cannot be used, apart from the 1 that a failing case
    // gives.
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(WithoutLogPrefix(result.err), c.err + "1 problem in the test files; no case was run\n");
    // Checks the "no case was run" of the message from the outside: the tool must not have called
    // docker at all, not even to build the image.
    EXPECT_TRUE(docker.Calls().empty());
  }
}

class StepTestWithEngine : public ::testing::Test {
 protected:
  // One engine for the suite: setting it up costs a container start.
  static void SetUpTestSuite() { engine_ = std::make_unique<Engine>(); }
  static void TearDownTestSuite() { engine_.reset(); }

  // Skipping here keeps the test body from running, so the tests can use engine_ without asking
  // again whether it works.
  void SetUp() override {
    if (!engine_->usable()) GTEST_SKIP() << "no container engine here: " << engine_->whyNotUsable();
  }

  // The tool in the work folder, with the engine as docker and the cases'
  // folders below temporary_.
  ProcessResult Kestrix(const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.env["HOME"] = home_.path();
    for (const auto& [name, value] : engine_->env()) options.env[name] = value;
    // Set after the engine's variables so that none of them can replace it. The tests look into
    // temporary_ to find the cases' folders and to see that they are gone.
    options.env["TMPDIR"] = temporary_.path();
    options.cwd = work_.path();
    // Longer than the 150 seconds the helper threads below wait for containers, so those give up
    // before the tool is cut off.
    options.timeout = std::chrono::seconds(300);
    return RunTool(args, options);
  }

  // The fixture step "probe": it prints its params.env and "word: WORD",
  // writes "changed by WORD" into its code folder's file.txt, waits for the
  // file "go" in its project folder when WAIT is yes, and ends with EXIT.
  void WriteProbe() const {
    WriteBusyboxStep(work_ / "probe");
    WriteFile(work_ / "probe/step.yaml", kDescriptor);
    // The trap lets a waiting probe end on TERM; the shell gets to it within about 0.1 seconds,
    // when the current sleep returns. A case without a code folder merely skips the write, since a
    // failed test does not end this script.
    WriteFile(work_ / "probe/local.sh",
              "#!/bin/busybox sh\n"
              ". /root/local/params.env\n"
              "/bin/busybox cat /root/local/params.env\n"
              "trap 'exit 143' TERM\n"
              "if [ \"$WAIT\" = yes ]; then\n"
              "  while [ ! -e /root/local/go ]; do /bin/busybox sleep 0.1; done\n"
              "fi\n"
              "[ -d /root/workspace/code ] && echo \"changed by $WORD\" >/root/workspace/code/file.txt\n"
              "echo \"word: $WORD\"\n"
              "exit \"$EXIT\"\n");
    // Lies below probe/tests because a case names it as "fixtures/repo", relative to its own test
    // file.
    fs::create_directories(work_ / "probe/tests/fixtures/repo");
    WriteFile(work_ / "probe/tests/fixtures/repo/file.txt", "as committed\n");
    // A decoy: the probe prints its params.env, so this text would show up in the output if a case
    // ran with the project's answers instead of its own.
    WriteFile(work_ / "probe/params.env", "WORD='the project's own'\n");
  }

  static std::unique_ptr<Engine> engine_;
  // GoogleTest builds a new fixture object for each test, so these folders start empty every time,
  // while the static engine_ is kept.
  TempDir work_, home_, temporary_;
};

std::unique_ptr<Engine> StepTestWithEngine::engine_;

TEST_F(StepTestWithEngine, TheScaffoldedCaseOfTheTemplatePasses) {
  Sandbox sandbox;
  // Separate options rather than Kestrix(), because making a project needs neither the engine's
  // variables nor the cases' TMPDIR.
  ProcessOptions init;
  init.env["HOME"] = home_.path();
  init.cwd = work_.path();
  ProcessResult made = RunTool({"step", "init", "greeter"}, init);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ASSERT_TRUE(fs::exists(work_ / "greeter/tests/basic.yaml"));
  // The template's own Dockerfile starts from an image of the network; this
  // one puts the same scripts on busybox.
  fs::copy_file("/bin/busybox", work_ / "busybox");
  // The COPY sources are relative to the work folder, which is why busybox was put there and not
  // into greeter. The first RUN must use the list form: an image from scratch has no shell until
  // busybox has installed its links, and only then can the plain chmod line work.
  WriteFile(work_ / "greeter/Dockerfile",
            "FROM scratch\n"
            "COPY busybox /bin/busybox\n"
            "RUN [\"/bin/busybox\", \"--install\", \"-s\", \"/bin\"]\n"
            "COPY [\".step/entry.sh\", \".step/exec.sh\", \".step/local.sh\", \".step/logger.sh\", "
            "\".step/redline.sh\", \"/root/\"]\n"
            "COPY [\"greeter/step.sh\", \"/root/step.sh\"]\n"
            "RUN chmod 0755 /root/*.sh\n");
  ProcessResult tested = Kestrix({"step", "test", "greeter"});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_TRUE(Contains(tested.out, "ok   greets every target (")) << tested.out;
  // The line break in front makes sure the summary starts its own line.
  EXPECT_TRUE(Contains(tested.out, "\n1 case: 1 passed, 0 failed\n")) << tested.out;
}

TEST_F(StepTestWithEngine, AFailingCaseIsNamedAndReportedAndTheProjectStaysAsItWas) {
  WriteProbe();
  // The three cases cover a pass, a failure and an expected non-zero status. The second prints
  // "word: second", which does not contain "nope", so it fails. The third exits with 3 and passes
  // because 3 is what it expects.
  WriteFile(work_ / "probe/tests/cases.yaml",
            "- name: changes its code\n"
            "  inputs: {WORD: first}\n"
            "  code: fixtures/repo\n"
            "  expect:\n"
            "    output: {matches: \"^word: first$\", lacks: [\"the project's own\"]}\n"
            "    files: {file.txt: {contains: changed by first}}\n"
            "- name: fails on purpose\n"
            "  inputs: {WORD: second}\n"
            "  expect: {output: {contains: nope}}\n"
            "- name: ends with 3\n"
            "  inputs: {WORD: third, EXIT: '3'}\n"
            "  expect: {status: 3, within: 2m}\n");
  const std::string report = work_ / "report.xml";
  ProcessResult tested = Kestrix({"step", "test", "--junit", report, "probe"});
  // One failed case is enough for status 1, although the other two passed.
  EXPECT_EQ(tested.status, 1) << tested.out << tested.err;
  EXPECT_TRUE(Contains(tested.out, "ok   changes its code (")) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "FAIL fails on purpose (")) << tested.out;
  // Starts at the closing bracket of the FAIL line, so the reason and the output's last lines must
  // follow directly below the case they belong to.
  EXPECT_TRUE(Contains(tested.out, ")\n     output: lacks \"nope\"\n     last lines of the output:\n"))
      << tested.out;
  EXPECT_TRUE(Contains(tested.out, "     | word: second\n")) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "ok   ends with 3 (")) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "\n3 cases: 2 passed, 1 failed\n")) << tested.out;

  // What a CI's JUnit reader makes of the report.
  ProcessResult read =
      RunProcess("/usr/bin/python3",
                 {"-c",
                  "import sys, xml.etree.ElementTree as E\n"
                  "root = E.parse(sys.argv[1]).getroot()\n"
                  "print(root.tag, root.get('tests'), root.get('failures'))\n"
                  "for suite in root.iter('testsuite'):\n"
                  "  print(suite.get('name'), suite.get('tests'), suite.get('failures'))\n"
                  "  for case in suite.iter('testcase'):\n"
                  "    failure = case.find('failure')\n"
                  "    print(' ', case.get('name'), '-' if failure is None else failure.get('message'))\n",
                  report});
  EXPECT_EQ(read.status, 0) << read.err;
  // The first two lines carry the same totals, 3 tests and 1 failure, for the whole report and for
  // its only suite, which is named after the test file. A dash marks a case without a failure
  // element.
  EXPECT_EQ(read.out,
            "testsuites 3 1\n"
            "probe/tests/cases.yaml 3 1\n"
            "  changes its code -\n"
            "  fails on purpose output: lacks \"nope\"\n"
            "  ends with 3 -\n");

  // The fixture the step changed, and the project's params.env, are as they were.
  EXPECT_EQ(ReadFile(work_ / "probe/tests/fixtures/repo/file.txt"), "as committed\n");
  EXPECT_EQ(ReadFile(work_ / "probe/params.env"), "WORD='the project's own'\n");
  EXPECT_TRUE(fs::is_empty(temporary_.path())) << "the cases' folders are removed";
}

// The names of the running containers of the step "probe".
std::vector<std::string> RunningProbes(const Engine& engine, const std::string& cwd) {
  // Without -a, ps lists running containers only, so one that has ended but still exists is not
  // counted.
  ProcessResult listed = engine.Docker({"ps", "--format", "{{.Names}}"}, cwd);
  std::vector<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    // The engine may run other containers too; the prefix keeps those of the probe step.
    if (line.starts_with("kestrix-run-probe-")) names.push_back(line);
  }
  return names;
}

// Both cases block until a file appears that the second thread writes, so they have to overlap if
// two jobs really run. With one job the count would stay at 1 until the deadline, and the check
// for 2 would fail.
TEST_F(StepTestWithEngine, TwoJobsRunTwoCasesAtOnce) {
  WriteProbe();
  WriteFile(work_ / "probe/tests/waiting.yaml",
            "- {name: one, inputs: {WORD: one, WAIT: 'yes'}, expect: {within: 2m}}\n"
            "- {name: two, inputs: {WORD: two, WAIT: 'yes'}, expect: {within: 2m}}\n");
  // Each case waits for "go", given only once both containers are seen running.
  std::atomic<bool> done{false};
  // A plain variable is enough: only the thread writes it, and the test reads it after join().
  std::size_t seenAtOnce = 0;
  std::thread releaser([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!done && std::chrono::steady_clock::now() < until) {
      // Keeps the highest count seen, so a later listing with fewer containers cannot lower the
      // result.
      seenAtOnce = std::max(seenAtOnce, RunningProbes(*engine_, work_.path()).size());
      if (seenAtOnce >= 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Reached on each way out of the loop: two containers seen, tool finished or time up. The
    // waiting cases are therefore released even when the check is going to fail. The files go two
    // levels below temporary_, into each case's own project folder, which the probe sees as
    // /root/local.
    for (const auto& root : fs::directory_iterator(temporary_.path())) {
      for (const auto& entry : fs::directory_iterator(root.path()))
        WriteFile(entry.path() / "project/go", "");
    }
  });
  ProcessResult tested = Kestrix({"step", "test", "-j", "2", "probe"});
  // Ends the polling if the tool returned early, for example after a failed build; otherwise
  // join() would sit out the full 150 seconds.
  done = true;
  releaser.join();
  EXPECT_EQ(seenAtOnce, 2u);
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_TRUE(Contains(tested.out, "ok   one (")) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "ok   two (")) << tested.out;
  // Both cases are released together and may finish in either order, yet the report must keep the
  // order of the test file.
  EXPECT_LT(tested.out.find("ok   one ("), tested.out.find("ok   two (")) << "the cases' order";
}

// Ctrl-C while two cases run stops both containers, starts no further case,
// removes the cases' folders and ends with 130.
TEST_F(StepTestWithEngine, CtrlCStopsTheRunningCasesAndStartsNoMore) {
  WriteProbe();
  // Nobody writes "go" in this test, so only the signal can end the first two cases. The third
  // does not wait: with both jobs taken it must stay queued, and if it were started after the
  // interrupt its name would show in the output.
  WriteFile(work_ / "probe/tests/waiting.yaml",
            "- {name: one, inputs: {WORD: one, WAIT: 'yes'}}\n"
            "- {name: two, inputs: {WORD: two, WAIT: 'yes'}}\n"
            "- {name: three, inputs: {WORD: three}}\n");
  std::atomic<bool> done{false};
  bool sent = false;
  std::thread interrupter([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (!done && std::chrono::steady_clock::now() < until) {
      // Waits for both containers, so that the signal arrives while both jobs are busy and the
      // third case is still pending.
      if (RunningProbes(*engine_, work_.path()).size() == 2) {
        const pid_t tool = ToolChild();
        // The check for 0 matters because kill() with process id 0 signals the caller's whole
        // process group, which would include this test.
        if (tool != 0) sent = kill(tool, SIGINT) == 0;
        // Leaves after one attempt, so the tool never gets a second interrupt while it is cleaning
        // up.
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ProcessResult tested = Kestrix({"step", "test", "-j", "2", "probe"});
  done = true;
  interrupter.join();
  // Comes after join(), since leaving the test with a joinable thread would terminate the program.
  // Without a sent signal the checks below would say nothing about Ctrl-C.
  ASSERT_TRUE(sent) << tested.out << tested.err;
  // 130 is the shell convention for an end by SIGINT: 128 plus signal number 2.
  EXPECT_EQ(tested.status, 130) << tested.out << tested.err;
  EXPECT_TRUE(Contains(tested.err, "step test stopped on a signal")) << tested.err;
  EXPECT_FALSE(Contains(tested.out, "three")) << tested.out;
  EXPECT_EQ(RunningProbes(*engine_, work_.path()), std::vector<std::string>{});
  // With -a the list also holds stopped containers, so this shows that they were removed and not
  // merely stopped.
  ProcessResult left = engine_->Docker({"ps", "-a", "--format", "{{.Names}}"}, work_.path());
  EXPECT_FALSE(Contains(left.out, "kestrix-run-probe-")) << left.out;
  EXPECT_TRUE(fs::is_empty(temporary_.path())) << "the cases' folders are removed";
}

}  // namespace
}  // namespace kestrix::testing
