// `step diff` and `step publish --refuse-breaking` end to end: versions are
// published to the sandbox's catalogue with a fake docker, then the local
// step.yaml is compared with them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"
#include "support/step_user.h"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

// Builds small step descriptors from shared fragments, publishes some of them and then changes the
// local step.yaml to see how the tool judges the difference. A test normally calls Publish,
// overwrites step.yaml and runs `step diff` or `step publish` through Kestrix. Besides output and
// status, the tests look at three traces: the descriptor the catalogue now returns, the PUT
// requests in the sandbox's log, and the calls that reached the fake docker. Version numbers come
// from the order of publishing within a test, not from the constants' names.
const std::string kHead = "name: Greeter\nsign: greeter-diff\n";
const std::string kWhom = "  - {label: Whom to greet, name: GREETING_NAME, type: input}\n";
// Carries a default value, unlike kWhom; adding this item is expected to be compatible, while
// dropping kWhom's is expected to be breaking.
const std::string kGreeting = "  - {label: Greeting, name: GREETING, type: input, value: Hello}\n";

// Also runs while the program starts, to fill kVersion1 and kVersion2, so kHead, kWhom and
// kGreeting must stay defined above those two. `items` is pasted under `items:` as it is and needs
// its own indentation and final line feed.
std::string Descriptor(const std::string& tag, const std::string& items) {
  return kHead + "image: registry.example/e2e/greeter:" + tag + "\nitems:\n" + items;
}

// Version 1 asks whom to greet; version 2 adds an optional greeting.
const std::string kVersion1 = Descriptor("1.0", kWhom);
// Becomes version 2 only when kVersion1 was published before it. Tests that publish this one first
// see it reported as version 1.
const std::string kVersion2 = Descriptor("1.1", kWhom + kGreeting);

class DiffTest : public ::testing::Test {
 protected:
  DiffTest() : sandbox_({"--user-token", kUserToken, "--quiet"}, log_ / "sandbox.log") {
    fs::create_directory(work_ / "greeter");
    WriteFile(work_ / "greeter/Dockerfile", "FROM scratch\n");
  }

  // The tool run from the folder that holds the project, with `docker`.
  ProcessResult Kestrix(const std::vector<std::string>& args, const FakeDocker& docker) {
    // The working folder is set after WithDocker has returned its options, because the arguments
    // name the project as `greeter`, relative to work_.
    ProcessOptions options = WithDocker(home_.options(), docker);
    options.cwd = work_.path();
    return RunTool(args, options);
  }
  // Preparatory runs use publisher_, so a test that passes its own FakeDocker finds only the calls
  // of the run it examines.
  ProcessResult Kestrix(const std::vector<std::string>& args) { return Kestrix(args, publisher_); }

  // Returns void because ASSERT_EQ leaves the function with a plain return. The published text
  // stays behind as the local step.yaml, so a test must overwrite it to create a difference.
  void Publish(const std::string& yaml) {
    WriteFile(work_ / "greeter/step.yaml", yaml);
    ProcessResult result = Kestrix({"step", "publish", "greeter"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
  }

  // The current descriptor in the catalogue, as `step get --json` gives it.
  std::string Published() {
    // A failed lookup becomes a text that no descriptor equals, so the caller's comparison fails
    // and shows the reason.
    ProcessResult result = Kestrix({"step", "get", "--json", "greeter-diff"});
    if (result.status != 0) return "(not found)";
    return nlohmann::json::parse(result.out).at("stepYaml").get<std::string>();
  }

  // Counts the log lines that begin with `PUT `; each match adds 1 as a converted bool. Earlier
  // calls of Publish are in the log too, so callers compare two counts instead of expecting zero.
  std::size_t Sent() {
    std::size_t puts = 0;
    for (const std::string& request : RequestLog(log_ / "sandbox.log")) puts += request.rfind("PUT ", 0) == 0;
    return puts;
  }

  // Must be declared before sandbox_: members are constructed in this order, and the sandbox is
  // given a path inside this folder. Destruction runs backwards, so the folder also outlives the
  // sandbox.
  TempDir log_;
  Sandbox sandbox_;
  SignedInHome home_;
  FakeDocker publisher_;
  TempDir work_;
};

TEST_F(DiffTest, ANeverPublishedSignHasEveryItemNew) {
  WriteFile(work_ / "greeter/step.yaml", kVersion1);
  // With nothing to compare against there is no breaking change, so `--exit-code` still gives 0.
  // The JSON form has to stay a document, hence an empty array in place of the sentence.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"step", "diff", "greeter"}, "not published yet: every item is new\n"},
      {{"step", "diff", "--exit-code", "greeter"}, "not published yet: every item is new\n"},
      {{"step", "diff", "--json", "greeter"}, "[]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.at(2));
    ProcessResult result = Kestrix(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
}

TEST_F(DiffTest, ComparesWithTheNewestOrAnOlderVersion) {
  Publish(kVersion1);
  Publish(kVersion2);
  // GREETING_NAME is gone; the greeting moved first, under comments.
  WriteFile(work_ / "greeter/step.yaml", "# Greets the world now.\n" + Descriptor("1.2", kGreeting));
  // Against version 2 there are two changes, the image and the lost item. Against version 1 the
  // greeting is new as well, which makes three. Neither the added comment line nor the new
  // position of the greeting is counted. An unknown version ends with 1 even without
  // `--exit-code`.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"step", "diff", "greeter"},
       0,
       "Changes from \"greeter-diff\" version 2:\n"
       "compatible: image: \"registry.example/e2e/greeter:1.1\" -> \"registry.example/e2e/greeter:1.2\"\n"
       "breaking: item removed \"GREETING_NAME\"\n"
       "2 changes, 1 breaking\n"},
      {{"step", "diff", "-v", "1", "greeter"},
       0,
       "Changes from \"greeter-diff\" version 1:\n"
       "compatible: image: \"registry.example/e2e/greeter:1.0\" -> \"registry.example/e2e/greeter:1.2\"\n"
       "breaking: item removed \"GREETING_NAME\"\n"
       "compatible: item added \"GREETING\"\n"
       "3 changes, 1 breaking\n"},
      {{"step", "diff", "--exit-code", "--version", "1", "greeter"}, 1, ""},
      {{"step", "diff", "-v", "9", "greeter"}, 1, "Step greeter-diff not found with version 9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.at(2));
    ProcessResult result = Kestrix(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    // An empty `out` means that only the status is of interest, as in the `--exit-code` row.
    if (!c.out.empty()) {
      EXPECT_EQ(result.out, c.out);
    }
  }
}

TEST_F(DiffTest, ExitCodeIsOneOnlyForABreakingChange) {
  Publish(kVersion2);
  // The rows differ from the published text in nothing, in the image tag, and in a missing item.
  // Each is run twice, as plain `step diff` must end with 0 even for the breaking one.
  struct Case {
    const char* what;
    std::string local;
    int status;
  } cases[] = {
      {"no change", kVersion2, 0},
      {"a compatible change", Descriptor("1.2", kWhom + kGreeting), 0},
      {"a breaking change", Descriptor("1.1", kGreeting), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(work_ / "greeter/step.yaml", c.local);
    EXPECT_EQ(Kestrix({"step", "diff", "greeter"}).status, 0);
    EXPECT_EQ(Kestrix({"step", "diff", "--exit-code", "greeter"}).status, c.status);
  }
}

TEST_F(DiffTest, JsonIsTheArrayOfChangesAlone) {
  Publish(kVersion1);
  // The label stays and the name changes, so the tool should report one rename, not a removal and
  // an addition. The image tag is unchanged and must not appear in the result.
  WriteFile(work_ / "greeter/step.yaml",
            Descriptor("1.0", "  - {label: Whom to greet, name: WHOM, type: input}\n" + kGreeting));
  ProcessResult result = Kestrix({"step", "diff", "--json", "--exit-code", "greeter"});
  EXPECT_EQ(result.status, 1) << result.err;
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"what": "item renamed", "item": "WHOM", "from": "GREETING_NAME", "to": "WHOM", "breaking": true},
    {"what": "item added", "item": "GREETING", "from": "", "to": "", "breaking": false}
  ])");
  // Parsing the whole output also proves that no heading or summary surrounds the array, since
  // extra text would make the parser throw.
  EXPECT_EQ(nlohmann::json::parse(result.out), expected) << result.out;
}

TEST_F(DiffTest, PublishRefusesABreakingChangeBeforeBuildingUnlessAllowed) {
  Publish(kVersion2);
  const std::string breaking = Descriptor("2.0", kGreeting);
  WriteFile(work_ / "greeter/step.yaml", breaking);
  // Taken after the first publish, so that any later rise comes from the runs under test.
  const std::size_t sent = Sent();
  // Says version 1 although kVersion2 was published: it is the first version this test's catalogue
  // received.
  const std::string changes =
      "Changes from \"greeter-diff\" version 1:\n"
      "compatible: image: \"registry.example/e2e/greeter:1.1\" -> \"registry.example/e2e/greeter:2.0\"\n"
      "breaking: item removed \"GREETING_NAME\"\n"
      "2 changes, 1 breaking\n";
  struct Case {
    std::vector<std::string> args;
    std::string last;  // the line after the changes
  } refused[] = {
      {{"step", "publish", "--refuse-breaking", "greeter"},
       "Publish refused: breaking changes (--allow-breaking publishes them anyway).\n"},
      {{"step", "publish", "--refuse-breaking", "--dry-run", "greeter"},
       "Dry run: the publish would be refused for its breaking changes; nothing was built.\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args.at(3));
    // A fresh one for each case, so an empty call list speaks for that run alone. Together with
    // the unchanged PUT count it shows that the refusal comes before any build, push or upload.
    FakeDocker docker;
    ProcessResult result = Kestrix(c.args, docker);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, changes + c.last);
    EXPECT_TRUE(docker.Calls().empty()) << "nothing built or pushed";
    EXPECT_EQ(Sent(), sent) << "nothing sent";
  }
  EXPECT_EQ(Published(), kVersion2);

  // A dry run that would pass says so, then builds as usual.
  ProcessResult dryRun =
      Kestrix({"step", "publish", "--refuse-breaking", "--allow-breaking", "--dry-run", "greeter"});
  EXPECT_EQ(dryRun.status, 0) << dryRun.err;
  // Looks for one unbroken stretch, which fixes the order: the changes, then the verdict, then the
  // build.
  EXPECT_TRUE(
      Contains(dryRun.out, changes + "Dry run: the publish would not be refused.\nfake docker: build\n"))
      << dryRun.out;
  // Even a dry run that passes and builds must send nothing to the service.
  EXPECT_EQ(Sent(), sent);

  ProcessResult allowed = Kestrix({"step", "publish", "--refuse-breaking", "--allow-breaking", "greeter"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  // Compared in full: the changes are still listed when they are allowed, and build comes before
  // push.
  EXPECT_EQ(allowed.out, changes + "fake docker: build\nfake docker: push\n");
  EXPECT_EQ(Published(), breaking);
}

TEST_F(DiffTest, PublishGoesAheadWithACompatibleChange) {
  Publish(kVersion1);
  WriteFile(work_ / "greeter/step.yaml", kVersion2);
  FakeDocker docker;
  ProcessResult result = Kestrix({"step", "publish", "--refuse-breaking", "greeter"}, docker);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "Changes from \"greeter-diff\" version 1:\n"
      "compatible: image: \"registry.example/e2e/greeter:1.0\" -> \"registry.example/e2e/greeter:1.1\"\n"
      "compatible: item added \"GREETING\"\n"
      "2 changes, 0 breaking\n"
      "fake docker: build\nfake docker: push\n");
  // Exactly the build and the push; the comparison itself must not call docker.
  EXPECT_EQ(docker.Calls().size(), 2u);
  EXPECT_EQ(Published(), kVersion2);
}

}  // namespace
}  // namespace kestrix::testing
