// `step run` and `step publish` over a stand-in docker and service: prompts,
// params.env, the docker command lines, and how failures end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "cmd/commands.h"
#include "cmd/step_publish.h"
#include "cmd/step_run.h"
#include "support/process.h"
#include "support/result.h"
#include "support/runtime.h"
#include "support/step_user.h"
#include "util/text.h"

namespace kestrix::cmd {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Calls = std::vector<std::vector<std::string>>;

// The command asks for WORK_SPACE itself after the descriptor's items, so a run on this project
// needs three answers, not two.
const std::string kTwoItems =
    "name: Echo\nsign: echo\nimage: img:1\nitems:\n"
    "  - {label: Greeting, name: GREETING, type: input}\n"
    "  - {label: Target, name: TARGET, type: input}\n";

// Works in a fresh folder holding the project folder "proj"; the service
// hands out a credential per key: {"REGISTRY_USER": <key>, "SHARED": <key>}
// (for the key "deep", a value nested 200,000 levels deep and "USER": "u").
class RunTest : public ::testing::Test {
 protected:
  // Credential requests are answered by their `key` parameter; every other request gets a
  // successful envelope with a null object. NUMBER is deliberately not text, so that tests can see
  // what becomes of such a value.
  RunTest() : runtime_(http_.Client()) {
    http_.Answer([this](const api::HttpRequest& request) {
      if (request.url.ends_with("/credential/get")) {
        if (request.params.at("key") == "null") return testing::Ok(R"({"successful":true,"object":null})");
        if (request.params.at("key") == "deep") {
          // As many closing brackets as opening ones, so the document is valid JSON and only its
          // depth is unusual.
          const std::string nested = std::string(200000, '[') + std::string(200000, ']');
          return testing::Ok(R"({"successful":true,"object":{"DEEP":)" + nested + R"(,"USER":"u"}})");
        }
        const std::string key = request.params.at("key");
        // The key goes into the JSON unescaped, so a test's certificate name must hold no quote or
        // backslash.
        return testing::Ok(R"({"successful":true,"object":{"REGISTRY_USER":")" + key + R"(","SHARED":")" +
                           key + R"(","NUMBER":7}})");
      }
      return testing::Ok(R"({"successful":true,"object":null})");
    });
    // The current folder belongs to the whole process, so it is remembered before the change and
    // put back by the destructor.
    start_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directory("proj");
    // The runtime carries its own working directory besides the process's. A test that changes one
    // must change the other, or relative paths and the absolute mount paths would point to
    // different folders.
    runtime_.runtime().workingDirectory = dir_.path();
  }
  // A destructor's body runs before the members are destroyed, so the process has left the
  // temporary folder by the time `dir_` goes.
  ~RunTest() override { std::filesystem::current_path(start_); }

  // Writes by relative path, so it has to be called while the current folder is still the parent
  // of "proj".
  void Project(const std::string& yaml) { WriteFile("proj/step.yaml", yaml); }
  std::string Params() { return ReadFile("proj/params.env"); }
  // Sets the whole standard input of one run before starting it. The default names the project
  // folder; an empty word list runs the command on the current folder.
  util::Result<> RunWith(const std::string& input, std::vector<std::string> words = {"proj"}) {
    runtime_.SetInput(input);
    return cmd::Run(runtime_.Context(std::move(words)));
  }

  TempDir dir_;
  std::filesystem::path start_;
  // Has to come before `runtime_`, which is built from its client.
  testing::FakeHttp http_;
  testing::TestRuntime runtime_;
};

// The outcome of a run that may end the process.
std::optional<util::ExitRequest> Ends(const std::function<void()>& f) {
  // Only an ExitRequest is turned into a value; other exceptions pass through and fail the test.
  // An empty result means that `f` returned normally, so callers assert on it before they read the
  // fields.
  try {
    f();
  } catch (const util::ExitRequest& request) {
    return request;
  }
  return std::nullopt;
}

TEST_F(RunTest, PromptsForWhatParamsLacksAndAppendsTheAnswersInOneBatch) {
  // The input tries three line shapes: "hello\r\n" loses its carriage return, "world\n" is plain,
  // and the blank line is a real answer that stores an empty WORK_SPACE.
  Project(kTwoItems);
  // Piped answers: one reader serves every prompt, so none is lost.
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("hello\r\nworld\n\n")), std::nullopt);
  EXPECT_EQ(runtime_.Out(),
            "请输入Greeting[GREETING]:请输入Target[TARGET]:请输入代码文件夹所在绝对路径[WORK_SPACE]:");
  EXPECT_EQ(Params(), "GREETING='hello'\nTARGET='world'\nWORK_SPACE=''\n");
  EXPECT_TRUE(http_.Sent().empty()) << "no certificate, no request";
  // An empty code folder: the six-argument start, no repository or code mounts.
  ASSERT_EQ(runtime_.Ran().size(), 2u);
  // The container's name is taken from the recorded command, and the same value must then appear
  // in the stop command.
  const std::string container = testing::ContainerName(runtime_.Ran()[1], "echo");
  // The Dockerfile path may be relative, since docker resolves it against the current folder. The
  // mount source is absolute because docker takes a bare name there for a named volume.
  EXPECT_EQ(runtime_.Ran(),
            (Calls{{"docker", "build", "-t", "img:1", "-f", "proj/Dockerfile", "."},
                   {"docker", "run", "--rm", "--name", container, "--entrypoint=/root/local.sh", "-v",
                    dir_.path() + "/proj/:/root/local", "img:1"}}));
  // The build is stopped by a signal, the container by docker stop.
  EXPECT_EQ(runtime_.StopCommands(), (Calls{{}, {"docker", "stop", container}}));

  // Everything stored: no prompt, nothing appended.
  testing::TestRuntime again(http_.Client());
  // A second runtime has its own output and its own record of calls, so the checks below see the
  // repeated run alone. It is offered input to show that none is asked for.
  again.runtime().workingDirectory = dir_.path();
  again.SetInput("unread\n");
  EXPECT_EQ(kestrix::testing::FailureOf(cmd::Run(again.Context({"proj"}))), std::nullopt);
  EXPECT_EQ(again.Out(), "");
  EXPECT_EQ(Params(), "GREETING='hello'\nTARGET='world'\nWORK_SPACE=''\n");
}

TEST_F(RunTest, ACodeFolderAddsTheRepositoryAndCodeMounts) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  const std::string code = dir_ / "code";
  std::filesystem::create_directory(code);
  // Stored in advance, so the run has nothing to prompt for and the empty input does no harm.
  WriteFile("proj/params.env", "WORK_SPACE='" + code + "'\n");
  const std::string repository = runtime_.Home().path() + "/.m2";
  // With the umask cleared, the mode found later is exactly the one the command asked for. A
  // strict umask such as 077 would turn a careless 0777 into 0700 and hide the mistake.
  const mode_t old = umask(0);
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("")), std::nullopt);
  // Restored at once, because the umask applies to the whole process and would loosen the files
  // later steps create.
  umask(old);
  EXPECT_EQ(runtime_.Out(), "");
  ASSERT_EQ(runtime_.Ran().size(), 2u);
  // The order is fixed: project, repository, code, then the image last. Docker hands whatever
  // follows the image to the container as arguments. Other tests rely on the positions 9 for the
  // repository mount and 11 for the code mount.
  EXPECT_EQ(runtime_.Ran()[1],
            (std::vector<std::string>{
                "docker", "run", "--rm", "--name", testing::ContainerName(runtime_.Ran()[1], "echo"),
                "--entrypoint=/root/local.sh", "-v", dir_.path() + "/proj/:/root/local", "-v",
                repository + ":/root/.m2", "-v", code + ":/root/workspace/code", "img:1"}));
  // Made before docker mounts it, owner-only whatever the umask.
  EXPECT_TRUE(std::filesystem::is_directory(repository));
  EXPECT_EQ(testing::ModeOf(repository), 0700u);

  // One that is there is left as it is.
  ASSERT_EQ(chmod(repository.c_str(), 0755), 0);
  // The file stands for contents the user already has: the second run must neither narrow the
  // folder nor empty it.
  WriteFile(repository + "/settings.xml", "<settings/>");
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("")), std::nullopt);
  EXPECT_EQ(testing::ModeOf(repository), 0755u);
  EXPECT_EQ(ReadFile(repository + "/settings.xml"), "<settings/>");
}

TEST_F(RunTest, InsideTheProjectTheParentIsTheBuildContext) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  // Must be written before the change of folder below, as its path is relative to the parent.
  WriteFile("proj/params.env", "WORK_SPACE=''\n");
  std::filesystem::current_path("proj");
  runtime_.runtime().workingDirectory = dir_.path() + "/proj";
  // No words are given, so the project is the current folder. The build context is then "..", the
  // same folder that "." names when the command runs from the parent, and the project mount is the
  // same as there.
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("", {})), std::nullopt);
  ASSERT_EQ(runtime_.Ran().size(), 2u);
  EXPECT_EQ(runtime_.Ran(),
            (Calls{{"docker", "build", "-t", "img:1", "-f", "Dockerfile", ".."},
                   {"docker", "run", "--rm", "--name", testing::ContainerName(runtime_.Ran()[1], "echo"),
                    "--entrypoint=/root/local.sh", "-v", dir_.path() + "/proj/:/root/local", "img:1"}}));
}

TEST_F(RunTest, CredentialsAreMergedInListOrderWithOneRewriteEach) {
  // The last name is quoted because a bare null in YAML would be the null value, not the text that
  // the service's handler looks for.
  Project(
      "name: Echo\nsign: echo\nimage: img:1\ncertificates:\n"
      "  - {scope: org, type: registry, certificate: first}\n"
      "  - {scope: org, type: registry, certificate: second}\n"
      "  - {scope: org, type: registry, certificate: 'null'}\n");
  WriteFile("proj/params.env", "WORK_SPACE=''\nstray line\n");
  // Step by step: the first credential gives REGISTRY_USER and SHARED the value "first", the
  // second overwrites both with "second", and NUMBER stays empty as 7 is not text. Each rewrite
  // sorts the keys, drops the line without an equals sign and carries WORK_SPACE over with its
  // quotes, while credential values are written without quotes.
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("")), std::nullopt);
  // The later certificate's value wins; a value that is not text is empty; the
  // null payload still rewrites (the stray line is gone).
  EXPECT_EQ(Params(), "NUMBER=\nREGISTRY_USER=second\nSHARED=second\nWORK_SPACE=''\n\n");
  auto sent = http_.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // The descriptor's `certificate` travels as the parameter `key`. The parameters come out sorted
  // by name, which makes the full address comparable.
  EXPECT_EQ(api::WithQuery(sent[0].url, sent[0].params),
            "http://127.0.0.1:9/openapi/step/credential/get?key=first&scope=org&type=registry");
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[2].params.at("key"), "null");
}

TEST_F(RunTest, ACredentialNestedDeepIsReadWithoutADeepStack) {
  // A reader that calls itself once per level would need 200,000 nested calls and could overflow
  // the stack, taking the whole test program down.
  Project(
      "name: Echo\nsign: echo\nimage: img:1\ncertificates:\n  - {scope: org, type: registry, certificate: "
      "deep}\n");
  WriteFile("proj/params.env", "WORK_SPACE=''\n");
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("")), std::nullopt);
  // The nested value is not text, so it is stored empty, and USER beside it is still read.
  EXPECT_EQ(Params(), "DEEP=\nUSER=u\nWORK_SPACE=''\n\n");
}

// A run that must end early: the descriptor, what the stand-in docker does,
// the fatal text, and how many docker calls came before the end.
struct FailureCase {
  const char* name;
  std::string yaml;
  // Decides the outcome of each docker call from its argument list, where index 1 is the docker
  // subcommand. It is null in the rows that expect no docker call.
  std::function<util::ProgramResult(const std::vector<std::string>&)> docker;
  std::string fatal;
  // The failing call counts too: a failed build gives 1, a failed container or push gives 2.
  std::size_t dockerCalls;
};

TEST_F(RunTest, FailuresEndTheRun) {
  // The texts differ by stage. A build that fails, or cannot be started at all, is reported with
  // the image's name in front, while the failure of the container itself is passed on as it is.
  const FailureCase cases[] = {
      {"a failed check starts nothing", "name: Echo\nimage: img:1\n", nullptr, "Step sign is blank!", 0},
      {"a failed build starts no container", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>& call) -> util::ProgramResult {
         if (call[1] == "build") return testing::ProgramFailed("exit status 1");
         return {};
       },
       "docker build of image img:1 failed: exit status 1", 1},
      {"docker missing", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>&) -> util::ProgramResult {
         return testing::ProgramFailed("start \"docker\": executable file not found in PATH");
       },
       "docker build of image img:1 failed: start \"docker\": executable file not found in PATH", 1},
      {"a failing container", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>& call) -> util::ProgramResult {
         if (call[1] == "run") return testing::ProgramFailed("exit status 3");
         return {};
       },
       "exit status 3", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runtime for each row, so the number of calls checked below belongs to that row alone.
    testing::TestRuntime runtime(http_.Client());
    runtime.runtime().workingDirectory = dir_.path();
    runtime.OnRun(c.docker);
    Project(c.yaml);
    // Stores the one value these descriptors would prompt for, so a row cannot end early for want
    // of input.
    WriteFile("proj/params.env", "WORK_SPACE=''\n");
    // The result is dropped because a failure here arrives as an exception, which `Ends` turns
    // into a value.
    auto exit = Ends([&] { cmd::Run(runtime.Context({"proj"})); });
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 1);
    EXPECT_EQ(exit->shown, util::Shown::LogLine);
    EXPECT_EQ(exit->text, c.fatal);
    EXPECT_EQ(runtime.Ran().size(), c.dockerCalls);
  }
}

TEST_F(RunTest, AnItemNamedTwiceIsAskedTwiceTheLaterAnswerKept) {
  Project(
      "name: Echo\nsign: echo\nimage: img:1\nitems:\n"
      "  - {label: First, name: SAME, type: input}\n"
      "  - {label: Second, name: SAME, type: input}\n");
  // The third answer has to be an existing absolute folder, or the run would be refused; the
  // temporary folder itself will do.
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("one\ntwo\n" + dir_.path() + "\n")), std::nullopt);
  EXPECT_EQ(runtime_.Out(), "请输入First[SAME]:请输入Second[SAME]:请输入代码文件夹所在绝对路径[WORK_SPACE]:");
  // Two prompts but a single line: the answers are gathered by name, so "two" replaces "one"
  // before anything is written.
  EXPECT_EQ(Params(), "SAME='two'\nWORK_SPACE='" + dir_.path() + "'\n");
}

// On a terminal the echo is off before a password's prompt shows, so that
// nothing typed as soon as the prompt appears is echoed; it is back on before
// the next prompt.
TEST_F(RunTest, APasswordPromptShowsOnlyOnceTheEchoIsOff) {
  Project(
      "name: Echo\nsign: echo\nimage: img:1\nitems:\n"
      "  - {label: Secret, name: SECRET, type: password}\n"
      "  - {label: Whom, name: WHOM, type: input}\n");
  std::vector<std::pair<bool, std::string>> echoChanges;  // each change, and what was shown by then
  run::Console& console = runtime_.runtime().console;
  // Declares the input a terminal, so that the echo handling under test comes into play although
  // the input is a string.
  console.inIsTerminal = true;
  // Records the output at the moment of each change, which makes the order of prompt and switch
  // visible.
  console.setInputEcho = [&](bool on) { echoChanges.emplace_back(on, runtime_.Out()); };
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("hunter2\nAda\n\n")), std::nullopt);
  // Exactly two changes for three prompts: the ordinary ones leave the echo alone. At the second
  // change the line feed is not yet in the output, so it is written after the echo is back on. It
  // stands in for the user's Enter, which was not echoed.
  EXPECT_EQ(echoChanges,
            (std::vector<std::pair<bool, std::string>>{{false, ""}, {true, "请输入Secret[SECRET]:"}}));
  EXPECT_EQ(runtime_.Out(),
            "请输入Secret[SECRET]:\n请输入Whom[WHOM]:请输入代码文件夹所在绝对路径[WORK_SPACE]:");
  EXPECT_EQ(Params(), "SECRET='hunter2'\nWHOM='Ada'\nWORK_SPACE=''\n");
}

TEST_F(RunTest, InputThatEndsEarlyStoresNothingAndNamesWhatIsUnanswered) {
  Project(kTwoItems);
  // `unanswered` starts with the item whose prompt was open when the input ended. In the last row
  // both items are answered and still nothing is stored, which shows that the answers are held
  // back until the final prompt is done.
  struct Case {
    const char* input;
    std::string prompts;  // shown before the input ended
    std::string unanswered;
  } cases[] = {
      {"", "请输入Greeting[GREETING]:", "GREETING, TARGET, WORK_SPACE"},
      // A last line without its line feed still answers.
      {"only", "请输入Greeting[GREETING]:请输入Target[TARGET]:", "TARGET, WORK_SPACE"},
      {"hello\nworld\n",
       "请输入Greeting[GREETING]:请输入Target[TARGET]:请输入代码文件夹所在绝对路径[WORK_SPACE]:",
       "WORK_SPACE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    testing::TestRuntime runtime(http_.Client());
    runtime.runtime().workingDirectory = dir_.path();
    runtime.SetInput(c.input);
    // Emptied for each row, so that every value has to be asked for again.
    WriteFile("proj/params.env", "");
    auto exit = Ends([&] { cmd::Run(runtime.Context({"proj"})); });
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 1);
    EXPECT_EQ(exit->text, "the input ended before every prompt was answered; unanswered: " + c.unanswered +
                              ". Nothing was stored: answer on the console, or with --input NAME=VALUE or "
                              "--inputs-file FILE");
    // The closing line feed ends the line on which the open prompt stands.
    EXPECT_EQ(runtime.Out(), c.prompts + "\n");
    EXPECT_EQ(Params(), "");
    EXPECT_TRUE(runtime.Ran().empty());
  }
}

TEST_F(RunTest, AnswersFromTheCommandLineAreNotAskedFor) {
  Project(kTwoItems);
  // Covers what an answers file may hold: comments, also indented, blank lines, a quoted value, a
  // CRLF ending and an equals sign inside a value. The outer quotes of 'hi there' are taken off on
  // reading and put back on storing, so they are not doubled.
  WriteFile("answers.env",
            "# answers for the nightly run\n\n  # indented comment\nGREETING='hi there'\r\nTARGET=file\n"
            "WORK_SPACE=" +
                dir_.path() + "/a=b\n");
  // The code folder must exist to be accepted, so the odd name is created for real.
  std::filesystem::create_directory(dir_ / "a=b");
  // With no input at all, a single prompt would end the run, so success means that nothing was
  // asked.
  runtime_.SetInput("");
  // --input wins over the file; the value keeps further "=" and inner quotes.
  auto context = run::Context(runtime_.runtime(), {"proj"},
                              testing::TextOptions({{"inputs-file", "answers.env"}},
                                                   {{"input", {"TARGET=it's me", "TARGET=flag"}}}))
                     .WithSignIn(runtime_.StoredSignIn());
  EXPECT_EQ(kestrix::testing::FailureOf(cmd::Run(context)), std::nullopt);
  EXPECT_EQ(runtime_.Out(), "");
  // TARGET is given three times: "file" in the answers file and two values by --input. The option
  // beats the file, and the later of the two options beats the earlier, which leaves "flag".
  EXPECT_EQ(Params(), "GREETING='hi there'\nTARGET='flag'\nWORK_SPACE='" + dir_.path() + "/a=b'\n");

  // An answer given replaces what params.env holds, and a partial answer prompts for the rest.
  WriteFile("proj/params.env", "GREETING='stored'\n");
  testing::TestRuntime again(http_.Client());
  again.runtime().workingDirectory = dir_.path();
  again.SetInput("typed\n");
  // "WORK_SPACE=" gives an empty value, and that counts as an answer; only TARGET, given nowhere,
  // is left to prompt for.
  auto partial = run::Context(again.runtime(), {"proj"},
                              testing::TextOptions({}, {{"input", {"GREETING=given", "WORK_SPACE="}}}))
                     .WithSignIn(again.StoredSignIn());
  EXPECT_EQ(kestrix::testing::FailureOf(cmd::Run(partial)), std::nullopt);
  EXPECT_EQ(again.Out(), "请输入Target[TARGET]:");
  EXPECT_EQ(Params(), "GREETING='given'\nTARGET='typed'\nWORK_SPACE=''\n");
}

// A value params.env holds is replaced by one given on the command line, in
// every line of the key and wherever it stood; the other lines stay as they are.
TEST_F(RunTest, AnAnswerGivenReplacesTheStoredValue) {
  Project(kTwoItems);
  const std::string code = dir_ / "code";
  std::filesystem::create_directory(code);
  // GREETING stands twice and WORK_SPACE comes first, so the test sees both duplicates and
  // position. TARGET and the note are the lines that must survive.
  WriteFile("proj/params.env", "WORK_SPACE=''\nGREETING='old'\n# note\nTARGET='kept'\nGREETING='older'\n");
  WriteFile("answers.env", "GREETING=from the file\n");
  auto context = run::Context(runtime_.runtime(), {"proj"},
                              testing::TextOptions({{"inputs-file", "answers.env"}},
                                                   {{"input", {"WORK_SPACE=" + code}}}))
                     .WithSignIn(runtime_.StoredSignIn());
  runtime_.SetInput("");
  EXPECT_EQ(kestrix::testing::FailureOf(cmd::Run(context)), std::nullopt);
  EXPECT_EQ(runtime_.Out(), "");
  // Both GREETING lines and the old WORK_SPACE line are gone, and the two survivors keep their
  // order. The new values follow at the end in the order of the items, with WORK_SPACE last,
  // whichever source each came from.
  EXPECT_EQ(Params(), "# note\nTARGET='kept'\nGREETING='from the file'\nWORK_SPACE='" + code + "'\n");
  ASSERT_EQ(runtime_.Ran().size(), 2u);
  // Position 11 is the source and target of the third mount, after those of the project and the
  // repository.
  EXPECT_EQ(runtime_.Ran()[1][11], code + ":/root/workspace/code");
}

TEST_F(RunTest, BadAnswersFromTheCommandLineEndBeforeAnything) {
  Project(kTwoItems);
  WriteFile("bad-line.env", "GREETING=hi\njust words\n");
  // `options` holds options that take one value, `inputs` the repeated --input. In the first row a
  // valid answer stands before the misspelt one: one bad name refuses the whole set.
  struct Case {
    const char* what;
    std::map<std::string, std::string> options;
    std::vector<std::string> inputs;
    std::string fatal;
  } cases[] = {
      {"unknown name",
       {},
       {"GREETING=hi", "GREETNG=typo"},
       "no item is named \"GREETNG\" (--input, --inputs-file); the items are GREETING, TARGET, WORK_SPACE"},
      {"names are exact",
       {},
       {"greeting=hi"},
       "no item is named \"greeting\" (--input, --inputs-file); the items are GREETING, TARGET, WORK_SPACE"},
      {"no equals sign", {}, {"GREETING"}, "--input \"GREETING\": expected NAME=VALUE"},
      {"no name", {}, {"=x"}, "--input \"=x\": expected NAME=VALUE"},
      {"a file line without equals",
       {{"inputs-file", "bad-line.env"}},
       {},
       "bad-line.env line 2: expected NAME=VALUE, found \"just words\""},
      {"a missing file", {{"inputs-file", "nosuch.env"}}, {}, "open nosuch.env: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestRuntime runtime(http_.Client());
    runtime.runtime().workingDirectory = dir_.path();
    auto exit = Ends([&] {
      // The context carries no sign-in, and the expected texts show that the answers are what the
      // run stops at.
      cmd::Run(
          run::Context(runtime.runtime(), {"proj"}, testing::TextOptions(c.options, {{"input", c.inputs}})));
    });
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 1);
    EXPECT_EQ(exit->text, c.fatal);
    EXPECT_EQ(runtime.Out(), "");
    // Not even an empty file may appear. Since no row creates one, the check holds from row to
    // row.
    EXPECT_FALSE(std::filesystem::exists("proj/params.env"));
    EXPECT_TRUE(runtime.Ran().empty());
  }
}

TEST_F(RunTest, TheRepositoryMountComesFromTheAccountNotHome) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  // A code folder is needed here because the repository is mounted only together with one.
  WriteFile("proj/params.env", "WORK_SPACE='" + dir_.path() + "'\n");
  TempDir account;
  // Makes the account's home a different folder from the one the runtime set up, so the mount
  // shows which of the two was used. The lambda holds `account` by reference, so runs that call it
  // belong inside this test.
  runtime_.runtime().accountHome = [&account] { return config::Home{account.path(), {}}; };
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("")), std::nullopt);
  ASSERT_EQ(runtime_.Ran().size(), 2u);
  EXPECT_EQ(runtime_.Ran()[1][9], account.path() + "/.m2:/root/.m2");
  EXPECT_FALSE(std::filesystem::exists(runtime_.Home().path() + "/.m2"));

  // An account without a home matters only when a code folder is mounted.
  testing::TestRuntime homeless(http_.Client());
  homeless.runtime().workingDirectory = dir_.path();
  // The second field is the reason why there is no home; the run is expected to end with exactly
  // that text.
  homeless.runtime().accountHome = [] {
    return config::Home{"", "cannot determine the home directory: no account"};
  };
  // The code folder written above is still stored, so this run needs the repository and with it
  // the home.
  auto exit = Ends([&] { cmd::Run(homeless.Context({"proj"})); });
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->text, "cannot determine the home directory: no account");
  EXPECT_EQ(homeless.Ran().size(), 1u) << "built, not started";
  // With the code folder emptied, the same runtime succeeds although its account still has no
  // home.
  WriteFile("proj/params.env", "WORK_SPACE=''\n");
  EXPECT_EQ(kestrix::testing::FailureOf(cmd::Run(homeless.Context({"proj"}))), std::nullopt);
}

// A code folder docker cannot mount as meant is refused before any container
// starts: an answer is not stored, a stored one is named with its file.
TEST_F(RunTest, ACodeFolderThatIsNotAnExistingAbsoluteFolderIsRefused) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  // Exists but is not a folder, so a check for mere existence would let it through.
  WriteFile(dir_ / "a-file", "not a folder");
  // "./proj" does exist and is still refused, so the form of the path counts, not just its target.
  // "D:/code" has no leading slash and is therefore a relative path on this platform.
  struct Case {
    std::string codeFolder;
    std::string why;
  } const cases[] = {
      {"code", "is not an absolute path"},
      {"./proj", "is not an absolute path"},
      {"D:/code", "is not an absolute path"},
      {dir_ / "missing", "is not an existing folder"},
      {dir_ / "a-file", "is not an existing folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeFolder);
    const std::string named = "the code folder (WORK_SPACE) " + util::Quote(c.codeFolder) + " " + c.why;
    // The value reaches the run once through the prompt and once through --input, and both must
    // end alike, before the build and before anything is stored.
    for (bool typed : {true, false}) {
      testing::TestRuntime runtime(http_.Client());
      runtime.runtime().workingDirectory = dir_.path();
      WriteFile("proj/params.env", "");
      runtime.SetInput(c.codeFolder + "\n");
      const auto given =
          typed ? run::OptionValues{} : testing::TextOptions({}, {{"input", {"WORK_SPACE=" + c.codeFolder}}});
      auto exit = Ends([&] { cmd::Run(run::Context(runtime.runtime(), {"proj"}, given)); });
      ASSERT_TRUE(exit);
      EXPECT_EQ(exit->status, 1);
      EXPECT_EQ(exit->text, named + "; nothing was stored");
      EXPECT_EQ(Params(), "");
      EXPECT_TRUE(runtime.Ran().empty());
    }
    // Written by hand: the image is built, no container started.
    testing::TestRuntime runtime(http_.Client());
    // The third way in: a value already in the file is checked only when the container is about to
    // start, which is why one docker call, the build, is expected.
    runtime.runtime().workingDirectory = dir_.path();
    WriteFile("proj/params.env", "WORK_SPACE='" + c.codeFolder + "'\n");
    auto exit = Ends([&] { cmd::Run(runtime.Context({"proj"})); });
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->text, named + "; correct or remove its line in proj/params.env");
    ASSERT_EQ(runtime.Ran().size(), 1u);
    EXPECT_EQ(runtime.Ran()[0][1], "build");
    // The refusal has to come before the repository folder is made, or a run that starts nothing
    // would leave one behind.
    EXPECT_FALSE(std::filesystem::exists(runtime.Home().path() + "/.m2"));
  }
}

// A small file system mounted on a folder of its own and filled to the last
// page, so that a write needing a new page fails with "No space left on
// device" while the files already there keep their bytes. Mounting needs root.
class FullDisk {
 public:
  // A constructor cannot skip a test, so a failed setup is kept as text. The caller has to look at
  // whyNot() before using the folder, as it would otherwise fill the real disk.
  explicit FullDisk(const std::string& folder) : folder_(folder) {
    if (geteuid() != 0) {
      why_ = "mounting a small file system needs root";
    } else if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      // errno is read straight after the failed mount, before another call can change it.
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    } else {
      // Set only after a successful mount, so the destructor never unmounts something this object
      // did not mount.
      mounted_ = true;
    }
  }
  ~FullDisk() {
    // A lazy unmount detaches the folder at once even if something there is still in use, so an
    // abandoned test does not leave it mounted.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  // Empty when the file system is mounted, else why not.
  const std::string& whyNot() const { return why_; }
  // Takes every free page.
  void Fill() const {
    const int fd = open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // A fatal gtest assertion returns from the function it stands in, which is why Fill returns
    // nothing.
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // Whole blocks take up nearly everything, and the loop ends when a write fails. The byte-wise
    // loop after it uses whatever room a full block did not fit into.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "x", 1) > 0) {
    }
    close(fd);
  }

 private:
  std::string folder_;
  std::string why_;
  bool mounted_ = false;
};

// An answer that finds the disk full: appended in place, part of it would
// land in the page params.env already holds and the next run would read the
// cut-off line as part of another entry.
TEST_F(RunTest, AFullDiskLeavesTheParamsFileWholeAndEndsTheRun) {
  // Mounted before the project's files are written, since a mount hides what the folder held
  // before. Being local to the test, it is unmounted before the fixture leaves and drops the
  // temporary folder.
  FullDisk disk(dir_.path() + "/proj");
  // Without root the test is skipped and reports why, instead of failing.
  if (!disk.whyNot().empty()) GTEST_SKIP() << disk.whyNot();
  Project(kTwoItems);
  const std::string before = "GREETING='stored'\nWORK_SPACE=''\n";
  // Both files must be in place before the disk is filled, as creating them afterwards would fail.
  // TARGET is missing here, so it is the one prompt.
  WriteFile("proj/params.env", before);
  disk.Fill();
  // The 3000 letters answer TARGET. A new file holding the changed entries would need a page of
  // its own, which the filled disk cannot give.
  auto exit = Ends([&] { (void)RunWith(std::string(3000, 'a') + "\n"); });
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->status, 1);
  EXPECT_TRUE(testing::Contains(exit->text, "No space left on device")) << exit->text;
  EXPECT_TRUE(testing::Contains(exit->text, "params.env")) << exit->text;
  EXPECT_EQ(Params(), before);
  EXPECT_TRUE(runtime_.Ran().empty());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("proj"))
    names.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "params.env", "step.yaml"}))
      << "a temporary file was left";
}

// The file may hold credentials from an earlier run: every run narrows a
// wider one, also when it asks nothing and fetches nothing.
TEST_F(RunTest, AWiderParamsFileIsNarrowedByEveryRun) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  const std::string stored = "REGISTRY_PASSWORD=s3cret\nWORK_SPACE=''\n";
  // Each mode opens the file beyond its owner. The last two open it to the group alone and to
  // others alone, so a check of just one of these would miss a row.
  for (mode_t wider : {mode_t{0644}, mode_t{0666}, mode_t{0640}, mode_t{0604}}) {
    SCOPED_TRACE(wider);
    WriteFile("proj/params.env", stored);
    // Set explicitly, because chmod, unlike the creation of a file, is not affected by the umask.
    ASSERT_EQ(chmod("proj/params.env", wider), 0);
    testing::TestRuntime runtime(http_.Client());
    runtime.runtime().workingDirectory = dir_.path();
    EXPECT_EQ(kestrix::testing::FailureOf(cmd::Run(runtime.Context({"proj"}))), std::nullopt);
    EXPECT_EQ(testing::ModeOf("proj/params.env"), 0600u);
    // Only the mode may change: the stray credential line and its missing quotes stay byte for
    // byte.
    EXPECT_EQ(Params(), stored) << "nothing to write";
    EXPECT_TRUE(http_.Sent().empty());
  }
}

// Publishing: the descriptor is checked, the image built and pushed, then the
// text sent exactly as read.
class PublishTest : public RunTest {};

TEST_F(PublishTest, BuildsPushesAndSendsTheTextAsRead) {
  // The comment, trailing spaces, mixed line endings and blank lines at the end would be lost if
  // the descriptor were parsed and written out again, so they show that the text itself is sent.
  const std::string yaml = "# my step\nname: Echo   \nsign: echo\r\nimage: img:1\n\n\n";
  Project(yaml);
  // The second word has no effect on the commands or on the request.
  EXPECT_EQ(kestrix::testing::FailureOf(Publish(runtime_.Context({"proj", "ignored"}))), std::nullopt);
  EXPECT_EQ(runtime_.Ran(), (Calls{{"docker", "build", "-t", "img:1", "-f", "proj/Dockerfile", "."},
                                   {"docker", "push", "img:1"}}));
  auto sent = http_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].url, "http://127.0.0.1:9/openapi/step");
  EXPECT_TRUE(sent[0].params.empty());
  EXPECT_EQ(sent[0].textBody, yaml);
  EXPECT_EQ(runtime_.Out(), "");
  EXPECT_FALSE(std::filesystem::exists("proj/params.env")) << "publishing asks for no inputs";
}

TEST_F(PublishTest, NothingIsSentAfterAFailure) {
  // Uses the same row type as the run's failures. A failed push counts two docker calls, because
  // the build before it has succeeded.
  const FailureCase cases[] = {
      {"no sign", "name: Echo\nimage: img:1\n", nullptr, "Step sign is blank!", 0},
      {"the build fails", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>& call) -> util::ProgramResult {
         return call[1] == "build" ? testing::ProgramFailed("exit status 2") : util::ProgramResult{};
       },
       "docker build of image img:1 failed: exit status 2", 1},
      {"the push fails", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>& call) -> util::ProgramResult {
         return call[1] == "push" ? testing::ProgramFailed("exit status 1") : util::ProgramResult{};
       },
       "docker push of image img:1 failed: exit status 1", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own service, so the final check covers this row's requests alone. It is
    // declared before the runtime that uses its client.
    testing::FakeHttp http;
    testing::TestRuntime runtime(http.Client());
    runtime.OnRun(c.docker);
    Project(c.yaml);
    auto exit = Ends([&] { Publish(runtime.Context({"proj"})); });
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->shown, util::Shown::LogLine);
    EXPECT_EQ(exit->text, c.fatal);
    EXPECT_EQ(runtime.Ran().size(), c.dockerCalls);
    EXPECT_TRUE(http.Sent().empty());
  }
}

TEST_F(PublishTest, ADryRunBuildsAndShowsWhatItWouldSendWithoutPushingOrSending) {
  // The byte count is that of the whole text: the three common lines make 11 + 11 + 21 = 43, and
  // "version: 2.10\n" adds 14 for 57. The version is shown as written, so 2.10 does not become
  // 2.1. A null or a list is left out of the line, yet its bytes still count: 43 + 11 = 54 and 43
  // + 13 = 56.
  struct Case {
    const char* what;
    std::string yaml;
    std::string descriptorLine;
  } cases[] = {
      {"no version", "name: Echo\nsign: echo\nimage: reg.io/echo:1\n", "sign echo, 43 bytes"},
      {"a version as written", "version: 2.10\nname: Echo\nsign: echo\nimage: reg.io/echo:1\n",
       "sign echo, version 2.10, 57 bytes"},
      {"a null version", "version: ~\nname: Echo\nsign: echo\nimage: reg.io/echo:1\n", "sign echo, 54 bytes"},
      {"a version that is a list", "version: [1]\nname: Echo\nsign: echo\nimage: reg.io/echo:1\n",
       "sign echo, 56 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeHttp http;
    testing::TestRuntime runtime(http.Client());
    Project(c.yaml);
    EXPECT_EQ(kestrix::testing::FailureOf(
                  Publish(runtime.Context({"proj"}, testing::FlagOptions({{"dry-run", true}})))),
              std::nullopt);
    // The build alone: a push would appear here as a second call.
    EXPECT_EQ(runtime.Ran(),
              (Calls{{"docker", "build", "-t", "reg.io/echo:1", "-f", "proj/Dockerfile", "."}}));
    EXPECT_TRUE(http.Sent().empty());
    EXPECT_EQ(runtime.Out(),
              "Dry run: the image was built; nothing was pushed and nothing was sent to the catalogue.\n"
              "Image to push:      reg.io/echo:1\n"
              "Descriptor to send: " +
                  c.descriptorLine + "\n");
  }
  // A failed build ends a dry run as it ends a publish.
  testing::FakeHttp http;
  testing::TestRuntime runtime(http.Client());
  // Every docker call fails now. The descriptor is still the one that the last row wrote, hence
  // the image name in the expected text.
  runtime.OnRun([](const std::vector<std::string>&) { return testing::ProgramFailed("exit status 1"); });
  auto exit = Ends([&] { Publish(runtime.Context({"proj"}, testing::FlagOptions({{"dry-run", true}}))); });
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->text, "docker build of image reg.io/echo:1 failed: exit status 1");
  // The summary claims that the image was built, so it must not appear after a failed build.
  EXPECT_EQ(runtime.Out(), "");
}

TEST_F(PublishTest, AFailureEnvelopeEndsWithItsMessage) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  // Replaces the fixture's handler: docker succeeds, and only the service refuses.
  http_.AnswerBody(R"({"successful":false,"errorMsg":"sign echo is taken"})");
  auto exit = Ends([&] { Publish(runtime_.Context({"proj"})); });
  ASSERT_TRUE(exit);
  // A refusal by the service is shown as a plain line with the service's own words, unlike the
  // docker and descriptor failures above, which end as a log line.
  EXPECT_EQ(exit->shown, util::Shown::PlainLine);
  EXPECT_EQ(exit->text, "sign echo is taken");
}

}  // namespace
}  // namespace kestrix::cmd
