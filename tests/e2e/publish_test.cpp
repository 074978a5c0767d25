// `step publish` end to end: the descriptor reaches the sandbox's catalogue
// exactly as written, only after docker has built and pushed the image; with
// a fake docker, and once with the real engine and a local registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/engine.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/step_user.h"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

// Checks `step publish` by three traces: the tool's output, the docker calls the fake recorded,
// and the text read back from the catalogue. In the fixture tests Kestrix() runs the tool from the
// parent of the greeter project, and Published() fetches the stored descriptor through `step get`.
// GoogleTest builds a new fixture for each test, but within one test the catalogue and the call
// log carry over from run to run. The dry run needs a request log and the engine test a registry,
// so those two set up their own sandbox.
const std::string kImage = "registry.example/e2e/greeter:1.0";

// Comments, blank lines and odd spacing that a re-serialised text would lose.
const std::string kGreeterYaml =
    "# Greets someone; this comment travels with the text.\n"
    "name:   Greeter\n"
    "sign: greeter-e2e\n"
    "\n"
    "description: Says   hello\n"
    "image: " +
    kImage +
    "   # where pipelines pull it from\n"
    "items:\n"
    "  -   label: Whom to greet\n"
    "      name: GREETING_NAME\n"
    "      type: input\n";

// Swaps the first kImage in the text and leaves each other byte alone, so the result can be
// compared with what the catalogue returns. The text must contain kImage: otherwise find gives
// npos and replace throws std::out_of_range.
std::string WithImage(std::string yaml, const std::string& image) {
  yaml.replace(yaml.find(kImage), kImage.size(), image);
  return yaml;
}

// Members are built in the order declared and destroyed in reverse, so the sandbox is up before
// the home and the work folder exist and goes down after them.
class PublishTest : public ::testing::Test {
 protected:
  PublishTest() : sandbox_({"--user-token", kUserToken, "--quiet"}) {
    fs::create_directory(work_ / "greeter");
    WriteFile(work_ / "greeter/step.yaml", kGreeterYaml);
    WriteFile(work_ / "greeter/Dockerfile", "FROM scratch\n");
  }

  // The tool run from the folder that holds the project.
  ProcessResult Kestrix(const std::vector<std::string>& args, const std::string& failing = "") {
    // `failing` names the docker subcommand that the fake is to fail, such as "push"; empty means
    // that none fails.
    ProcessOptions options = WithDocker(home_.options(), docker_, failing);
    options.cwd = work_.path();
    return RunTool(args, options);
  }

  // What `step get greeter-e2e` shows after its first line and the dates.
  std::string Published() {
    // A failed `step get` returns its output whole, as does one without the owner line, so a
    // mismatch shows everything the tool said. Otherwise the text is cut just behind the owner
    // line.
    ProcessResult result = Kestrix({"step", "get", "greeter-e2e"});
    if (result.status != 0) return result.out;
    const std::string owner = "OWNER:  Sandbox Team\n";
    auto at = result.out.find(owner);
    return at == std::string::npos ? result.out : result.out.substr(at + owner.size());
  }

  Sandbox sandbox_;
  SignedInHome home_;
  FakeDocker docker_;
  TempDir work_;
};

TEST_F(PublishTest, BuildsPushesAndSendsTheTextAsWritten) {
  ProcessResult result = Kestrix({"step", "publish", "greeter"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "fake docker: build\nfake docker: push\n") << "only docker's own output";
  // Comparing the whole list pins the order too: build, then push, and nothing else. The
  // Dockerfile path and the context "." are relative to the parent folder the tool runs in.
  EXPECT_EQ(docker_.Calls(), (std::vector<std::vector<std::string>>{
                                 {"build", "-t", kImage, "-f", "greeter/Dockerfile", "."},
                                 {"push", kImage},
                             }));
  // `step get` adds one line feed after the descriptor's own final one.
  EXPECT_EQ(Published(), kGreeterYaml + "\n");

  // Published again, from inside the project: a second version, the parent as context.
  WriteFile(work_ / "greeter/step.yaml", WithImage(kGreeterYaml, "registry.example/e2e/greeter:1.1"));
  // Kestrix() always runs in the parent folder, so the options are put together by hand here.
  ProcessOptions inside = WithDocker(home_.options(), docker_);
  inside.cwd = work_ / "greeter";
  EXPECT_EQ(RunTool({"step", "p"}, inside).status, 0);
  // The log runs on: the first publish left calls 0 and 1, so this build is call 2. at() throws if
  // it was not made.
  EXPECT_EQ(docker_.Calls().at(2),
            (std::vector<std::string>{"build", "-t", "registry.example/e2e/greeter:1.1", "-f", "Dockerfile",
                                      ".."}));
  ProcessResult versions = Kestrix({"step", "version", "greeter-e2e"});
  EXPECT_EQ(RowCells(versions.out, "2").at(1), "Greeter") << versions.out;
  EXPECT_EQ(Published(), WithImage(kGreeterYaml, "registry.example/e2e/greeter:1.1") + "\n");
}

// Both failing cases come before the good publish, because each expects the sign to be still
// unknown to the catalogue.
TEST_F(PublishTest, FailedBuildOrPushPublishesNothing) {
  struct Case {
    const char* failing;
    std::size_t calls;  // docker calls made before the command ended
  } cases[] = {{"build", 1}, {"push", 2}};
  const std::string notFound = "Get step:  greeter-e2e \nStep greeter-e2e not found!\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // The cases share one fake docker, so each counts from where the last one ended: a failed
    // build adds 1 call, a failed push adds 2, the build and the push itself.
    const std::size_t before = docker_.Calls().size();
    ProcessResult result = Kestrix({"step", "publish", "greeter"}, c.failing);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(Contains(result.err, "docker " + std::string(c.failing) + " of image " + kImage + " failed"))
        << result.err;
    EXPECT_EQ(docker_.Calls().size() - before, c.calls);
    EXPECT_EQ(Published(), notFound);
  }

  // A failure after a good publish leaves the old version in place.
  ASSERT_EQ(Kestrix({"step", "publish", "greeter"}).status, 0);
  // The changed image tag makes the new text differ from the stored one; with the same text a
  // wrongly sent descriptor would go unnoticed.
  WriteFile(work_ / "greeter/step.yaml", WithImage(kGreeterYaml, "registry.example/e2e/greeter:2.0"));
  EXPECT_EQ(Kestrix({"step", "publish", "greeter"}, "push").status, 1);
  EXPECT_EQ(Published(), kGreeterYaml + "\n");
}

TEST_F(PublishTest, InvalidDescriptorStopsBeforeDocker) {
  WriteFile(work_ / "greeter/step.yaml", "name: Greeter\nimage: " + kImage + "\n");
  ProcessResult result = Kestrix({"step", "publish", "greeter"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(WithoutLogPrefix(result.err),
            "greeter/step.yaml:1:1: \"sign\" is missing\nStep sign is blank!\n");
  EXPECT_EQ(docker_.Calls().size(), 0u);
}

// The scratch folder is declared before the sandbox, so it is removed only after the sandbox that
// logs into it has gone.
TEST(PublishDryRun, BuildsAndShowsWhatItWouldSendWithoutPushingOrSending) {
  TempDir scratch;
  Sandbox sandbox({"--user-token", kUserToken}, scratch / "sandbox.log");
  SignedInHome home;
  FakeDocker docker;
  TempDir work;
  fs::create_directory(work / "greeter");
  const std::string yaml = "version: 3\n" + kGreeterYaml;
  WriteFile(work / "greeter/step.yaml", yaml);
  ProcessOptions options = WithDocker(home.options(), docker);
  options.cwd = work.path();
  ProcessResult result = RunTool({"step", "publish", "--dry-run", "greeter"}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  // The byte count is that of the file as written, comments and spacing included, and is computed
  // so that it follows changes to the sample text.
  EXPECT_EQ(result.out,
            "fake docker: build\n"
            "Dry run: the image was built; nothing was pushed and nothing was sent to the catalogue.\n"
            "Image to push:      " +
                kImage +
                "\n"
                "Descriptor to send: sign greeter-e2e, version 3, " +
                std::to_string(yaml.size()) + " bytes\n");
  EXPECT_EQ(
      docker.Calls(),
      (std::vector<std::vector<std::string>>{{"build", "-t", kImage, "-f", "greeter/Dockerfile", "."}}));
  // The gate checked the sign-in; the catalogue heard nothing.
  for (const std::string& request : RequestLog(scratch / "sandbox.log")) {
    EXPECT_FALSE(Contains(request, "/openapi/step")) << request;
  }
  // Without this check the loop above would also pass on an empty log.
  EXPECT_FALSE(RequestLog(scratch / "sandbox.log").empty()) << "the log shows no requests at all";
}

TEST(PublishWithEngine, ImageReachesTheRegistryAndTheDescriptorTheCatalogue) {
  Engine engine;
  // Skipping returns from the test here, before a sandbox or a registry is started.
  if (!engine.usable()) GTEST_SKIP() << "no container engine here: " << engine.whyNotUsable();
  ASSERT_EQ(engine.StartRegistry(), "") << "the local registry does not start";
  Sandbox sandbox({"--user-token", kUserToken, "--quiet"});
  SignedInHome home;
  TempDir work;
  WriteBusyboxStep(work / "real-step");
  const std::string repository = "kestrix-e2e/publish";
  const std::string yaml =
      "# Published by the end-to-end test.\n"
      "name: Real step\n"
      "sign: real-step\n"
      "image: " +
      std::string(Engine::kRegistry) + "/" + repository + ":3\n";
  WriteFile(work / "real-step/step.yaml", yaml);

  ProcessOptions options = home.options();
  // The engine's variables are laid over those of the signed-in home and win where a name is in
  // both.
  for (const auto& [name, value] : engine.env()) options.env[name] = value;
  options.cwd = work.path();
  options.timeout = std::chrono::seconds(300);
  ProcessResult result = RunTool({"step", "publish", "real-step"}, options);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The tag "3" is the part after the last colon of the image in the descriptor.
  EXPECT_EQ(Engine::RegistryTags(repository), std::vector<std::string>{"3"});
  ProcessResult shown = RunTool({"step", "get", "real-step"}, home.options());
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(Contains(shown.out, "OWNER:  Sandbox Team\n" + yaml + "\n")) << shown.out;
}

}  // namespace
}  // namespace kestrix::testing
