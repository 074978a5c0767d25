#include "util/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/process.h"
#include "support/result.h"

namespace kestrix::util {
namespace {

using kestrix::testing::ReadFile;
using kestrix::testing::TempDir;

// A failure as the tests compare it: its text, none on success.
using Error = std::optional<std::string>;

struct Outcome {
  Error error;
  std::string out;
};

Error failureOf(const ProgramResult& result) {
  if (result) return std::nullopt;
  return result.error().text;
}

Outcome runShell(const std::string& script) {
  std::ostringstream out;
  std::optional<std::string> e = failureOf(RunCommand("sh", {"-c", script}, out));
  return {e, out.str()};
}

TEST(RunCommand, RelaysAndReportsHowTheChildEnded) {
  struct Case {
    std::string script;
    std::string out;
    Error error;
  } cases[] = {
      {"printf abc", "abc", std::nullopt},
      {"true", "", std::nullopt},
      {"printf 'a\\n'; printf 'b' >&2; printf 'c\\n'; printf 'd\\n' >&2", "a\nbc\nd\n", std::nullopt},
      {"printf partial; exit 1", "partial", "exit status 1"},
      {"exit 2", "", "exit status 2"},
      {"exit 255", "", "exit status 255"},
      {"printf before; kill -KILL $$", "before", "signal: killed"},
      {"kill -TERM $$", "", "signal: terminated"},
      {"cat; echo \"stdin ended: $?\"", "stdin ended: 0\n", std::nullopt},
      {"read line; echo \"read status $?\"", "read status 1\n", std::nullopt},
      {"printf '\\000\\377\\r'", std::string("\0\377\r", 3), std::nullopt},
  };
  // The cat and read cases show that the child's standard input is at its end from the start: cat
  // returns 0 at once and read fails with 1, where an inherited terminal would make them wait.
  for (const auto& c : cases) {
    Outcome got = runShell(c.script);
    EXPECT_EQ(got.out, c.out) << c.script;
    EXPECT_EQ(got.error, c.error) << c.script;
  }
}

TEST(RunCommand, KeepsTheOrderOfBothStreams) {
  std::string expected;
  // Even numbers go to standard output and odd ones to standard error, so the order survives only
  // if both streams share one channel.
  for (int i = 0; i < 200; ++i) expected += (i % 2 ? "err " : "out ") + std::to_string(i) + "\n";
  Outcome got = runShell(
      "i=0; while [ $i -lt 200 ]; do if [ $((i % 2)) = 1 ]; then echo \"err $i\" >&2; else echo \"out $i\"; "
      "fi; "
      "i=$((i + 1)); done");
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.out, expected);
}

TEST(RunCommand, RelaysLargeOutputExactlyToADescriptor) {
  TempDir dir;
  int fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::optional<std::string> e = failureOf(RunCommand("seq", {"1", "300000"}, fd));
  close(fd);
  EXPECT_EQ(e, std::nullopt);
  std::string expected;
  for (int i = 1; i <= 300000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(ReadFile(dir / "out"), expected);
}

TEST(RunCommand, StartFailuresRelayNothing) {
  TempDir dir;
  kestrix::testing::WriteFile(dir / "plain.txt", "not a program");
  struct Case {
    std::string name, mentions;
  } cases[] = {
      {"kestrix-no-such-program", "start \"kestrix-no-such-program\": executable file not found in PATH"},
      {dir / "missing", "No such file or directory"},
      {dir / "plain.txt", "Permission denied"},
      {"", "start \"\""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::optional<std::string> e = failureOf(RunCommand(c.name, {"arg"}, out));
    ASSERT_TRUE(e.has_value()) << c.name;
    EXPECT_NE(e->find(c.mentions), std::string::npos) << *e;
    EXPECT_EQ(out.str(), "");
  }
}

TEST(RunCommand, ArgumentsArriveAsGiven) {
  Outcome got;
  std::ostringstream out;
  std::optional<std::string> e =
      failureOf(RunCommand("printf", {"[%s]", "two words", "", "$HOME", "*"}, out));
  EXPECT_EQ(e, std::nullopt);
  EXPECT_EQ(out.str(), "[two words][][$HOME][*]");
}

// The child sees its standard output and error and nothing else of the pipe:
// with the read end inherited, a grandchild left running would hold output open.
TEST(RunCommand, ChildHoldsOnlyItsTwoPipeEnds) {
  // Both ends of a pipe have the same link text under /proc, so the script counts the descriptors
  // that match descriptor 1. An inherited read end would make the count 3 instead of 2.
  Outcome got = runShell(
      "t=$(readlink /proc/$$/fd/1); n=0; for f in /proc/$$/fd/*; do "
      "[ \"$(readlink $f)\" = \"$t\" ] && n=$((n+1)); done; echo $n; readlink /proc/$$/fd/0");
  EXPECT_EQ(got.error, std::nullopt);
  EXPECT_EQ(got.out, "2\n/dev/null\n");
}

TEST(RunCommand, OutputShowsWhileTheChildRuns) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Error result;
  std::thread runner([&] {
    result = failureOf(RunCommand("sh", {"-c", "printf first; sleep 3; printf second"}, fds[1]));
    close(fds[1]);
  });
  auto start = std::chrono::steady_clock::now();
  pollfd p{fds[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2500), 1) << "nothing arrived while the child slept";
  char buffer[64];
  ssize_t n = read(fds[0], buffer, sizeof buffer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "first");
  std::string rest;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) rest.append(buffer, n);
  runner.join();
  close(fds[0]);
  EXPECT_EQ(rest, "second");
  EXPECT_EQ(result, std::nullopt);
}

TEST(RunCommand, RelaysToAFileOpenedForAppending) {
  TempDir dir;
  kestrix::testing::WriteFile(dir / "log", "before\n");
  int fd = open((dir / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::optional<std::string> e = failureOf(RunCommand("sh", {"-c", "echo one; echo two >&2"}, fd));
  close(fd);
  EXPECT_EQ(e, std::nullopt);
  EXPECT_EQ(ReadFile(dir / "log"), "before\none\ntwo\n");
}

TEST(RunCommand, WaitsOnANonBlockingOutput) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      poll(&p, 1, -1);
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n == 0) break;
      if (n > 0) received.append(buffer, n);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::optional<std::string> e = failureOf(RunCommand("seq", {"1", "100000"}, fds[1]));
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(e, std::nullopt);
  std::string expected;
  for (int i = 1; i <= 100000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(received, expected);
}

// When the output goes away the child is not left blocked on a full pipe: the
// rest is dropped and its own ending is reported.
TEST(RunCommand, FailedOutputStillEndsWithTheChildsStatus) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[0]);
  std::optional<std::string> toClosedPipe =
      failureOf(RunCommand("sh", {"-c", "seq 1 200000; exit 4"}, fds[1]));
  close(fds[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(toClosedPipe, "exit status 4");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(failureOf(RunCommand("seq", {"1", "200000"}, broken)), std::nullopt);
}

// Does nothing, but has to exist: an ignored signal would not interrupt a system call, and the
// default action would end the process.
void onAlarm(int) {}

TEST(RunCommand, InterruptedCallsAreResumed) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = onAlarm;  // no SA_RESTART: reads and waits return EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  // Fires every 2000 microseconds, which gives about 300 interruptions over the script's 0.6
  // seconds of sleep.
  itimerval every{{0, 2000}, {0, 2000}}, off{};
  setitimer(ITIMER_REAL, &every, nullptr);
  Outcome got = runShell("printf a; sleep 0.3; printf b; sleep 0.3; exit 3");
  // The timer stops before the old handler returns; a late SIGALRM could otherwise meet the
  // default action and end the test run.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(got.out, "ab");
  EXPECT_EQ(got.error, "exit status 3");
}

// Started with its standard descriptors closed, the tool still gives the child
// one pipe on 1 and 2 and /dev/null on 0.
TEST(RunCommand, WorksWithClosedStandardDescriptors) {
  TempDir dir;
  std::string path = dir / "out";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    close(0);
    close(1);
    close(2);
    std::optional<std::string> e =
        failureOf(RunCommand("sh", {"-c", "printf out; printf err >&2; cat; readlink /proc/$$/fd/0"}, fd));
    _exit(e ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), "outerr/dev/null\n");
}

// ---- told to end while the child runs ----------------------------------------

// How a run that the tool was told to end went: the runner's result, what the
// child printed and what it noted in its record file.
struct Stopped {
  Error error;
  int stoppedFor = 0;
  std::string out;
  std::string record;
};

// Runs `script` (sh -c, in `dir`, "R" being its record file), waits for it to
// print "ready", sends the tool `sig` and waits for the run to end.
Stopped stopWhileRunning(const TempDir& dir, const std::string& script, int sig,
                         const Stopping& stopping = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {"pipe", 0, "", ""};
  ProgramResult result;
  std::thread runner([&] {
    result = RunCommand("sh", {"-c", "cd " + dir.path() + " || exit 1; " + script}, fds[1], stopping);
    close(fds[1]);
  });
  std::string out;
  char buffer[256];
  bool signalled = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;  // a generous bound; the test then fails on the output
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (!signalled && out.find("ready\n") != std::string::npos) {
      kill(getpid(), sig);
      signalled = true;
    }
  }
  runner.join();
  close(fds[0]);
  Stopped stopped{failureOf(result), result ? 0 : result.error().stoppedFor, out, ""};
  stopped.record = kestrix::testing::ReadFile(dir / "R");
  return stopped;
}

// A child that notes each end signal it gets and ends on it.
const std::string kEndsOnSignals =
    "for s in INT TERM HUP; do trap \"echo $s >> R; echo bye; exit 0\" $s; done; : > R; echo ready; "
    "while :; do sleep 0.1; done";

TEST(RunCommand, ASignalToTheToolReachesTheChildOnceAndEndsTheRun) {
  struct Case {
    int sig;
    std::string noted, text;
  } cases[] = {
      {SIGINT, "INT\n", "stopped on signal: interrupt"},
      {SIGTERM, "TERM\n", "stopped on signal: terminated"},
      {SIGHUP, "HUP\n", "stopped on signal: hangup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noted);
    TempDir dir;
    Stopped got = stopWhileRunning(dir, kEndsOnSignals, c.sig);
    EXPECT_EQ(got.record, c.noted);
    // sh may say first how its sleep ended.
    EXPECT_TRUE(got.out.starts_with("ready\n") && got.out.ends_with("bye\n"))
        << got.out << " (the relay goes on while the child ends)";
    EXPECT_EQ(got.error, c.text);
    EXPECT_EQ(got.stoppedFor, c.sig);
  }
  // The tool's own actions are back: a signal now would end it as before.
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// With a stop command, the child itself gets no signal from the tool: the
// command stops it (here by a signal of its own choosing).
TEST(RunCommand, AStopCommandStopsTheChildInsteadOfTheSignal) {
  TempDir dir;
  const std::string script =
      "trap 'echo INT >> R' INT; trap 'echo USR1 >> R; echo bye; exit 0' USR1; : > R; echo $$ > P; echo "
      "ready; "
      "while :; do sleep 0.1; done";
  Stopping stopping{{"sh", "-c", "cd " + dir.path() + " && echo stopper >> R && kill -USR1 \"$(cat P)\""}};
  Stopped got = stopWhileRunning(dir, script, SIGINT, stopping);
  EXPECT_EQ(got.record, "stopper\nUSR1\n");
  EXPECT_EQ(got.out, "ready\nbye\n");
  EXPECT_EQ(got.stoppedFor, SIGINT);
}

// A child run on a thread of its own, its output on a pipe the test reads.
class ChildOnThread {
 public:
  ChildOnThread(const TempDir& dir, const std::string& record, const std::string& script) {
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this, &dir, record, script] {
      result_ =
          RunCommand("sh", {"-c", "cd " + dir.path() + " || exit 1; R=" + record + "; " + script}, fds_[1]);
      close(fds_[1]);
    });
  }
  ~ChildOnThread() {
    if (thread_.joinable()) thread_.join();
    close(fds_[0]);
  }
  // Reads until `word` has come (true) or the output ends or stays silent for long (false).
  bool WaitFor(const std::string& word) {
    char buffer[256];
    while (out_.find(word) == std::string::npos) {
      pollfd p{fds_[0], POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) return false;
      ssize_t n = read(fds_[0], buffer, sizeof buffer);
      if (n <= 0) return false;
      out_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  const ProgramResult& Result() {
    WaitFor("\x04");  // to the end of the output
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread thread_;
  ProgramResult result_;
  std::string out_;
};

// Programs run side by side on several threads are each stopped by the
// signal, also after one of them has ended; then the tool's actions are back.
TEST(RunCommand, ASignalStopsEveryProgramRunningOnAnyThread) {
  TempDir dir;
  const std::string holds =
      "trap 'echo TERM >> $R; exit 0' TERM; : > $R; echo ready; while :; do sleep 0.1; done";
  {
    ChildOnThread quick(dir, "Q", "echo ready");
    ChildOnThread first(dir, "A", holds);
    ChildOnThread second(dir, "B", holds);
    ASSERT_TRUE(quick.WaitFor("ready\n"));
    EXPECT_EQ(failureOf(quick.Result()), std::nullopt);
    ASSERT_TRUE(first.WaitFor("ready\n"));
    ASSERT_TRUE(second.WaitFor("ready\n"));
    kill(getpid(), SIGTERM);
    for (ChildOnThread* child : {&first, &second}) {
      const ProgramResult& result = child->Result();
      EXPECT_EQ(failureOf(result), "stopped on signal: terminated");
      EXPECT_EQ(result ? 0 : result.error().stoppedFor, SIGTERM);
    }
  }
  EXPECT_EQ(ReadFile(dir / "A"), "TERM\n");
  EXPECT_EQ(ReadFile(dir / "B"), "TERM\n");
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The state of process `pid` ('Z' for a zombie); none once it is gone.
std::optional<char> processState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) return std::nullopt;
  return stat[nameEnd + 2];
}

// Whatever of the child's process group outlives it, and a child that does not
// end when told, are killed: nothing is left running.
TEST(RunCommand, NothingOfAStoppedChildIsLeftRunning) {
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      // A background job of sh ignores SIGINT.
      {"a job left behind",
       "sleep 600 </dev/null >/dev/null 2>&1 & echo $! > P; trap 'exit 0' INT; : > R; "
       "echo ready; while :; do sleep 0.1; done"},
      {"a child that goes on",
       "trap 'echo INT >> R' INT; echo $$ > P; : > R; echo ready; "
       "while :; do sleep 0.1; done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Stopped got = stopWhileRunning(dir, c.script, SIGINT);
    EXPECT_EQ(got.stoppedFor, SIGINT);
    const std::string pid = ReadFile(dir / "P");
    ASSERT_FALSE(pid.empty());
    const pid_t left = std::stoi(pid);
    // Killed, it may wait a moment as a zombie for init to reap it.
    std::optional<char> state = processState(left);
    for (int i = 0; i < 300 && state && *state != 'Z'; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      state = processState(left);
    }
    EXPECT_TRUE(!state || *state == 'Z') << "process " << left << " is still running";
  }
}

TEST(RunCommand, TheChildStartsWithTheEnvironmentGiven) {
  std::ostringstream out;
  const Environment only{"ONLY=1", "ALSO=two words"};
  EXPECT_EQ(failureOf(RunCommand("env", {}, out, {}, &only)), std::nullopt);
  EXPECT_EQ(out.str(), "ONLY=1\nALSO=two words\n");
}

}  // namespace
}  // namespace kestrix::util
