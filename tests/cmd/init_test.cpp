// The renaming half of `step init`: word replacement, the step name check, the
// override prompt and the folder moves, run in-process inside a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "step/descriptor.h"
#include "step/scaffold.h"
#include "step/templates.h"
#include "support/process.h"
#include "support/result.h"
#include "support/runtime.h"
#include "util/text.h"

namespace kestrix::cmd {
namespace {

using namespace ::kestrix::step;

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Works inside a fresh folder (renameStep uses paths relative to the working
// directory) and returns to the old one afterwards.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }

  // A downloaded template folder and, optionally, a taken name with a file of the user's.
  void MakeTemplate() {
    fs::create_directory("template");
    WriteFile("template/Dockerfile", "COPY [\"template/step.sh\", \"/root/\"]\n");
    WriteFile("template/step.yaml", "name: template\nsign: Template-templates\n");
    WriteFile("template/step.sh", "echo template\n");
  }
  void MakeTakenName(const std::string& name) {
    fs::create_directories(name + "/inner");
    WriteFile(name + "/inner/mine.txt", "keep me?");
  }

  TempDir dir_;
  fs::path old_;
};

// What step init NAME puts in NAME/.gitignore.
const std::string kIgnored = "params.env\n.params.env.tmp-*\n";

util::ExitRequest ExitOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const util::ExitRequest& request) {
    return request;
  }
  ADD_FAILURE() << "the action did not end the process";
  return {};
}

// The failure of a renaming step; a test failure when it succeeded.
util::Failure FailureIn(const util::Result<void, util::Failure>& result) {
  if (result) {
    ADD_FAILURE() << "no failure";
    return {};
  }
  return result.error();
}

TEST_F(InitTest, ReplaceSubstitutesEveryExactOccurrenceOnce) {
  struct Case {
    std::string content, to, expected;
  };
  const std::vector<Case> cases{
      {"name: template\n", "echo", "name: echo\n"},
      {"Template templates TEMPLATE", "echo", "Template echos TEMPLATE"},
      {"templatetemplate", "x", "xx"},
      {"templattemplatee", "x", "templatxe"},
      // The replacement is not scanned again.
      {"a template b", "my-template", "a my-template b"},
      {"template", "", ""},
      {"nothing to do\n", "echo", "nothing to do\n"},
      {"", "echo", ""},
      {std::string("bin\0template\xff", 13), "z", std::string("bin\0z\xff", 6)},
  };
  for (const auto& c : cases) {
    WriteFile("file", c.content);
    ASSERT_TRUE(replace("file", "template", c.to)) << "content: " << c.content;
    EXPECT_EQ(ReadFile("file"), c.expected) << "content: " << c.content;
  }
}

TEST_F(InitTest, ReplaceKeepsTheFileMode) {
  WriteFile("file", "template");
  ASSERT_EQ(chmod("file", 0640), 0);
  ASSERT_TRUE(replace("file", "template", "echo"));
  struct stat info {};
  ASSERT_EQ(stat("file", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile("file"), "echo");
}

TEST_F(InitTest, ReplaceFailureIsAPlainLineWithTheSystemText) {
  auto missing = FailureIn(replace("template/Dockerfile", "template", "echo"));
  EXPECT_EQ(missing.shown, util::Shown::PlainLine);
  EXPECT_NE(missing.text.find("template/Dockerfile"), std::string::npos) << missing.text;
  EXPECT_NE(missing.text.find("No such file or directory"), std::string::npos) << missing.text;

  fs::create_directory("folder");
  auto folder = FailureIn(replace("folder", "template", "echo"));
  EXPECT_EQ(folder.shown, util::Shown::PlainLine);
  EXPECT_NE(folder.text.find("Is a directory"), std::string::npos) << folder.text;

  if (!testing::RunsAsRoot()) {
    WriteFile("locked", "template");
    ASSERT_EQ(chmod("locked", 0444), 0);
    auto locked = FailureIn(replace("locked", "template", "echo"));
    EXPECT_EQ(locked.shown, util::Shown::PlainLine);
    EXPECT_NE(locked.text.find("Permission denied"), std::string::npos) << locked.text;
    EXPECT_EQ(ReadFile("locked"), "template");
  }
}

TEST_F(InitTest, StepNameCheck) {
  for (const std::string unsafe :
       {"a/b", "/abs", "../up", "a\\b", "..\\up", "trailing/", ".", "..", "template", ".step",
        // What could change how step.yaml reads: a key, an anchor, a new line, a comment, quotes.
        "a: b", "&anc", "x\nimage: evil", "a#b", "\"q\"", "my step", "tab\t", "null", "NULL",
        // A leading "-", "_" or ".".
        "-x", "_x", "...", ".steps",
        // Controls, YAML's own line breaks and bytes that are not UTF-8.
        "a\x01", "a\x7f",
        "a\xc2\x85"
        "b",
        "a\xe2\x80\xa8"
        "b",
        "a\xe2\x80\xa9"
        "b",
        "a\xc2\x9b", "a\xff", "a\xc3", "a\xef\xbf\xbe"}) {
    std::optional<std::string> error = kestrix::testing::FailureOf(CheckStepName(unsafe));
    ASSERT_TRUE(error) << unsafe;
    EXPECT_NE(error->find(util::Quote(unsafe)), std::string::npos) << *error;
  }
  for (const std::string safe : {"", "echo", "Template", "templates", "x-1_2.3", "a.", "nullable", "\xc3\xa9",
                                 "\xe6\xad\xa5\xe9\xaa\xa4",
                                 "a\xc2\xa0"
                                 "b",
                                 "\xf0\x9f\x98\x80"})
    EXPECT_TRUE(CheckStepName(safe)) << safe;
  // The message says what is allowed.
  EXPECT_NE(CheckStepName("a: b").error().find("only ASCII letters and digits"), std::string::npos);
}

// A name the check lets through reads back from the renamed project as its
// name and its sign, whatever its script.
TEST_F(InitTest, AllowedNamesReadBackFromTheDescriptor) {
  for (const std::string name : {"echo", "\xe6\xad\xa5\xe9\xaa\xa4-1", "123", "true", "a.b"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(CheckStepName(name));
    MakeTemplate();
    WriteFile("template/step.yaml", "name: template\nsign: template\n");
    std::istringstream in;
    std::ostringstream out;
    ASSERT_TRUE(renameStep(name, in, out));
    step::StepDesc desc = getStepDesc(readStep(name + "/").value()).value();
    EXPECT_EQ(desc.Name, name);
    EXPECT_EQ(desc.Sign, name);
    fs::remove_all(name);
  }
}

TEST_F(InitTest, UnsafeNameEndsInitBeforeAnythingIsMade) {
  for (const std::string unsafe : {"../escape", ".", "template", ".step"}) {
    testing::TestRuntime runtime;
    auto exit = ExitOf([&] { Init(runtime.Context({unsafe, "more"})); });
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.shown, util::Shown::LogLine);
    EXPECT_EQ(exit.text, CheckStepName(unsafe).error());
    EXPECT_TRUE(fs::is_empty(".")) << unsafe;
  }
}

TEST_F(InitTest, OverridePromptTakesTheFirstWord) {
  struct Case {
    std::string input;
    bool overrides;
  };
  const std::vector<Case> cases{
      {"y\n", true},    {"Y\n", true},   {"  Y more words\n", true}, {"\tY\r\n", true},
      {"N\n", false},   {"\n", false},   {"yes\n", false},           {"", false},
      {"   \n", false}, {"Yy\n", false}, {"n y\n", false},
  };
  for (const auto& c : cases) {
    MakeTemplate();
    MakeTakenName("echo");
    std::istringstream in(c.input);
    std::ostringstream out;
    ASSERT_TRUE(renameStep("echo", in, out)) << c.input;
    EXPECT_EQ(out.str(), "echo already exist, override? [Y/N]") << c.input;
    if (c.overrides) {
      EXPECT_FALSE(fs::exists("template")) << c.input;
      EXPECT_FALSE(fs::exists("echo/inner")) << c.input;
      EXPECT_EQ(ReadFile("echo/step.yaml"), "name: echo\nsign: Template-echos\n");
    } else {
      EXPECT_EQ(ReadFile("echo/inner/mine.txt"), "keep me?") << c.input;
      EXPECT_FALSE(fs::exists("echo/step.yaml")) << c.input;
      // Left, the downloaded template would block every later step init NAME.
      EXPECT_FALSE(fs::exists("template")) << c.input;
    }
    fs::remove_all("echo");
    fs::remove_all("template");
  }
}

TEST_F(InitTest, RenameSubstitutesAndMovesWithoutAskingWhenTheNameIsFree) {
  MakeTemplate();
  std::istringstream in;
  std::ostringstream out;
  ASSERT_TRUE(renameStep("my-template", in, out));
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists("template"));
  EXPECT_EQ(ReadFile("my-template/Dockerfile"), "COPY [\"my-template/step.sh\", \"/root/\"]\n");
  EXPECT_EQ(ReadFile("my-template/step.yaml"), "name: my-template\nsign: Template-my-templates\n");
  EXPECT_EQ(ReadFile("my-template/step.sh"), "echo template\n");
  EXPECT_EQ(ReadFile("my-template/.gitignore"), kIgnored) << "the fetched credentials stay out of git";
}

TEST_F(InitTest, GitignoreGainsTheParamsFileOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no .gitignore
    std::string after;
  } cases[] = {
      {"none yet", std::nullopt, kIgnored},
      {"empty", "", kIgnored},
      {"other lines", "build/\n*.log\n", "build/\n*.log\n" + kIgnored},
      {"no final line feed", "build/", "build/\n" + kIgnored},
      {"one already there", "a\nparams.env\nb\n", "a\nparams.env\nb\n.params.env.tmp-*\n"},
      {"both there, rooted, CR LF", "/params.env\r\n/.params.env.tmp-*\r\n",
       "/params.env\r\n/.params.env.tmp-*\r\n"},
      {"a longer name is not it", "params.env.bak\n#params.env\n",
       "params.env.bak\n#params.env\n" + kIgnored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("proj");
    fs::create_directory("proj");
    if (c.before) WriteFile("proj/.gitignore", *c.before);
    ASSERT_EQ(testing::FailureOf(IgnoreParamsFile("proj")), std::nullopt);
    EXPECT_EQ(ReadFile("proj/.gitignore"), c.after);
  }
  // One the template brings is merged and moves with it.
  MakeTemplate();
  WriteFile("template/.gitignore", "target/\n");
  std::istringstream in;
  std::ostringstream out;
  ASSERT_TRUE(renameStep("echo", in, out));
  EXPECT_EQ(ReadFile("echo/.gitignore"), "target/\n" + kIgnored);
}

TEST_F(InitTest, AnExistingTemplateFolderIsRefused) {
  EXPECT_EQ(testing::FailureOf(CheckNoTemplateFolder(dir_.path())), std::nullopt);
  for (auto make : std::vector<std::function<void()>>{[] { fs::create_directory("template"); },
                                                      [] { WriteFile("template", "a file"); },
                                                      [] { fs::create_symlink("nowhere", "template"); }}) {
    make();
    EXPECT_EQ(testing::FailureOf(CheckNoTemplateFolder(dir_.path())),
              dir_.path() +
                  "/template already exists: step init NAME downloads into a folder of that name and "
                  "moves it to NAME; rename or remove it first, or run step init elsewhere");
    fs::remove_all("template");
  }
}

TEST_F(InitTest, OverrideReplacesAFileAndLeavesASymlinkTargetAlone) {
  MakeTemplate();
  WriteFile("echo", "a plain file");
  std::istringstream yes("y\n");
  std::ostringstream out;
  ASSERT_TRUE(renameStep("echo", yes, out));
  EXPECT_TRUE(fs::is_directory("echo"));
  EXPECT_TRUE(fs::exists("echo/Dockerfile"));

  // A name that is a link to a folder elsewhere: the link goes, the folder stays.
  fs::remove_all("echo");
  MakeTemplate();
  MakeTakenName("elsewhere");
  fs::create_directory_symlink("elsewhere", "echo");
  std::istringstream yesAgain("Y\n");
  ASSERT_TRUE(renameStep("echo", yesAgain, out));
  EXPECT_FALSE(fs::is_symlink("echo"));
  EXPECT_TRUE(fs::exists("echo/step.sh"));
  EXPECT_EQ(ReadFile("elsewhere/inner/mine.txt"), "keep me?");
}

TEST_F(InitTest, OverrideWithoutTemplateFolderFails) {
  MakeTakenName("echo");
  std::optional<std::string> failure = testing::FailureOf(overrideStepDir("echo"));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("No such file or directory"), std::string::npos) << *failure;
  // The removal had already happened and is not undone.
  EXPECT_FALSE(fs::exists("echo"));
}

// The renaming stops at its first failure and says how it is shown: a file
// it cannot rewrite as a plain line, the .gitignore or the move as a logger line.
TEST_F(InitTest, RenameStopsAtTheFirstFailureInItsForm) {
  struct Case {
    const char* what;
    std::function<void()> make;
    util::Shown shown;
    std::string mentions;
  } cases[] = {
      {"no template", [] {}, util::Shown::PlainLine, "template/Dockerfile"},
      {"no descriptor",
       [this] {
         MakeTemplate();
         fs::remove("template/step.yaml");
       },
       util::Shown::PlainLine, "template/step.yaml"},
      {"a folder for .gitignore",
       [this] {
         MakeTemplate();
         fs::create_directory("template/.gitignore");
       },
       util::Shown::LogLine, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    std::istringstream in;
    std::ostringstream out;
    util::Failure failure = FailureIn(renameStep("echo", in, out));
    EXPECT_EQ(failure.shown, c.shown);
    EXPECT_NE(failure.text.find(c.mentions), std::string::npos) << failure.text;
    EXPECT_FALSE(fs::exists("echo")) << "moved after a failure";
    fs::remove_all("template");
  }
}

// The whole of step init in-process: the store is a fake HTTP client that
// serves every file as its own URL path, unless the path is `failing`.
class InitWithStore : public InitTest {
 protected:
  InitWithStore() : runtime_(http_.Client()) {
    runtime_.runtime().workingDirectory = dir_.path();
    runtime_.runtime().endpoints.TemplateBaseUrl = "https://store.test";
    http_.Answer([this](const api::HttpRequest& request) {
      const std::string path = request.url.substr(std::string("https://store.test/").size());
      if (path == failing_) {
        api::HttpResponse missing;
        missing.status = 404;
        missing.body = "no such file";
        return missing;
      }
      return testing::Ok("served " + path + "\n");
    });
  }
  // The run of step init with these words and this input; the fatal end, if any.
  std::optional<util::ExitRequest> InitWith(std::vector<std::string> words, const std::string& input = "") {
    runtime_.SetInput(input);
    try {
      EXPECT_EQ(testing::FailureOf(Init(runtime_.Context(std::move(words)))), std::nullopt);
    } catch (const util::ExitRequest& request) {
      return request;
    }
    return std::nullopt;
  }
  // The names in the working folder, sorted.
  static std::vector<std::string> Entries(const std::string& folder = ".") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::FakeHttp http_;
  std::string failing_;
  testing::TestRuntime runtime_;
};

TEST_F(InitWithStore, MakesTheProjectAndTheScriptsAndNothingElse) {
  ASSERT_EQ(InitWith({"echo"}), std::nullopt);
  EXPECT_EQ(Entries(), (std::vector<std::string>{".step", "echo"}));
  EXPECT_EQ(ReadFile("echo/step.yaml"), "served echo/step.yaml\n");
  EXPECT_EQ(ReadFile("echo/step.sh"), "served template/step.sh\n");
  EXPECT_EQ(ReadFile(".step/redline.sh"), "served .step/redline.sh\n");
  EXPECT_EQ(ReadFile("echo/tests/basic.yaml"), std::string(kTemplateTestCase)) << "the template's test case";
  EXPECT_EQ(Entries(".step").size(), StepFiles.size());
  EXPECT_EQ(runtime_.Out(), "");
  EXPECT_EQ(http_.Sent().size(), TemplateFiles.size() + StepFiles.size());

  // Without a name into folders that are there: files replaced by name, keeping their mode.
  WriteFile(".step/mine.txt", "mine");
  ASSERT_EQ(chmod(".step/exec.sh", 0750), 0);
  ASSERT_EQ(InitWith({}), std::nullopt);
  EXPECT_EQ(Entries(), (std::vector<std::string>{".step", "echo", "template"}));
  EXPECT_EQ(ReadFile(".step/mine.txt"), "mine");
  EXPECT_EQ(testing::ModeOf(".step/exec.sh"), 0750u);
  EXPECT_EQ(ReadFile("template/step.yaml"), "served template/step.yaml\n");

  // A test case of one's own in its place is kept.
  WriteFile("template/tests/basic.yaml", "mine\n");
  ASSERT_EQ(InitWith({}), std::nullopt);
  EXPECT_EQ(ReadFile("template/tests/basic.yaml"), "mine\n");
}

// A link where step init writes would have the download overwrite what it
// points to: refused, naming it, before anything is written.
TEST_F(InitWithStore, ALinkInEitherFolderIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* link;  // made to point to "elsewhere" (a folder for a folder)
    std::vector<std::string> words;
  } cases[] = {
      {".step", {"echo"}}, {".step/entry.sh", {"echo"}}, {".step/redline.sh", {}},
      {"template", {}},    {"template/step.sh", {}},     {"template/Dockerfile", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(".step");
    fs::remove_all("template");
    fs::remove_all("elsewhere");
    const bool folder = !fs::path(c.link).has_parent_path();
    if (folder) {
      fs::create_directory("elsewhere");
      WriteFile("elsewhere/entry.sh", "the user's own");
      fs::create_directory_symlink(fs::absolute("elsewhere"), c.link);
    } else {
      fs::create_directory(fs::path(c.link).parent_path());
      WriteFile("elsewhere", "the user's own");
      fs::create_symlink(fs::absolute("elsewhere"), c.link);
    }
    const auto before = Entries();
    const std::size_t sent = http_.Sent().size();
    auto exit = InitWith(c.words);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 1);
    EXPECT_EQ(exit->text,
              dir_.path() + "/" + c.link +
                  " is a symbolic link: step init writes only its own files, never through a link; "
                  "remove the link or run step init elsewhere");
    EXPECT_EQ(ReadFile(folder ? "elsewhere/entry.sh" : "elsewhere"), "the user's own");
    if (folder) {
      EXPECT_EQ(Entries("elsewhere"), std::vector<std::string>{"entry.sh"});
    }
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(http_.Sent().size(), sent) << "downloaded after all";
  }
}

TEST_F(InitWithStore, AFailedDownloadLeavesNothingBehind) {
  for (std::string failing :
       {"template/step.yaml", "template/Dockerfile", ".step/logger.sh", ".step/redline.sh"}) {
    SCOPED_TRACE(failing);
    failing_ = failing;
    auto exit = InitWith({"echo"});
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 1);
    EXPECT_TRUE(testing::Contains(exit->text, "https://store.test/" + failing)) << exit->text;
    EXPECT_TRUE(Entries().empty());
  }
  // Folders of the user's stay as they were.
  fs::create_directory(".step");
  WriteFile(".step/exec.sh", "the user's own");
  auto exit = InitWith({});
  ASSERT_TRUE(exit);
  EXPECT_EQ(Entries(), std::vector<std::string>{".step"});
  EXPECT_EQ(Entries(".step"), std::vector<std::string>{"exec.sh"});
  EXPECT_EQ(ReadFile(".step/exec.sh"), "the user's own");
}

TEST_F(InitWithStore, DecliningTheOverrideKeepsTheFolderAndLeavesNoTemplate) {
  for (const std::string input : {"N\n", "\n", "", "yes\n"}) {
    SCOPED_TRACE(input);
    MakeTakenName("echo");
    ASSERT_EQ(InitWith({"echo"}, input), std::nullopt);
    EXPECT_EQ(Entries(), (std::vector<std::string>{".step", "echo"}));
    EXPECT_EQ(Entries("echo"), std::vector<std::string>{"inner"});
    EXPECT_EQ(ReadFile("echo/inner/mine.txt"), "keep me?");
  }
  // And a later step init NAME is not blocked.
  ASSERT_EQ(InitWith({"echo"}, "y\n"), std::nullopt);
  EXPECT_EQ(ReadFile("echo/step.yaml"), "served echo/step.yaml\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{".step", "echo"}));
}

}  // namespace
}  // namespace kestrix::cmd
