// The container engine the end-to-end runs use: docker's command lines as the
// tool forms them, served by the private podman, and the local registry.
#include "support/engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"

namespace kestrix::testing {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  // One engine for the suite: setting it up costs a container start.
  static void SetUpTestSuite() { engine_ = std::make_unique<Engine>(); }
  static void TearDownTestSuite() { engine_.reset(); }

  void SetUp() override {
    if (!engine_->usable()) GTEST_SKIP() << "no container engine here: " << engine_->whyNotUsable();
  }

  // Builds the fixture project `name` under work_ as the tool does from the
  // project's parent folder.
  ProcessResult BuildStep(const std::string& name, const std::string& image) {
    WriteBusyboxStep(work_ / name);
    return engine_->Docker({"build", "-t", image, "-f", name + "/Dockerfile", "."}, work_.path());
  }

  static std::unique_ptr<Engine> engine_;
  TempDir work_;
};

std::unique_ptr<Engine> EngineTest::engine_;

TEST_F(EngineTest, RunsTheBuiltStepWithItsProjectMounted) {
  const std::string image = "kestrix-e2e/fixture:1";
  auto build = BuildStep("proj", image);
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  WriteFile(work_ / "proj/params.env", "GREETING='hello from params'\n");

  std::vector<std::string> run{
      "run", "--rm", "--entrypoint=/root/local.sh", "-v", work_.path() + "/proj/:/root/local", image};
  auto ok = engine_->Docker(run, work_.path());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, std::string(kStepMarker) + "\nGREETING='hello from params'\n");

  // The container's status is docker's: a failing step is seen as one.
  WriteFile(work_ / "proj/exit-status", "3\n");
  auto failed = engine_->Docker(run, work_.path());
  EXPECT_EQ(failed.status, 3) << failed.out << failed.err;
  EXPECT_TRUE(Contains(failed.out, kStepMarker)) << failed.out;
}

TEST_F(EngineTest, BrokenDockerfileFailsTheBuild) {
  struct Case {
    const char* what;
    const char* dockerfile;
    const char* complaint;
  };
  const Case cases[] = {
      {"unknown instruction", "FROM scratch\nCOPPY busybox /bin/busybox\n", "COPPY"},
      {"missing source", "FROM scratch\nCOPY no-such-file /bin/busybox\n", "no-such-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBusyboxStep(work_ / "broken");
    WriteFile(work_ / "broken/Dockerfile", c.dockerfile);
    auto build = engine_->Docker({"build", "-t", "kestrix-e2e/broken:1", "-f", "broken/Dockerfile", "."},
                                 work_.path());
    EXPECT_NE(build.status, 0) << build.out;
    EXPECT_TRUE(Contains(build.err, c.complaint)) << build.err;
  }
}

TEST_F(EngineTest, PushedImageIsListedByTheRegistry) {
  std::string why = engine_->StartRegistry();
  ASSERT_EQ(why, "");
  const std::string repository = "kestrix-e2e/pushed";
  const std::string image = std::string(Engine::kRegistry) + "/" + repository + ":7";
  EXPECT_EQ(Engine::RegistryTags(repository), std::vector<std::string>{});

  auto build = BuildStep("pushed", image);
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  auto push = engine_->Docker({"push", image}, work_.path());
  EXPECT_EQ(push.status, 0) << push.out << push.err;
  EXPECT_EQ(Engine::RegistryTags(repository), std::vector<std::string>{"7"});

  engine_->StopRegistry();
  EXPECT_FALSE(PortAcceptsConnections(Engine::kRegistryPort));
}

}  // namespace
}  // namespace kestrix::testing
