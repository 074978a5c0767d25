// Windows: programs run through RunCommand get their arguments exactly as
// sent, relay their output and report how they ended, and a Ctrl-C while one
// runs stops it as the caller says. The child is the fake docker.exe, built
// beside this program (fake-docker\docker.exe), which notes its calls, or the
// system's cmd.exe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "util/process.h"
#include "util/utf16.h"

namespace kestrix::util {
namespace {

namespace fs = std::filesystem;

std::string fakeDocker() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return Utf8FromWide((fs::path(self).parent_path() / L"fake-docker" / L"docker.exe").wstring());
}

ProgramResult failedRun(std::string text) { return tl::unexpected(ProgramFailure{std::move(text), 0}); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// \r\n as \n: what a program prints in text mode, compared as on Linux.
std::string lines(std::string text) {
  for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

// A folder of the test's own for the fake's call log, and the environment
// that names it.
class WindowsProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrix-process-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Environment environment(const Environment& more = {}) const {
    Environment entries{"FAKE_DOCKER_LOG=" + Utf8FromWide((dir_ / L"calls").wstring()),
                        "SystemRoot=C:\\windows"};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  }

  // Every call noted so far, as its argument list.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> all;
    std::istringstream in(readFile(dir_ / L"calls"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> args;
      std::size_t start = 0;
      for (auto end = line.find('\0'); end != std::string::npos; end = line.find('\0', start)) {
        args.push_back(line.substr(start, end - start));
        start = end + 1;
      }
      all.push_back(args);
    }
    return all;
  }

  std::string noted(const wchar_t* suffix) const {
    return readFile(dir_ / (std::wstring(L"calls") + suffix));
  }

  fs::path dir_;
};

TEST_F(WindowsProgramRun, EveryArgumentArrivesExactlyAsSent) {
  const std::vector<std::string> args{
      "run",
      "two words",
      "",
      "trailing\\",
      "C:\\my dir\\",
      "\\\\server\\share\\",
      R"(say "hi")",
      R"(a\"b)",
      R"(\\")",
      "\"",
      "tab\there",
      "Grüße 你好 🙂",
      "C:\\dev/my step/:/root/local",
      "%PATH%",
      "^&|<>",
  };
  const Environment entries = environment();
  std::ostringstream out;
  ProgramResult ran = RunCommand(fakeDocker(), args, out, {}, &entries);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(lines(out.str()), "fake docker: run\n");
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{args}));
}

TEST_F(WindowsProgramRun, TheExitStatusAndBothStreamsComeBack) {
  const Environment entries = environment({"FAKE_DOCKER_FAIL=push"});
  std::ostringstream out;
  ProgramResult ran = RunCommand(fakeDocker(), {"push", "e2e/x:1"}, out, {}, &entries);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text, "exit status 7");
  EXPECT_EQ(ran.error().stoppedFor, 0);
  EXPECT_EQ(lines(out.str()), "fake docker: push\nfake docker: push failed as told\n");
  // The child gets the environment given and nothing of the tool's.
  EXPECT_NE(noted(L".env").find("FAKE_DOCKER_FAIL=push\n"), std::string::npos);
  EXPECT_EQ(noted(L".env").find("GTEST"), std::string::npos);
}

TEST_F(WindowsProgramRun, AProgramIsLookedUpOnThePathGivenWithExeAdded) {
  const std::string program = fakeDocker();
  const std::string folder = program.substr(0, program.find_last_of('\\'));
  const Environment entries = environment({"Path=C:\\nowhere;" + folder});
  std::ostringstream out;
  ProgramResult ran = RunCommand("docker", {"version"}, out, {}, &entries);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"version"}}));

  ProgramResult missing = RunCommand("kestrix-no-such-program", {"x"}, out, {}, &entries);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "start \"kestrix-no-such-program\": executable file not found in PATH");
}

// A project's folder cannot put a program of its own in the way, and a batch
// file, whose arguments cmd.exe would read by other rules, is not run.
TEST_F(WindowsProgramRun, NeitherTheWorkingDirectoryNorABatchFileStandsInForAProgram) {
  fs::create_directories(dir_ / L"project");
  fs::create_directories(dir_ / L"bin");
  fs::copy_file(fs::path(WideFromUtf8(fakeDocker())), dir_ / L"project" / L"docker.exe");
  std::ofstream(dir_ / L"bin" / L"tool.bat") << "@echo ran\r\n";
  const Environment entries = environment({"Path=" + Utf8FromWide((dir_ / L"bin").wstring())});
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / L"project");
  std::ostringstream out;
  ProgramResult docker = RunCommand("docker", {"version"}, out, {}, &entries);
  ProgramResult tool = RunCommand("tool", {}, out, {}, &entries);
  fs::current_path(before);
  ASSERT_FALSE(docker);
  EXPECT_EQ(docker.error().text, "start \"docker\": executable file not found in PATH");
  ASSERT_FALSE(tool);
  EXPECT_EQ(tool.error().text, "start \"tool\": executable file not found in PATH");
  EXPECT_EQ(out.str(), "");
}

// cmd.exe of the system, for what the fake does not do.
std::string systemCommand() {
  std::wstring folder(MAX_PATH, L'\0');
  folder.resize(GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size())));
  return Utf8FromWide(folder) + "\\cmd.exe";
}

TEST_F(WindowsProgramRun, AStatusOfTheSystemsOwnIsShownInHexadecimal) {
  struct Case {
    std::string code, text;
  } cases[] = {{"3", "exit status 3"}, {"-1073741819", "exit status 0xC0000005"}};
  const Environment entries = environment();
  for (const Case& c : cases) {
    std::ostringstream out;
    ProgramResult ran = RunCommand(systemCommand(), {"/c", "exit " + c.code}, out, {}, &entries);
    ASSERT_FALSE(ran) << c.code;
    EXPECT_EQ(ran.error().text, c.text);
  }
}

// More than one step of the relay, every byte in order and none changed.
TEST_F(WindowsProgramRun, LargeOutputIsRelayedExactly) {
  std::string expected;
  for (int i = 0; i < 60000; ++i) expected += std::to_string(i) + (i % 7 ? "\n" : "\r\n");
  {
    std::ofstream file(dir_ / L"big.txt", std::ios::binary);
    file << expected;
  }
  const Environment entries = environment();
  std::ostringstream out;
  ProgramResult ran = RunCommand(systemCommand(), {"/c", "type", Utf8FromWide((dir_ / L"big.txt").wstring())},
                                 out, {}, &entries);
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(out.str().size(), expected.size());
  EXPECT_TRUE(out.str() == expected);
}

// Ctrl-C goes to every process of a console: the test takes a console of
// its own, so that its Ctrl-C reaches nothing else (ctest, a terminal), its
// output still going where it went.
void haveConsole() {
  static bool made = false;
  if (made) return;
  made = true;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  SetStdHandle(STD_ERROR_HANDLE, error);
}

struct Stopped {
  ProgramResult result;
  std::string out;
};

// Runs the fake with `args`, presses Ctrl-C once it says it holds, and waits
// for the run to end.
Stopped stopWhileHolding(const std::vector<std::string>& args, const Stopping& stopping,
                         const Environment& entries) {
  int fds[2];
  if (_pipe(fds, 4096, _O_BINARY) != 0) return {failedRun("pipe"), ""};
  Stopped stopped;
  std::thread runner([&] {
    stopped.result = RunCommand(fakeDocker(), args, fds[1], stopping, &entries);
    _close(fds[1]);
  });
  bool pressed = false;
  char buffer[256];
  for (int n = 0; (n = _read(fds[0], buffer, sizeof buffer)) > 0;) {
    stopped.out.append(buffer, static_cast<std::size_t>(n));
    if (!pressed && stopped.out.find("holds until stopped") != std::string::npos)
      pressed = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  runner.join();
  _close(fds[0]);
  EXPECT_TRUE(pressed) << "no Ctrl-C could be sent: " << GetLastError();
  stopped.out = lines(stopped.out);
  return stopped;
}

// Ctrl-C while the fake holds: the stop command is run, the child waited for
// and its output relayed to the end, and the run ends as for SIGINT on Linux.
TEST_F(WindowsProgramRun, CtrlCRunsTheStopCommandAndWaitsForTheChild) {
  haveConsole();
  Stopped got = stopWhileHolding({"run", "--name", "c1"}, {{fakeDocker(), "stop", "c1"}},
                                 environment({"FAKE_DOCKER_HOLD=run"}));
  ASSERT_FALSE(got.result);
  EXPECT_EQ(got.result.error().text, "stopped on signal: interrupt");
  EXPECT_EQ(got.result.error().stoppedFor, SIGINT);
  EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"run", "--name", "c1"}, {"stop", "c1"}}));
  EXPECT_EQ(noted(L".ended"), "run\n");
  // Its own process group ignores the console's Ctrl-C.
  EXPECT_EQ(noted(L".signals"), "");
  EXPECT_EQ(got.out, "fake docker: run\nfake docker: run holds until stopped\nfake docker: run stopped\n");
}

// Runs side by side on several threads (step test -j): one Ctrl-C stops each
// of them through its own stop command.
TEST_F(WindowsProgramRun, CtrlCStopsEveryRunOfEveryThread) {
  haveConsole();
  const Environment entries = environment({"FAKE_DOCKER_HOLD=run"});
  struct Run {
    std::string name;
    ProgramResult result;
    std::atomic<bool> holds{false};
  } runs[2];
  runs[0].name = "c1";
  runs[1].name = "c2";
  std::vector<std::thread> threads;
  for (Run& run : runs) {
    threads.emplace_back([&run, &entries] {
      int fds[2];
      if (_pipe(fds, 4096, _O_BINARY) != 0) {
        run.result = failedRun("pipe");
        run.holds = true;
        return;
      }
      std::thread reader([&run, in = fds[0]] {
        std::string out;
        char buffer[256];
        for (int n = 0; (n = _read(in, buffer, sizeof buffer)) > 0;) {
          out.append(buffer, static_cast<std::size_t>(n));
          if (out.find("holds until stopped") != std::string::npos) run.holds = true;
        }
      });
      run.result = RunCommand(fakeDocker(), {"run", "--name", run.name}, fds[1],
                              {{fakeDocker(), "stop", run.name}}, &entries);
      _close(fds[1]);
      reader.join();
      _close(fds[0]);
      run.holds = true;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(runs[0].holds && runs[1].holds) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  for (std::thread& thread : threads) thread.join();
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().stoppedFor, SIGINT);
  }
  std::vector<std::vector<std::string>> stops;
  for (const auto& call : calls())
    if (call.front() == "stop") stops.push_back(call);
  std::sort(stops.begin(), stops.end());
  EXPECT_EQ(stops, (std::vector<std::vector<std::string>>{{"stop", "c1"}, {"stop", "c2"}}));
}

// True under Wine, whose consoles send Ctrl-C alone: no Ctrl-Break reaches a
// process group there.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Without a stop command, or when it fails, the child's process group gets
// Ctrl-Break; where that cannot be sent, the child is ended at once. Either
// way the run waits for it.
TEST_F(WindowsProgramRun, CtrlCWithoutAWorkingStopCommandBreaksTheChild) {
  haveConsole();
  const Stopping ways[] = {{}, {{systemCommand(), "/c", "exit 1"}}};
  for (const Stopping& stopping : ways) {
    SCOPED_TRACE(stopping.command.empty() ? "no stop command" : "a failing stop command");
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    Stopped got = stopWhileHolding({"build", "."}, stopping, environment({"FAKE_DOCKER_HOLD=build"}));
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().stoppedFor, SIGINT);
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"build", "."}}));
    EXPECT_EQ(noted(L".signals"), underWine() ? "" : "BREAK\n");
    EXPECT_EQ(noted(L".ended"), underWine() ? "" : "build\n");
  }
}

}  // namespace
}  // namespace kestrix::util
