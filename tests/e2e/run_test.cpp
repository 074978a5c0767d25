// `step run` end to end: prompts answered through a pipe, params.env with the
// answers and the sandbox's credentials, and the docker command lines; with
// a fake docker, and once with the real engine.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/engine.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/step_user.h"
#include "support/terminal.h"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

using Calls = std::vector<std::vector<std::string>>;

// Checks `step run` from the prompts to the docker command line, mostly with a fake docker that
// records its calls. The tool gathers answers from stored params, flags, a file or the console,
// stores them in params.env, merges in the credentials the descriptor names, and then has docker
// build and run the image. The fixture's Kestrix() drives one such run, and Params() reads the
// file it left. Tests that need no prompts write a complete params.env first. Terminal tests type
// through a pseudo-terminal, and the engine tests at the end set up their own sandbox and skip
// without an engine.
const std::string kImage = "e2e/greeter:run";
// The prompts stand on one line because piped answers are not echoed, so no line end comes between
// them. The code folder is asked for last, though no descriptor lists it as an item.
const std::string kPrompts =
    "请输入Whom to greet[GREETING_NAME]:请输入Greeting[GREETING]:请输入代码文件夹所在绝对路径[WORK_SPACE]:";

// Ends inside the items list, so text appended to it must start with a new top-level key, as
// kCertificates does.
const std::string kGreeterYaml =
    "name: Greeter\n"
    "sign: greeter-run\n"
    "image: " +
    kImage +
    "\n"
    "items:\n"
    "  - label: Whom to greet\n"
    "    name: GREETING_NAME\n"
    "    type: input\n"
    "  - label: Greeting\n"
    "    name: GREETING\n"
    "    type: input\n";

// Two credentials that share the value name TOKEN; the later one's wins.
const std::string kCertificates =
    "certificates:\n"
    "  - scope: organization\n"
    "    type: git\n"
    "    certificate: git-host\n"
    "  - scope: organization\n"
    "    type: webhook\n"
    "    certificate: team-chat\n";
// The three literals join into one JSON array. A certificate in a descriptor picks its entry by
// scope, type and key; "vault" is left out of kCertificates and used by one test alone.
const std::string kCredentials =
    R"([{"scope":"organization","type":"git","key":"git-host","values":{"TOKEN":"one","GIT_USER":"ada"}},)"
    R"( {"scope":"organization","type":"webhook","key":"team-chat","values":{"TOKEN":"two"}},)"
    R"( {"scope":"organization","type":"api","key":"vault","values":{"API_KEY":"k3y-v4lue-9f8e7d"}}])";

// The sandbox is held by pointer because it can start only once its credentials file is written,
// which SetUp does. scratch_ is declared first and so destroyed last, after the sandbox that logs
// into it.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(scratch_ / "credentials.json", kCredentials);
    sandbox_ = std::make_unique<Sandbox>(
        std::vector<std::string>{"--user-token", kUserToken, "--credentials", scratch_ / "credentials.json"},
        scratch_ / "sandbox.log");
    fs::create_directory(work_ / "greeter");
    WriteFile(work_ / "greeter/step.yaml", kGreeterYaml);
    WriteFile(work_ / "greeter/Dockerfile", "FROM scratch\n");
  }

  // The tool run in `cwd` (the folder that holds the project unless named).
  ProcessResult Kestrix(const std::vector<std::string>& args, const std::string& input,
                        const std::string& failing = "", const std::string& cwd = "") {
    // `input` is the text piped to the prompts, and `failing` the docker subcommand that the fake
    // is to fail.
    ProcessOptions options = WithDocker(home_.options(input), docker_, failing);
    options.cwd = cwd.empty() ? work_.path() : cwd;
    return RunTool(args, options);
  }

  std::string Params() const { return ReadFile(work_ / "greeter/params.env"); }
  // Looks the home folder up by user id in the account database, not in HOME, which the tool is
  // expected to disregard for the Maven mount. Gives an empty string if the user has no entry.
  static std::string AccountHome() {
    const passwd* account = getpwuid(getuid());
    return account ? account->pw_dir : "";
  }
  // The mount is an absolute path with a slash before the colon, whether the tool was given
  // "greeter" or run inside it.
  std::string ProjectMount() const { return work_.path() + "/greeter/:/root/local"; }

  TempDir scratch_;
  std::unique_ptr<Sandbox> sandbox_;
  SignedInHome home_;
  FakeDocker docker_;
  TempDir work_;
};

TEST_F(RunTest, PipedAnswersAreStoredAndTheCodeFolderMounted) {
  // All answers arrive at once; the first carries a console's CR LF.
  const std::string code = scratch_.path();
  // The code folder is a real one, the scratch folder. The carriage return after "Ada" must not be
  // stored, as the comparison of params.env below shows.
  ProcessResult first = Kestrix({"step", "run", "greeter"}, "Ada\r\nHello\n" + code + "\n");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, kPrompts + "fake docker: build\nfake docker: run\n");
  // The file is sorted by name, not by the order of the prompts: GREETING_NAME is asked first but
  // stored second. Answers are put in single quotes.
  EXPECT_EQ(Params(), "GREETING='Hello'\nGREETING_NAME='Ada'\nWORK_SPACE='" + code + "'\n");
  // The Maven repository of the account the tool runs as, whatever HOME says.
  ASSERT_EQ(docker_.Calls().size(), 2u);
  // The container's name is read from the recorded call itself, which is why the number of calls
  // is asserted first: index 1 must exist.
  EXPECT_EQ(docker_.Calls(),
            (Calls{{"build", "-t", kImage, "-f", "greeter/Dockerfile", "."},
                   {"run", "--rm", "--name", ContainerName(docker_.Calls()[1], "greeter-run"),
                    "--entrypoint=/root/local.sh", "-v", ProjectMount(), "-v",
                    AccountHome() + "/.m2:/root/.m2", "-v", code + ":/root/workspace/code", kImage}}));

  // Everything is stored now: no prompt, nothing appended.
  ProcessResult second = Kestrix({"step", "run", "greeter"}, "");
  // The input is empty, so a single prompt would end this run with an error.
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "fake docker: build\nfake docker: run\n");
  EXPECT_EQ(Params(), "GREETING='Hello'\nGREETING_NAME='Ada'\nWORK_SPACE='" + code + "'\n");
}

// An empty answer counts as an answer and is stored as WORK_SPACE=''. Without a code folder the
// docker command loses two mounts, the code folder and the Maven repository.
TEST_F(RunTest, EmptyCodeFolderRunsWithTheProjectMountAlone) {
  // Run from inside the project: the parent is the build context.
  ProcessResult result = Kestrix({"step", "run"}, "Ada\nHello\n\n", "", work_ / "greeter");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Params(), "GREETING='Hello'\nGREETING_NAME='Ada'\nWORK_SPACE=''\n");
  ASSERT_EQ(docker_.Calls().size(), 2u);
  // The Dockerfile and the context ".." are relative to the project folder now, while the project
  // mount stays absolute.
  EXPECT_EQ(docker_.Calls(),
            (Calls{{"build", "-t", kImage, "-f", "Dockerfile", ".."},
                   {"run", "--rm", "--name", ContainerName(docker_.Calls()[1], "greeter-run"),
                    "--entrypoint=/root/local.sh", "-v", ProjectMount(), kImage}}));
}

TEST_F(RunTest, CredentialsAreMergedInCertificateOrder) {
  WriteFile(work_ / "greeter/step.yaml", kGreeterYaml + kCertificates);
  ProcessResult result = Kestrix({"step", "run", "greeter"}, "Ada\nHello\n\n");
  EXPECT_EQ(result.status, 0) << result.err;
  // git-host gives TOKEN=one and GIT_USER=ada, then team-chat sets TOKEN=two, so "two" remains.
  // Credentials are sorted in among the answers but stand without quotes, and the file gets one
  // more line feed at its end when there are any.
  EXPECT_EQ(Params(), "GIT_USER=ada\nGREETING='Hello'\nGREETING_NAME='Ada'\nTOKEN=two\nWORK_SPACE=''\n\n");
}

TEST_F(RunTest, UnknownCredentialEndsWithTheServiceMessage) {
  WriteFile(
      work_ / "greeter/step.yaml",
      kGreeterYaml + "certificates:\n  - scope: organization\n    type: git\n    certificate: nosuch\n");
  ProcessResult result = Kestrix({"step", "run", "greeter"}, "Ada\nHello\n\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kPrompts + "No credential nosuch of type git in scope organization\n");
  // The answers are stored before the credentials are asked for, so a failure there does not cost
  // the user the typing, and docker is not reached.
  EXPECT_EQ(Params(), "GREETING='Hello'\nGREETING_NAME='Ada'\nWORK_SPACE=''\n") << "the answers stay";
  EXPECT_EQ(docker_.Calls().size(), 0u);
}

TEST_F(RunTest, DockerFailuresEndWithStatusOne) {
  struct Case {
    const char* failing;
    std::string message;  // part of the logger line
    std::size_t calls;    // docker calls made
  } cases[] = {
      {"build", "docker build of image " + kImage + " failed", 1},
      {"run", "7", 2},
  };
  // With all answers stored, both cases run with empty input and go straight to docker.
  WriteFile(work_ / "greeter/params.env", "GREETING='Hello'\nGREETING_NAME='Ada'\nWORK_SPACE=''\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // docker_ is shared by the cases, so the count is taken as a difference: a failed build ends
    // after 1 call, a failed run after 2.
    const std::size_t before = docker_.Calls().size();
    ProcessResult result = Kestrix({"step", "run", "greeter"}, "", c.failing);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(WithoutLogPrefix(result.err), c.message)) << result.err;
    EXPECT_EQ(docker_.Calls().size() - before, c.calls);
  }
}

TEST_F(RunTest, AnswersFromFlagsAndAFileAreNotAskedFor) {
  // The file's GREETING loses to the flag's "Hi", while its empty WORK_SPACE counts as answered
  // and saves the prompt. The comment line is passed over, and the file's name is relative to the
  // folder the tool runs in.
  WriteFile(work_ / "answers.env", "# nightly\nGREETING='Good night'\nWORK_SPACE=\n");
  ProcessResult result = Kestrix({"step", "run", "--inputs-file", "answers.env", "--input",
                                  "GREETING_NAME=Ada", "--input=GREETING=Hi", "greeter"},
                                 "");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "fake docker: build\nfake docker: run\n") << "no prompt";
  EXPECT_EQ(Params(), "GREETING='Hi'\nGREETING_NAME='Ada'\nWORK_SPACE=''\n");

  // A flag for one item, the console for the rest.
  fs::remove(work_ / "greeter/params.env");
  // "Bob" answers the name, and the empty line the code folder; GREETING is not asked for.
  ProcessResult mixed = Kestrix({"step", "run", "--input", "GREETING=Hey", "greeter"}, "Bob\n\n");
  EXPECT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_EQ(mixed.out,
            "请输入Whom to greet[GREETING_NAME]:请输入代码文件夹所在绝对路径[WORK_SPACE]:"
            "fake docker: build\nfake docker: run\n");
  EXPECT_EQ(Params(), "GREETING='Hey'\nGREETING_NAME='Bob'\nWORK_SPACE=''\n");
}

TEST_F(RunTest, AnUnknownNameOrEarlyEndOfInputStoresNothing) {
  // The misspelt name is refused before the first prompt, so the output is empty although answers
  // were waiting in the pipe.
  ProcessResult unknown = Kestrix({"step", "run", "--input", "GRETING=Hi", "greeter"}, "Ada\nHello\n\n");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(WithoutLogPrefix(unknown.err),
            "no item is named \"GRETING\" (--input, --inputs-file); the items are "
            "GREETING_NAME, GREETING, WORK_SPACE\n");

  // What `kestrix step run greeter </dev/null` met: nothing to read.
  ProcessOptions options = WithDocker(home_.options(), docker_);
  options.cwd = work_.path();
  // Kestrix() always passes an input text, even if an empty one. The options are built by hand
  // here to leave the input unset.
  options.input.reset();
  ProcessResult closed = RunTool({"step", "run", "greeter"}, options);
  EXPECT_EQ(closed.status, 1);
  // The line feed after the prompt is the tool's own: it closes the open line before the error is
  // printed.
  EXPECT_EQ(closed.out, "请输入Whom to greet[GREETING_NAME]:\n");
  EXPECT_EQ(
      WithoutLogPrefix(closed.err),
      "the input ended before every prompt was answered; unanswered: GREETING_NAME, GREETING, WORK_SPACE. "
      "Nothing was stored: answer on the console, or with --input NAME=VALUE or --inputs-file FILE\n");
  EXPECT_EQ(Params(), "");
  EXPECT_TRUE(docker_.Calls().empty());
}

// The credentials go to params.env alone: owner-only, out of docker's
// arguments and environment and out of everything the tool prints.
TEST_F(RunTest, CredentialsStayInAnOwnerOnlyParamsFile) {
  WriteFile(work_ / "greeter/step.yaml",
            kGreeterYaml + "certificates:\n  - scope: organization\n    type: api\n    certificate: vault\n");
  // Under umask 022 a file created with the usual 0666 would come out as 0644, so 0600 shows that
  // the tool asks for the narrow mode itself. The mask is process-wide and inherited by the tool,
  // hence the reset after the second run.
  mode_t old = umask(022);
  ProcessResult first = Kestrix({"step", "run", "greeter"}, "Ada\nHello\n" + scratch_.path() + "\n");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(ModeOf(work_ / "greeter/params.env"), 0600u);

  // A file made wider by hand is narrowed by the next rewrite.
  chmod((work_ / "greeter/params.env").c_str(), 0644);
  // The answers are stored, but the credential is merged in again, so the file is rewritten and
  // its mode with it.
  ProcessResult second = Kestrix({"step", "run", "greeter"}, "");
  umask(old);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(ModeOf(work_ / "greeter/params.env"), 0600u);
  // Proves that the credential was delivered at all; otherwise its absence from the texts below
  // would mean nothing.
  EXPECT_TRUE(Contains(Params(), "API_KEY=k3y-v4lue-9f8e7d\n")) << Params();

  // Gathers each place a secret could show: both outputs of both runs, the environments docker got
  // and, in the loop, its arguments.
  std::string seen = first.out + first.err + second.out + second.err + docker_.Environments();
  for (const auto& call : docker_.Calls()) {
    for (const auto& arg : call) seen += arg + "\n";
  }
  EXPECT_FALSE(docker_.Environments().empty()) << "the fake docker recorded no environment";
  // Two runs of one build and one run each.
  EXPECT_EQ(docker_.Calls().size(), 4u);
  EXPECT_FALSE(Contains(seen, "k3y-v4lue-9f8e7d")) << "the credential reached docker or the console";
  EXPECT_FALSE(Contains(seen, kUserToken)) << "the sign-in reached docker or the console";
}

TEST_F(RunTest, AParamsFileThatLinksElsewhereIsRefused) {
  WriteFile(work_ / "elsewhere.env", "# notes of mine\n");
  // The link's target is relative to the folder the link is in, so it leads to
  // work_/elsewhere.env. That file must keep its text: writing through the link would put answers
  // and credentials into it.
  fs::create_symlink("../elsewhere.env", work_ / "greeter/params.env");
  WriteFile(work_ / "greeter/step.yaml", kGreeterYaml + kCertificates);
  ProcessResult result = Kestrix({"step", "run", "greeter"}, "Ada\nHello\n\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(Contains(result.err, "greeter/params.env is not a regular file but a symbolic link"))
      << result.err;
  EXPECT_EQ(ReadFile(work_ / "elsewhere.env"), "# notes of mine\n");
  EXPECT_TRUE(docker_.Calls().empty());
}

// Told to end while docker runs, the tool stops it, relays it to its end,
// waits for it and ends with 128 + the signal. The container is stopped by
// name with docker stop, the client itself getting no signal; a build or a
// push gets the signal.
TEST_F(RunTest, ASignalStopsDockerWaitsForItAndEndsWithItsStatus) {
  // The status is 128 plus the signal's number: 130 for INT (2), 143 for TERM (15), 129 for HUP
  // (1). `received` is empty in the run cases, since there the container is stopped by name.
  struct Case {
    std::vector<std::string> args;
    const char* held;
    const char* signal;
    int status;
    std::string received;  // the signals the fake docker got
    std::string says;      // part of the logger line
  } cases[] = {
      {{"step", "run", "greeter"}, "run", "INT", 130, "", "stopped on signal: interrupt"},
      {{"step", "run", "greeter"}, "run", "TERM", 143, "", "stopped on signal: terminated"},
      {{"step", "run", "greeter"}, "run", "HUP", 129, "", "stopped on signal: hangup"},
      {{"step", "run", "greeter"}, "build", "INT", 130, "INT\n", "docker build of image " + kImage},
      {{"step", "run", "greeter"}, "build", "TERM", 143, "TERM\n", "stopped on signal: terminated"},
      {{"step", "publish", "greeter"}, "push", "INT", 130, "INT\n", "docker push of image " + kImage},
  };
  WriteFile(work_ / "greeter/params.env", "GREETING='Hello'\nGREETING_NAME='Ada'\nWORK_SPACE=''\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " " + c.signal);
    // A fake of its own for each case, so that the call log and the files beside it start empty
    // and the indexes below hold.
    FakeDocker docker;
    ProcessOptions options = WithDocker(home_.options(), docker);
    options.cwd = work_.path();
    // The test sends no signal itself. It hands the fake the subcommand to hold and the signal for
    // the tool, so the signal comes while docker is known to be running.
    options.env["FAKE_DOCKER_HOLD"] = c.held;
    options.env["FAKE_DOCKER_SIGNAL_TOOL"] = c.signal;
    const std::string log = docker.env().at("FAKE_DOCKER_LOG");
    ProcessResult result = RunTool(c.args, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_TRUE(Contains(WithoutLogPrefix(result.err), c.says)) << result.err;
    // Relayed to its last line and waited for: it had ended before the tool did.
    EXPECT_TRUE(Contains(result.out, std::string("fake docker: ") + c.held + " stopped\n")) << result.out;
    // The fake leaves its traces in files named after its log: ".ended" for the subcommand that
    // came to its end, ".signals" for the signals it got.
    EXPECT_EQ(ReadFile(log + ".ended"), std::string(c.held) + "\n");
    EXPECT_EQ(ReadFile(log + ".signals"), c.received);
    const Calls calls = docker.Calls();
    ASSERT_FALSE(calls.empty());
    // A stopped run makes three calls: build, run and a stop that names the same container as the
    // run did. A stopped build or push must be the last call.
    if (std::string(c.held) == "run") {
      ASSERT_EQ(calls.size(), 3u);
      EXPECT_EQ(calls[2], (std::vector<std::string>{"stop", ContainerName(calls[1], "greeter-run")}));
    } else {
      EXPECT_EQ(calls.back()[0], c.held) << "nothing runs after the stopped " << c.held;
    }
  }
}

// KESTRIX_TOKEN is the tool's alone: docker gets the rest of the environment.
TEST_F(RunTest, DockerGetsNoSignInFromTheEnvironment) {
  WriteFile(work_ / "greeter/params.env", "GREETING='Hello'\nGREETING_NAME='Ada'\nWORK_SPACE=''\n");
  ProcessOptions options = WithDocker(home_.options(), docker_);
  options.cwd = work_.path();
  // Set on top of the signed-in home, so that the tool's own environment does hold the token when
  // it starts docker.
  options.env["KESTRIX_TOKEN"] = kUserToken;
  ProcessResult result = RunTool({"step", "run", "greeter"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(docker_.Calls().size(), 2u);
  const std::string environments = docker_.Environments();
  // Shows that the environment was recorded and passed on, without which the next check would pass
  // on an empty text.
  EXPECT_TRUE(Contains(environments, "FAKE_DOCKER_LOG=")) << "the rest of the environment is passed on";
  EXPECT_FALSE(Contains(environments, "KESTRIX_TOKEN")) << environments;
}

// Before the build, the .dockerignore at the root of the build context gets
// the lines that keep every params.env and its temporary files out, once.
TEST_F(RunTest, TheBuildContextsIgnoreFileKeepsParamsOut) {
  const std::string lines = "**/params.env\n**/.params.env.tmp-??????\n";
  const std::string notice =
      "added params.env and its temporary files to .dockerignore, so that no answer or credential goes to "
      "the engine\n";
  // Without `before` there is no file at the start. A last line without a line feed gets one
  // before lines are added, and only the missing line is added if the other is there. A later "!"
  // line takes an exclusion back, because the last matching pattern wins in a .dockerignore, so
  // both lines are added again below it. Blanks around a pattern do not make it count as missing.
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, lines},
      {"no final line feed", "node_modules\r\n*.log", "node_modules\r\n*.log\n" + lines},
      {"one line there", "**/params.env\n", "**/params.env\n**/.params.env.tmp-??????\n"},
      {"re-included later", lines + "!greeter/params.env\n", lines + "!greeter/params.env\n" + lines},
      {"both there", "  **/params.env \n**/.params.env.tmp-??????\n# mine",
       "  **/params.env \n**/.params.env.tmp-??????\n# mine"},
  };
  WriteFile(work_ / "greeter/params.env", "GREETING='Hello'\nGREETING_NAME='Ada'\nWORK_SPACE=''\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(work_ / ".dockerignore");
    if (c.before) WriteFile(work_ / ".dockerignore", *c.before);
    // The notice is due just when the file is created or its text differs afterwards.
    const bool changes = !c.before || *c.before != c.after;
    ProcessResult first = Kestrix({"step", "run", "greeter"}, "");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadFile(work_ / ".dockerignore"), c.after);
    EXPECT_EQ(WithoutLogPrefix(first.err), changes ? notice : "");
    // A second run finds the lines and says nothing.
    ProcessResult second = Kestrix({"step", "run", "greeter"}, "");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(ReadFile(work_ / ".dockerignore"), c.after);
    // Compared with the log prefix left on, so not even an empty logger line may appear.
    EXPECT_EQ(second.err, "");
  }
  // Inside the project the context is its parent, and so is the file it gets.
  fs::remove(work_ / ".dockerignore");
  // Here the context is "..", so the file belongs in work_, and the notice gives its path relative
  // to the project folder.
  ProcessResult inside = Kestrix({"step", "run"}, "", "", work_ / "greeter");
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(ReadFile(work_ / ".dockerignore"), lines);
  EXPECT_FALSE(fs::exists(work_ / "greeter/.dockerignore"));
  EXPECT_TRUE(Contains(inside.err, "to ../.dockerignore,")) << inside.err;
}

// A password typed on a terminal: the terminal shows the prompt and then only
// the line end, never the answer; the next prompt still echoes as typed.
TEST_F(RunTest, APasswordIsReadWithoutEchoOnATerminal) {
  // Replaces the sample descriptor by one with a password item before an ordinary one, so that the
  // change from hidden back to visible input is seen.
  WriteFile(work_ / "greeter/step.yaml", "name: Greeter\nsign: greeter-run\nimage: " + kImage +
                                             "\nitems:\n  - {label: Secret, name: SECRET, type: password}\n"
                                             "  - {label: Whom, name: GREETING_NAME, type: input}\n");
  ProcessOptions options = WithDocker(home_.options(), docker_);
  options.cwd = work_.path();
  // The flag settles the code folder, which leaves two prompts. Each pair holds the prompt to wait
  // for and the keys then typed.
  TerminalResult shown =
      RunToolOnTerminal({"step", "run", "--input", "WORK_SPACE=", "greeter"}, options,
                        {{"请输入Secret[SECRET]:", "hunter2\n"}, {"[GREETING_NAME]:", "Ada\n"}});
  EXPECT_EQ(shown.status, 0) << shown.screen;
  EXPECT_FALSE(Contains(shown.screen, "hunter2")) << shown.screen;
  // The terminal turns a line feed into CR LF. After the hidden prompt there is the line end
  // alone, after the next one the typed "Ada" as well.
  EXPECT_TRUE(Contains(shown.screen, "请输入Secret[SECRET]:\r\n请输入Whom[GREETING_NAME]:Ada\r\n"))
      << shown.screen;
  // The hidden answer arrived whole, though it was not shown.
  EXPECT_EQ(Params(), "GREETING_NAME='Ada'\nSECRET='hunter2'\nWORK_SPACE=''\n");
}

// Ctrl-C at a hidden prompt ends the run and gives the terminal its echo back.
TEST_F(RunTest, CtrlCAtAHiddenPromptLeavesTheTerminalEchoing) {
  WriteFile(work_ / "greeter/step.yaml", "name: Greeter\nsign: greeter-run\nimage: " + kImage +
                                             "\nitems:\n  - {label: Secret, name: SECRET, type: password}\n");
  ProcessOptions options = WithDocker(home_.options(), docker_);
  options.cwd = work_.path();
  // Part of a password is typed before Ctrl-C (\x03), so that there are letters which could
  // wrongly show up on the screen.
  TerminalResult shown = RunToolOnTerminal({"step", "run", "--input", "WORK_SPACE=", "greeter"}, options,
                                           {{"请输入Secret[SECRET]:", "hun\x03"}});
  // At a prompt the tool dies of the signal itself, unlike a signal during docker, which ends in a
  // plain status of 130.
  EXPECT_EQ(shown.signal, SIGINT) << shown.screen;
  EXPECT_TRUE(shown.echoesAfter);
  EXPECT_FALSE(Contains(shown.screen, "hun")) << shown.screen;
  EXPECT_TRUE(docker_.Calls().empty());
}

TEST(RunWithEngine, ContainerSeesTheAnswersAndCredentials) {
  Engine engine;
  if (!engine.usable()) GTEST_SKIP() << "no container engine here: " << engine.whyNotUsable();
  TempDir scratch, work;
  // Written before the sandbox starts, which is given the path on its command line.
  WriteFile(scratch / "credentials.json",
            R"([{"scope":"organization","type":"docker_registry","key":"default-registry",)"
            R"("values":{"REGISTRY_USER":"robot","REGISTRY_PASSWORD":"s3cret"}}])");
  Sandbox sandbox({"--user-token", kUserToken, "--quiet", "--credentials", scratch / "credentials.json"});
  SignedInHome home;
  WriteBusyboxStep(work / "real-run");
  const std::string image = "kestrix-e2e/run:1";
  WriteFile(work / "real-run/step.yaml",
            "name: Real run\nsign: real-run\nimage: " + image +
                "\ncertificates:\n  - scope: organization\n    type: docker_registry\n"
                "    certificate: default-registry\n"
                "items:\n  - label: Whom to greet\n    name: GREETING_NAME\n    type: input\n");
  // The item answered by a flag, the code folder on the console.
  ProcessOptions options = home.options("\n");
  for (const auto& [name, value] : engine.env()) options.env[name] = value;
  options.cwd = work.path();
  options.timeout = std::chrono::seconds(300);

  // Sorted by name across both kinds: the answers in quotes, the credentials without, and a blank
  // line at the end.
  const std::string params =
      "GREETING_NAME='Ada'\nREGISTRY_PASSWORD=s3cret\nREGISTRY_USER=robot\nWORK_SPACE=''\n\n";
  ProcessResult ran = RunTool({"step", "run", "--input", "GREETING_NAME=Ada", "real-run"}, options);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(ReadFile(work / "real-run/params.env"), params);
  // The container printed the marker and then the mounted params.env.
  EXPECT_TRUE(Contains(ran.out, std::string(kStepMarker) + "\n" + params)) << ran.out;

  // The image of that name is still in the store; a broken build must not run it.
  WriteFile(work / "real-run/Dockerfile", "FROM scratch\nCOPPY busybox /bin/busybox\n");
  ProcessResult broken = RunTool({"step", "run", "real-run"}, options);
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(Contains(broken.err, "docker build of image " + image + " failed")) << broken.err;
  EXPECT_FALSE(Contains(broken.out, kStepMarker)) << broken.out;
}

// The processes whose command line holds `part`, by pid.
std::vector<std::string> ProcessesHolding(const std::string& part) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // /proc also holds entries that are not processes; those with a name of digits alone are.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = ReadFile(entry.path() / "cmdline");
    // The kernel separates the arguments in cmdline with NUL bytes; blanks make the line readable
    // in a failure message.
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (Contains(line, part)) found.push_back(pid + ": " + line);
  }
  return found;
}

// With the engine: a step that sleeps until stopped, the tool told to end
// once its container runs. No container is left, docker's client has ended,
// and the status is 128 + the signal.
TEST(RunWithEngine, ASignalStopsTheContainer) {
  Engine engine;
  if (!engine.usable()) GTEST_SKIP() << "no container engine here: " << engine.whyNotUsable();
  Sandbox sandbox({"--user-token", kUserToken, "--quiet"});
  SignedInHome home;
  TempDir work;
  WriteBusyboxStep(work / "sleeper");
  WriteFile(work / "sleeper/step.yaml", "name: Sleeper\nsign: sleeper\nimage: kestrix-e2e/sleeper:1\n");
  // The trap is set before the marker is printed, and the marker triggers the signal, so the stop
  // cannot come too early. The shell runs a trap only after the current command has ended, hence
  // the short sleeps in place of one long one.
  WriteFile(work / "sleeper/local.sh",
            std::string("#!/bin/busybox sh\ntrap 'echo stopping; exit 0' TERM\necho ") + kStepMarker +
                "\nwhile :; do /bin/busybox sleep 0.2; done\n");
  WriteFile(work / "sleeper/params.env", "WORK_SPACE=''\n");
  struct Case {
    int sig, status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    ProcessOptions options = home.options();
    for (const auto& [name, value] : engine.env()) options.env[name] = value;
    options.cwd = work.path();
    options.timeout = std::chrono::seconds(300);
    // Keeps it to one signal, since the callback may see the marker again in later output.
    bool sent = false;
    options.respond = [&](const std::string& out) {
      if (!sent && Contains(out, kStepMarker)) {
        const pid_t tool = ToolChild();
        EXPECT_NE(tool, 0) << "the tool's process was not found";
        // The check for 0 matters: kill with pid 0 would signal the whole process group of the
        // test.
        if (tool != 0) kill(tool, c.sig);
        sent = true;
      }
      return std::string();
    };
    ProcessResult ran = RunTool({"step", "run", "sleeper"}, options);
    EXPECT_TRUE(sent) << ran.out << ran.err;
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    EXPECT_TRUE(Contains(ran.out, "stopping\n")) << "the container's last words are relayed: " << ran.out;
    // Comparing with an empty list, not just its size, prints the processes left over when it
    // fails.
    EXPECT_EQ(ProcessesHolding("kestrix-run-sleeper-"), std::vector<std::string>{})
        << "docker's client outlived the tool";
    // With -a stopped containers are listed too, so one that was stopped but not removed would be
    // found.
    ProcessResult left = engine.Docker({"ps", "-a", "--format", "{{.Names}}"}, work.path());
    EXPECT_EQ(left.status, 0) << left.err;
    EXPECT_FALSE(Contains(left.out, "kestrix-run-")) << left.out;
  }
}

// With the engine: a Dockerfile that copies the whole context shows no
// params.env of any project, nor their temporary files.
TEST(RunWithEngine, NoParamsFileReachesTheEngine) {
  Engine engine;
  if (!engine.usable()) GTEST_SKIP() << "no container engine here: " << engine.whyNotUsable();
  Sandbox sandbox({"--user-token", kUserToken, "--quiet"});
  SignedInHome home;
  TempDir work;
  WriteBusyboxStep(work / "probe");
  WriteFile(work / "probe/step.yaml", "name: Probe\nsign: probe\nimage: kestrix-e2e/probe:1\n");
  WriteFile(work / "probe/params.env", "WORK_SPACE=''\n");
  // Replaces the step's Dockerfile. The build copies its whole context to /ctx and lists it, so
  // the build output names each file the engine received. The paths start with probe/ because the
  // context is the parent folder.
  WriteFile(work / "probe/Dockerfile",
            "FROM scratch\nCOPY busybox /bin/busybox\nCOPY . /ctx\n"
            "RUN [\"/bin/busybox\", \"find\", \"/ctx\"]\n"
            "COPY probe/local.sh /root/local.sh\n");
  fs::create_directory(work / "sibling");
  WriteFile(work / "sibling/params.env", "API_KEY=sibling-s3cret\n");
  // Six characters follow "tmp-", as the pattern with its six question marks requires.
  WriteFile(work / "sibling/.params.env.tmp-a1B2c3", "API_KEY=sibling-s3cret\n");
  WriteFile(work / "sibling/notes.txt", "kept\n");
  ProcessOptions options = home.options();
  for (const auto& [name, value] : engine.env()) options.env[name] = value;
  options.cwd = work.path();
  options.timeout = std::chrono::seconds(300);

  ProcessResult first = RunTool({"step", "run", "probe"}, options);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // An ordinary file from the sibling folder must show up; otherwise a listing that failed would
  // pass for one without secrets.
  EXPECT_TRUE(Contains(first.out, "/ctx/sibling/notes.txt")) << "the build listed its context: " << first.out;
  for (const char* secret :
       {"/ctx/probe/params.env", "/ctx/sibling/params.env", "/ctx/sibling/.params.env.tmp-"}) {
    EXPECT_FALSE(Contains(first.out, secret)) << secret << " reached the engine";
  }
  EXPECT_EQ(WithoutLogPrefix(first.err),
            "added params.env and its temporary files to .dockerignore, so that no "
            "answer or credential goes to the engine\n");
  // Kept to show that the second run adds nothing to the file.
  const std::string ignore = ReadFile(work / ".dockerignore");

  ProcessResult second = RunTool({"step", "run", "probe"}, options);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(ReadFile(work / ".dockerignore"), ignore);
}

}  // namespace
}  // namespace kestrix::testing
