// `step run` and `step publish` over a stand-in docker and service: prompts,
// params.env, the docker command lines, and how failures end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "cmd/step_publish.h"
#include "cmd/step_run.h"
#include "cmd/commands.h"
#include "support/process.h"
#include "support/runtime.h"
#include "support/result.h"

namespace kestrix::cmd {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Calls = std::vector<std::vector<std::string>>;

const std::string kTwoItems =
    "name: Echo\nsign: echo\nimage: img:1\nitems:\n"
    "  - {label: Greeting, name: GREETING, type: input}\n"
    "  - {label: Target, name: TARGET, type: input}\n";

// Works in a fresh folder holding the project folder "proj"; the service
// hands out a credential per key: {"REGISTRY_USER": <key>, "SHARED": <key>}.
class RunTest : public ::testing::Test {
 protected:
  RunTest() : runtime_(http_.Client()) {
    http_.Answer([this](const api::HttpRequest& request) {
      if (request.url.ends_with("/credential/get")) {
        if (request.params.at("key") == "null") return testing::Ok(R"({"successful":true,"object":null})");
        const std::string key = request.params.at("key");
        return testing::Ok(R"({"successful":true,"object":{"REGISTRY_USER":")" + key + R"(","SHARED":")" + key +
                      R"(","NUMBER":7}})");
      }
      return testing::Ok(R"({"successful":true,"object":null})");
    });
    start_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directory("proj");
    runtime_.runtime().workingDirectory = dir_.path();
  }
  ~RunTest() override { std::filesystem::current_path(start_); }

  void Project(const std::string& yaml) { WriteFile("proj/step.yaml", yaml); }
  std::string Params() { return ReadFile("proj/params.env"); }
  util::Result<> RunWith(const std::string& input, std::vector<std::string> words = {"proj"}) {
    runtime_.SetInput(input);
    return cmd::Run(runtime_.Context(std::move(words)));
  }

  TempDir dir_;
  std::filesystem::path start_;
  testing::FakeHttp http_;
  testing::TestRuntime runtime_;
};

// The outcome of a run that may end the process.
std::optional<util::ExitRequest> Ends(const std::function<void()>& f) {
  try {
    f();
  } catch (const util::ExitRequest& request) {
    return request;
  }
  return std::nullopt;
}

TEST_F(RunTest, PromptsForWhatParamsLacksAndAppendsTheAnswersInOneBatch) {
  Project(kTwoItems);
  // Piped answers: one reader serves every prompt, so none is lost.
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("hello\r\nworld\n\n")), std::nullopt);
  EXPECT_EQ(runtime_.Out(), "请输入Greeting[GREETING]:请输入Target[TARGET]:请输入代码文件夹所在绝对路径[WORK_SPACE]:");
  EXPECT_EQ(Params(), "GREETING='hello'\nTARGET='world'\nWORK_SPACE=''\n");
  EXPECT_TRUE(http_.Sent().empty()) << "no certificate, no request";
  // An empty code folder: the six-argument start, no repository or code mounts.
  EXPECT_EQ(runtime_.Ran(), (Calls{{"docker", "build", "-t", "img:1", "-f", "proj/Dockerfile", "."},
                                   {"docker", "run", "--rm", "--entrypoint=/root/local.sh", "-v",
                                    dir_.path() + "/proj/:/root/local", "img:1"}}));

  // Everything stored: no prompt, nothing appended.
  testing::TestRuntime again(http_.Client());
  again.runtime().workingDirectory = dir_.path();
  again.SetInput("unread\n");
  EXPECT_EQ(kestrix::testing::FailureOf(cmd::Run(again.Context({"proj"}))), std::nullopt);
  EXPECT_EQ(again.Out(), "");
  EXPECT_EQ(Params(), "GREETING='hello'\nTARGET='world'\nWORK_SPACE=''\n");
}

TEST_F(RunTest, ACodeFolderAddsTheRepositoryAndCodeMounts) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  WriteFile("proj/params.env", "WORK_SPACE='D:/code'\n");
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("")), std::nullopt);
  EXPECT_EQ(runtime_.Out(), "");
  ASSERT_EQ(runtime_.Ran().size(), 2u);
  EXPECT_EQ(runtime_.Ran()[1], (std::vector<std::string>{"docker", "run", "--rm", "--entrypoint=/root/local.sh", "-v",
                                                         dir_.path() + "/proj/:/root/local", "-v",
                                                         runtime_.Home().path() + "/.m2:/root/.m2", "-v",
                                                         "D:/code:/root/workspace/code", "img:1"}));
}

TEST_F(RunTest, InsideTheProjectTheParentIsTheBuildContext) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  WriteFile("proj/params.env", "WORK_SPACE=''\n");
  std::filesystem::current_path("proj");
  runtime_.runtime().workingDirectory = dir_.path() + "/proj";
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("", {})), std::nullopt);
  EXPECT_EQ(runtime_.Ran(), (Calls{{"docker", "build", "-t", "img:1", "-f", "Dockerfile", ".."},
                                   {"docker", "run", "--rm", "--entrypoint=/root/local.sh", "-v",
                                    dir_.path() + "/proj/:/root/local", "img:1"}}));
}

TEST_F(RunTest, CredentialsAreMergedInListOrderWithOneRewriteEach) {
  Project(
      "name: Echo\nsign: echo\nimage: img:1\ncertificates:\n"
      "  - {scope: org, type: registry, certificate: first}\n"
      "  - {scope: org, type: registry, certificate: second}\n"
      "  - {scope: org, type: registry, certificate: 'null'}\n");
  WriteFile("proj/params.env", "WORK_SPACE=''\nstray line\n");
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("")), std::nullopt);
  // The later certificate's value wins; a value that is not text is empty; the
  // null payload still rewrites (the stray line is gone).
  EXPECT_EQ(Params(), "NUMBER=\nREGISTRY_USER=second\nSHARED=second\nWORK_SPACE=''\n\n");
  auto sent = http_.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(api::WithQuery(sent[0].url, sent[0].params),
            "http://127.0.0.1:9/openapi/step/credential/get?key=first&scope=org&type=registry");
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[2].params.at("key"), "null");
}

// A run that must end early: the descriptor, what the stand-in docker does,
// the fatal text, and how many docker calls came before the end.
struct FailureCase {
  const char* name;
  std::string yaml;
  std::function<util::Result<>(const std::vector<std::string>&)> docker;
  std::string fatal;
  std::size_t dockerCalls;
};

TEST_F(RunTest, FailuresEndTheRun) {
  const FailureCase cases[] = {
      {"a failed check starts nothing", "name: Echo\nimage: img:1\n", nullptr, "Step sign is blank!", 0},
      {"a failed build starts no container", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>& call) -> util::Result<> {
         if (call[1] == "build") return util::Failed("exit status 1");
         return {};
       },
       "docker build of image img:1 failed: exit status 1", 1},
      {"docker missing", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>&) -> util::Result<> {
         return util::Failed("start \"docker\": executable file not found in PATH");
       },
       "docker build of image img:1 failed: start \"docker\": executable file not found in PATH", 1},
      {"a failing container", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>& call) -> util::Result<> {
         if (call[1] == "run") return util::Failed("exit status 3");
         return {};
       },
       "exit status 3", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestRuntime runtime(http_.Client());
    runtime.runtime().workingDirectory = dir_.path();
    runtime.OnRun(c.docker);
    Project(c.yaml);
    WriteFile("proj/params.env", "WORK_SPACE=''\n");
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
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("one\ntwo\n/src\n")), std::nullopt);
  EXPECT_EQ(runtime_.Out(), "请输入First[SAME]:请输入Second[SAME]:请输入代码文件夹所在绝对路径[WORK_SPACE]:");
  EXPECT_EQ(Params(), "SAME='two'\nWORK_SPACE='/src'\n");
}

TEST_F(RunTest, InputThatEndsEarlyGivesEmptyAnswers) {
  Project(kTwoItems);
  EXPECT_EQ(kestrix::testing::FailureOf(RunWith("only")), std::nullopt);
  EXPECT_EQ(Params(), "GREETING='only'\nTARGET=''\nWORK_SPACE=''\n");
}

// Publishing: the descriptor is checked, the image built and pushed, then the
// text sent exactly as read.
class PublishTest : public RunTest {};

TEST_F(PublishTest, BuildsPushesAndSendsTheTextAsRead) {
  const std::string yaml = "# my step\nname: Echo   \nsign: echo\r\nimage: img:1\n\n\n";
  Project(yaml);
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
  const FailureCase cases[] = {
      {"no sign", "name: Echo\nimage: img:1\n", nullptr, "Step sign is blank!", 0},
      {"the build fails", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>& call) -> util::Result<> {
         return call[1] == "build" ? util::Result<>(util::Failed("exit status 2")) : util::Result<>{};
       },
       "docker build of image img:1 failed: exit status 2", 1},
      {"the push fails", "name: Echo\nsign: echo\nimage: img:1\n",
       [](const std::vector<std::string>& call) -> util::Result<> {
         return call[1] == "push" ? util::Result<>(util::Failed("exit status 1")) : util::Result<>{};
       },
       "docker push of image img:1 failed: exit status 1", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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

TEST_F(PublishTest, AFailureEnvelopeEndsWithItsMessage) {
  Project("name: Echo\nsign: echo\nimage: img:1\n");
  http_.AnswerBody(R"({"successful":false,"errorMsg":"sign echo is taken"})");
  auto exit = Ends([&] { Publish(runtime_.Context({"proj"})); });
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->shown, util::Shown::PlainLine);
  EXPECT_EQ(exit->text, "sign echo is taken");
}

}  // namespace
}  // namespace kestrix::cmd
