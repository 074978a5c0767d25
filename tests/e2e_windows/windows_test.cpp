// The Windows build of the tool end to end, under Wine, against the Linux
// sandbox on loopback: what it shows is what the Linux build shows, its
// configuration file is at the profile folder's path, and the docker command
// lines it makes name Windows paths as Windows gives them. Docker is the
// Windows build's fake docker.exe.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_windows/wine.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/step_user.h"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

using Calls = std::vector<std::vector<std::string>>;

// Used both in the descriptor and in the expected docker command lines, so the two cannot drift
// apart.
const std::string kImage = "e2e/greeter:win";
// The single item has no value of its own, so a run needs GREETING_NAME from typed input or from
// params.env; the tests below use one way each.
const std::string kGreeterYaml =
    "name: Greeter\n"
    "sign: greeter-win\n"
    "image: " +
    kImage +
    "\n"
    "items:\n"
    "  - label: Whom to greet\n"
    "    name: GREETING_NAME\n"
    "    type: input\n";

// Each test has its own sandbox, fake docker and Linux home, but the Wine prefix is shared by the
// whole process. Files left on its C: and D: drives therefore outlast a test, and a test that
// needs a clean folder has to clear it itself.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asked before Shared(), which boots the prefix and throws when that fails. A skip here
    // returns from SetUp and the test's body does not run.
    const std::string why = Wine::WhyNotUsable();
    if (!why.empty()) GTEST_SKIP() << why;
    wine_ = &Wine::Shared();
    docker_ = std::make_unique<FakeDocker>(Wine::FakeDockerProgram(), "docker.exe");
    // The profile folder belongs to the shared prefix, so an earlier test's sign-in would
    // otherwise still be in force.
    fs::remove(configFile());
    StartSandbox({});
  }

  void StartSandbox(std::vector<std::string> args) {
    // Assigning the new sandbox directly would construct it while the old one was still alive. The
    // old one has to end first, as both are reached through the same static Sandbox::Url().
    sandbox_.reset();
    // The token goes in front of the caller's options: {"--auto-approve", "--quiet"} becomes
    // --user-token, its value, --auto-approve, --quiet.
    args.insert(args.begin(), {"--user-token", kUserToken});
    sandbox_ = std::make_unique<Sandbox>(args, scratch_ / "sandbox.log");
  }

  // The Linux path of the file, for the test to read and write. What the tool itself prints is the
  // Windows form, built from ProfileWindowsPath().
  std::string configFile() const { return wine_->ProfileFolder() + "/.kestrix.json"; }
  // Writes the signed-in state straight to the file, without a login run. It has to come after
  // SetUp, which removes that file.
  void SignIn() const { WriteConfigFile(configFile(), SignedInConfig()); }

  // kestrix.exe in the Windows folder `cwd` (none: the test's own), the fake
  // docker.exe first on its PATH.
  ProcessResult Windows(const std::vector<std::string>& args, const std::string& cwd = "",
                        const std::string& input = "", std::map<std::string, std::string> env = {}) const {
    ProcessOptions options;
    if (!cwd.empty()) options.cwd = wine_->Folder(cwd);
    options.input = input;
    // The caller's variables go in first, because emplace() keeps an entry that exists: a test can
    // override any default set below.
    options.env = std::move(env);
    options.env.emplace("KESTRIX_EAST_ASIAN", "0");
    // The program inside Wine reads these two values, so they are given as drive Z: paths and not
    // as Linux ones.
    options.env.emplace("WINEPATH", Wine::OnDriveZ(docker_->folder()));
    options.env.emplace("FAKE_DOCKER_LOG", Wine::OnDriveZ(docker_->folder() + "/calls"));
    return wine_->RunTool(args, options);
  }

  // The Linux build in `cwd`, signed in as SignIn() signs the Windows one in.
  ProcessResult Linux(const std::vector<std::string>& args, const std::string& cwd = "") const {
    // Takes `cwd` as a Linux path, where Windows() takes a Windows one, so a test that compares
    // the two has to prepare a folder for each.
    ProcessOptions options = linuxHome_.options();
    options.cwd = cwd;
    return RunTool(args, options);
  }

  // Not owned: it points at the shared instance and stays null when SetUp skips.
  Wine* wine_ = nullptr;
  // Declared before sandbox_, so it is destroyed after it: the sandbox's log lies in this folder.
  TempDir scratch_;
  std::unique_ptr<Sandbox> sandbox_;
  SignedInHome linuxHome_;
  std::unique_ptr<FakeDocker> docker_;
};

// Standard error as compared: logger lines without their time.
std::string shownErrors(const std::string& err) {
  // A logger line starts with a four-digit year and a slash, as in "2024/". Both tests are needed:
  // "echo/step.yaml:1:1" also has a slash at index 4 but starts with a letter. The size check
  // comes first because err[4] is read, and the cast because isdigit() is undefined for negative
  // values.
  const bool logged = err.size() > 4 && std::isdigit(static_cast<unsigned char>(err[0])) && err[4] == '/';
  return logged ? WithoutLogPrefix(err) : err;
}

// `linuxOut` stands in for linux.out so that a caller can allow for a known difference in standard
// output; status and errors are still compared with the Linux run itself.
void expectSameRun(const ProcessResult& windows, const ProcessResult& linux, const std::string& what,
                   const std::string& linuxOut) {
  SCOPED_TRACE(what);
  EXPECT_EQ(windows.status, linux.status) << windows.err;
  EXPECT_EQ(windows.out, linuxOut);
  EXPECT_EQ(shownErrors(windows.err), shownErrors(linux.err));
}

void expectSameRun(const ProcessResult& windows, const ProcessResult& linux, const std::string& what) {
  expectSameRun(windows, linux, what, linux.out);
}

// The help names the program as it was started, without its folder: on
// Windows that is kestrix.exe.
TEST_F(WindowsTest, HelpAndVersionAreTheLinuxBuildsOwn) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--help"}, {"step", "--help"}, {"step", "run", "--help"}, {"no-such-command"}}) {
    const ProcessResult linux = Linux(args);
    std::string shown = linux.out;
    // The match is a newline, three spaces and the seven letters of the name, 11 characters before
    // " [", so the insertion yields "kestrix.exe [". Where the usage line does not occur the text
    // stays as it is.
    if (const auto at = shown.find("\n   kestrix ["); at != std::string::npos) shown.insert(at + 11, ".exe");
    expectSameRun(Windows(args), linux, args.back(), shown);
  }
}

TEST_F(WindowsTest, StepValidPassesTheExampleAndPlacesEveryFault) {
  const std::string linuxWork = scratch_ / "work";
  fs::create_directories(linuxWork + "/echo");
  // Folder() creates C:\dev\echo as it translates the path. The file may be there from an earlier
  // test in the shared prefix, hence overwrite_existing.
  fs::copy_file(std::string(KESTRIX_SOURCE_DIR) + "/examples/echo-text/step.yaml",
                wine_->Folder("C:\\dev\\echo") + "/step.yaml", fs::copy_options::overwrite_existing);
  ProcessResult example = Windows({"step", "valid", "echo"}, "C:\\dev");
  EXPECT_EQ(example.status, 0) << example.out << example.err;
  EXPECT_EQ(example.out + example.err, "");

  // Keys left out, an unknown item type, a list that is never closed, a tab as indentation, and
  // CRLF line ends with a number where a list belongs: faults of YAML syntax as well as of
  // content.
  const std::string broken[] = {
      "name: Echo\n",
      "name: Echo\nsign: echo\nimage: steps/echo:1\nitems:\n  - label: A\n    type: nope\n",
      "name: [Echo\nsign: echo\n",
      "name: Echo\n\tsign: echo\n",
      "name: Echo\r\nsign: echo\r\nimage: x\r\nitems: 3\r\n",
  };
  for (const std::string& yaml : broken) {
    // Both builds get the same bytes under the same relative name, so their messages can be
    // compared whole, line and column included.
    WriteFile(wine_->Folder("C:\\dev\\echo") + "/step.yaml", yaml);
    WriteFile(linuxWork + "/echo/step.yaml", yaml);
    ProcessResult windows = Windows({"step", "valid", "--strict", "echo"}, "C:\\dev");
    EXPECT_EQ(windows.status, 1) << yaml;
    // The fault's place, the folder joined with "/" as on Linux.
    EXPECT_TRUE(shownErrors(windows.err).starts_with("echo/step.yaml:")) << windows.err;
    expectSameRun(windows, Linux({"step", "valid", "--strict", "echo"}, linuxWork), yaml);
  }
}

// The authorize address a pasted-address sign-in shows, once it asks for the paste.
std::string shownAddress(const std::string& out) {
  const std::string intro = "Open this address in a browser on any machine and sign in:\n";
  // The output arrives here as the tool wrote it, since RunTool() strips carriage returns only
  // from the finished result; with them in place `intro` would not match.
  const std::string text = WithoutCarriageReturns(out);
  auto at = text.find(intro);
  // Empty means "not yet". Waiting for the prompt after the address makes sure that the address
  // line has arrived in full.
  if (at == std::string::npos || text.find("Paste the address") == std::string::npos) return "";
  at += intro.size();
  return text.substr(at, text.find('\n', at) - at);
}

// Where the sandbox, approving at once, sends the browser for `address`.
std::string redirectOf(const std::string& address) {
  // Splits the address into the server and the path with its query. The path has to be present:
  // without it the second substr() throws.
  const auto at = address.find("/oauth/authorize");
  httplib::Client client(address.substr(0, at));
  // The address is already percent-encoded; encoding it again would change the query.
  client.set_url_encode(false);
  auto answer = client.Get(address.substr(at).c_str());
  // The client does not follow redirects by default, so the 302 and its Location can be read here.
  // No answer or another status gives an empty string, and the sign-in then fails.
  return answer && answer->status == 302 ? answer->get_header_value("Location") : "";
}

TEST_F(WindowsTest, SignsInByAPastedAddressOrByKestrixToken) {
  // Replaces the sandbox that SetUp started, which was not told to approve by itself.
  StartSandbox({"--auto-approve", "--quiet"});
  ProcessResult signedIn;
  {
    ProcessOptions options;
    options.env = {{"KESTRIX_NO_BROWSER", "1"}};
    bool pasted = false;
    options.respond = [&](const std::string& out) -> std::string {
      const std::string address = shownAddress(out);
      // The address stays in the output once shown, so without `pasted` each further call would
      // send the answer again.
      if (pasted || address.empty()) return "";
      pasted = true;
      return redirectOf(address) + "\n0\n";
    };
    options.env.emplace("KESTRIX_EAST_ASIAN", "0");
    signedIn = wine_->RunTool({"login", "--no-browser"}, options);
  }
  EXPECT_EQ(signedIn.status, 0) << signedIn.out << signedIn.err;
  EXPECT_TRUE(Contains(signedIn.out, "You've successfully authenticated.")) << signedIn.out;
  // The profile folder as the system names it, and the file's name joined
  // to it as on Linux.
  const std::string path = wine_->ProfileWindowsPath() + "/.kestrix.json";
  ASSERT_TRUE(fs::exists(configFile()));
  EXPECT_TRUE(Contains(ReadFile(configFile()), "\"access_token\"")) << ReadFile(configFile());
  ProcessResult status = Windows({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(Contains(status.out, "Token: stored in " + path + "\n")) << status.out;
  EXPECT_TRUE(Contains(status.out, "Configuration: " + path + "\n")) << status.out;

  // With the stored token gone, KESTRIX_TOKEN is the only credential left, so a status of 0 has to
  // come from it.
  fs::remove(configFile());
  ProcessResult fromToken = Windows({"status"}, "", "", {{"KESTRIX_TOKEN", kUserToken}});
  EXPECT_EQ(fromToken.status, 0) << fromToken.err;
  EXPECT_TRUE(Contains(fromToken.out, "Token: from KESTRIX_TOKEN\n")) << fromToken.out;
  EXPECT_FALSE(fs::exists(configFile())) << "a token from the environment is not stored";
}

TEST_F(WindowsTest, CatalogueViewsAreTheLinuxBuildsOwn) {
  SignIn();
  // The last command names a step that does not exist, so the failure is compared as well as the
  // views.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"step", "list"}, {"step", "get", "release-notes", "--json"}, {"step", "get", "no-such-step"}})
    expectSameRun(Windows(args), Linux(args), args[1]);
}

TEST_F(WindowsTest, StepInitWritesTheTemplateStoresProject) {
  const std::string linuxWork = scratch_ / "init";
  fs::create_directories(linuxWork);
  // Clears what an earlier run in this prefix left, which would upset the count below; Windows()
  // then creates the folder again, empty.
  fs::remove_all(wine_->Folder("C:\\dev\\init"));
  ProcessResult windows = Windows({"step", "init", "mystep"}, "C:\\dev\\init");
  expectSameRun(windows, Linux({"step", "init", "mystep"}, linuxWork), "step init");
  const std::string windowsWork = wine_->Folder("C:\\dev\\init");
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(linuxWork)) {
    const std::string relative = fs::relative(entry.path(), linuxWork).string();
    files.push_back(relative);
    // Folders are only checked for being there, files also for having the same bytes.
    ASSERT_TRUE(fs::exists(windowsWork + "/" + relative)) << relative;
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadFile(windowsWork + "/" + relative), ReadFile(entry.path())) << relative;
    }
  }
  EXPECT_TRUE(std::find(files.begin(), files.end(), "mystep/step.yaml") != files.end());
  std::size_t windowsCount = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(windowsWork)) ++windowsCount;
  // The loop has shown that every Linux entry exists on the Windows side, so equal counts rule out
  // extra ones there.
  EXPECT_EQ(windowsCount, files.size());
}

// `step run mystep` mounts the project at the working directory as the
// system gives it with "/mystep/" joined, and the code folder as answered.
TEST_F(WindowsTest, StepRunMountsWindowsPathsAsTheSystemGivesThem) {
  SignIn();
  // The second case has spaces in both paths: each mount still has to reach docker as a single
  // argument.
  struct Case {
    std::string cwd, code;
  } cases[] = {{"C:\\dev", "D:/code"}, {"C:\\my dev\\steps", "D:/my code"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd);
    // The call log grows through the loop, so each case looks only at its own two entries: 0 and 1
    // first, then 2 and 3.
    const std::size_t before = docker_->Calls().size();
    WriteFile(wine_->Folder(c.cwd + "\\mystep") + "/step.yaml", kGreeterYaml);
    WriteFile(wine_->Folder(c.cwd + "\\mystep") + "/Dockerfile", "FROM scratch\n");
    // The Ctrl-C test leaves a params.env in C:\dev\mystep; without this the typed answers could
    // meet stored ones.
    fs::remove(wine_->Folder(c.cwd + "\\mystep") + "/params.env");
    // Called only for its effect of creating the code folder on the drive.
    wine_->Folder(c.code);
    // Two answers on standard input: "Ada" for GREETING_NAME, then the code folder.
    ProcessResult run = Windows({"step", "run", "mystep"}, c.cwd, "Ada\n" + c.code + "\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with("fake docker: build\nfake docker: run\n")) << run.out;
    const Calls calls = docker_->Calls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before],
              (std::vector<std::string>{"build", "-t", kImage, "-f", "mystep/Dockerfile", "."}));
    EXPECT_EQ(calls[before + 1], (std::vector<std::string>{
                                     "run", "--rm", "--name", ContainerName(calls[before + 1], "greeter-win"),
                                     "--entrypoint=/root/local.sh", "-v", c.cwd + "/mystep/:/root/local",
                                     "-v", wine_->ProfileWindowsPath() + "/.m2:/root/.m2", "-v",
                                     c.code + ":/root/workspace/code", kImage}));
  }
}

TEST_F(WindowsTest, StepPublishBuildsAndPushesTheImage) {
  SignIn();
  WriteFile(wine_->Folder("C:\\dev\\mystep") + "/step.yaml", kGreeterYaml);
  WriteFile(wine_->Folder("C:\\dev\\mystep") + "/Dockerfile", "FROM scratch\n");
  ProcessResult published = Windows({"step", "publish", "mystep"}, "C:\\dev");
  EXPECT_EQ(published.status, 0) << published.out << published.err;
  EXPECT_EQ(published.out, "fake docker: build\nfake docker: push\n");
  EXPECT_EQ(docker_->Calls(),
            (Calls{{"build", "-t", kImage, "-f", "mystep/Dockerfile", "."}, {"push", kImage}}));

  // The fake docker fails at the push, and the error has to name both that step and the image.
  ProcessResult failed =
      Windows({"step", "publish", "mystep"}, "C:\\dev", "", {{"FAKE_DOCKER_FAIL", "push"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(Contains(failed.err, "docker push of image " + kImage + " failed")) << failed.err;
}

// Ctrl-C on the terminal while the container runs: Wine turns the terminal's
// SIGINT into the console's Ctrl-C, the tool stops the container with
// `docker stop`, waits for docker and ends as a Linux run does.
TEST_F(WindowsTest, CtrlCStopsTheContainerAndEndsWithStatus130) {
  SignIn();
  WriteFile(wine_->Folder("C:\\dev\\mystep") + "/step.yaml", kGreeterYaml);
  WriteFile(wine_->Folder("C:\\dev\\mystep") + "/Dockerfile", "FROM scratch\n");
  // Supplies both answers, so the run needs no typing; the file must come through the interruption
  // unchanged.
  WriteFile(wine_->Folder("C:\\dev\\mystep") + "/params.env", "GREETING_NAME='Ada'\nWORK_SPACE=''\n");
  ProcessOptions options;
  options.cwd = wine_->Folder("C:\\dev");
  options.env = {{"KESTRIX_EAST_ASIAN", "0"},
                 {"WINEPATH", Wine::OnDriveZ(docker_->folder())},
                 {"FAKE_DOCKER_LOG", Wine::OnDriveZ(docker_->folder() + "/calls")},
                 {"FAKE_DOCKER_HOLD", "run"}};
  // Set only once a signal was really delivered. A press before the fake reports its hold could
  // hit the build, and a failed process lookup is simply tried again at the next call.
  bool pressed = false;
  options.respond = [&](const std::string& out) -> std::string {
    if (!pressed && Contains(out, "run holds until stopped")) {
      const int pid = wine_->ToolProcessId();
      // The check on pid matters: ToolProcessId() gives -1 when it finds nothing, and kill(-1,
      // ...) would signal every process this user may signal.
      pressed = pid > 0 && kill(pid, SIGINT) == 0;
    }
    return "";
  };
  ProcessResult run = wine_->RunTool({"step", "run", "mystep"}, options);
  EXPECT_TRUE(pressed) << run.out;
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(run.status, 130) << run.out << run.err;
  EXPECT_TRUE(run.out.ends_with("fake docker: run stopped\n")) << run.out;
  EXPECT_EQ(FatalLine(run.err), "stopped on signal: interrupt\n");
  const Calls calls = docker_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // Build, run and stop, in that order; the stop has to name the very container that the run call
  // was given.
  EXPECT_EQ(calls[2], (std::vector<std::string>{"stop", ContainerName(calls[1], "greeter-win")}));
  EXPECT_EQ(ReadFile(docker_->folder() + "/calls.ended"), "run\n");
  EXPECT_EQ(ReadFile(wine_->Folder("C:\\dev\\mystep") + "/params.env"),
            "GREETING_NAME='Ada'\nWORK_SPACE=''\n");
}

}  // namespace
}  // namespace kestrix::testing
