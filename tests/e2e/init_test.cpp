// `step init` end to end: the sandboxed tool downloading from the sandbox's
// template store into a fresh working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "step/templates.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "util/text.h"

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

// The expected side of the comparisons. Downloads are checked against the files in this folder, so
// an edited template needs no edit in the tests that use the default store.
const std::string kTemplates = std::string(KESTRIX_SOURCE_DIR) + "/templates";

// Builds the text a template should become. It searches the input and not its own output, so a
// name that holds the word is not replaced again: "a template" with "my-template" gives "a
// my-template".
std::string Substituted(std::string text, const std::string& name) {
  std::string out;
  std::size_t pos = 0;
  // The 8 is the length of "template". For "x template y" the hit is at 2, "x " and the name are
  // appended, and the search goes on at 10.
  for (std::size_t hit; (hit = text.find("template", pos)) != std::string::npos; pos = hit + 8)
    out += text.substr(pos, hit - pos) + name;
  // With no hit pos is still 0 and the whole text comes back; with a hit at the very end the rest
  // is empty.
  return out + text.substr(pos);
}

// One working folder and one home per run of the tool.
class InitE2E : public ::testing::Test {
 protected:
  // Runs `step init` plus `words` in work_, with home_ as HOME so that the tester's own settings
  // stay out of it. Without `input` a question from the tool finds its input already ended.
  ProcessResult Init(const std::vector<std::string>& words, const std::string& input = "") {
    ProcessOptions options;
    options.cwd = work_.path();
    options.env["HOME"] = home_.path();
    options.input = input;
    std::vector<std::string> args{"step", "init"};
    args.insert(args.end(), words.begin(), words.end());
    return RunTool(args, options);
  }
  std::string Work(const std::string& name) const { return work_ / name; }

  // A store of its own: every file holds `content` unless named in `skip`.
  static void WriteStore(const TempDir& store, const std::string& content, const std::string& skip = "") {
    fs::create_directories(store / "template");
    fs::create_directories(store / ".step");
    // `skip` is a path relative to the store, folder included, so ".step/logger.sh" leaves out
    // that one file and nothing under template/.
    for (auto name : step::TemplateFiles)
      if ("template/" + std::string(name) != skip)
        WriteFile(store / ("template/" + std::string(name)), content);
    for (auto name : step::StepFiles)
      if (".step/" + std::string(name) != skip) WriteFile(store / (".step/" + std::string(name)), content);
  }

  // Kept apart so that the is_empty checks on the working folder are not disturbed by anything the
  // tool puts into its home. gtest builds a new fixture for each test, so both start fresh.
  TempDir work_, home_;
};

TEST_F(InitE2E, WithoutANameLeavesTheDownloadsAsServed) {
  Sandbox sandbox;
  // The child inherits the umask. Fixing it at 022 makes the modes below independent of the
  // tester's shell: 0666 becomes 0644 for files and 0777 becomes 0755 for folders. It is put back
  // before the first check.
  mode_t old = umask(022);
  auto result = Init({});
  umask(old);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // The names come from the tool's own list, so a template added there is compared here without a
  // change to this test.
  for (auto name : step::TemplateFiles) {
    std::string file = "template/" + std::string(name);
    EXPECT_EQ(ReadFile(Work(file)), ReadFile(kTemplates + "/" + file)) << file;
    EXPECT_EQ(ModeOf(Work(file)), 0644u) << file;
  }
  for (auto name : step::StepFiles) {
    std::string file = ".step/" + std::string(name);
    EXPECT_EQ(ReadFile(Work(file)), ReadFile(kTemplates + "/" + file)) << file;
  }
  EXPECT_EQ(ModeOf(Work("template")), 0755u);
  EXPECT_EQ(ModeOf(Work(".step")), 0755u);
}

TEST_F(InitE2E, WithANameMakesAProjectThatPassesTheChecks) {
  Sandbox sandbox;
  // The second word must have no effect: the project is called echo and nothing is printed about
  // the extra argument.
  auto result = Init({"echo", "ignored"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(Work("template")));
  EXPECT_EQ(ReadFile(Work("echo/Dockerfile")),
            Substituted(ReadFile(kTemplates + "/template/Dockerfile"), "echo"));
  EXPECT_EQ(ReadFile(Work("echo/step.yaml")),
            Substituted(ReadFile(kTemplates + "/template/step.yaml"), "echo"));
  // Compared without Substituted, because step.sh must arrive unchanged even in a named project.
  EXPECT_EQ(ReadFile(Work("echo/step.sh")), ReadFile(kTemplates + "/template/step.sh"));
  EXPECT_EQ(ReadFile(Work(".step/local.sh")), ReadFile(kTemplates + "/.step/local.sh"));
  EXPECT_EQ(ReadFile(Work("echo/.gitignore")), "params.env\n.params.env.tmp-*\n");

  ProcessOptions options;
  options.cwd = work_.path();
  options.env["HOME"] = home_.path();
  // Run in the same working folder, so it checks the project just made: a new project has to pass
  // with no edits and no output.
  auto valid = RunTool({"step", "valid", "echo"}, options);
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");

  // The alias, with a name that itself holds the word.
  auto alias = RunTool({"step", "i", "my-template"}, options);
  EXPECT_EQ(alias.status, 0) << alias.err;
  // A replacement that scanned its own output would yield "my-my-template" here.
  EXPECT_EQ(ReadFile(Work("my-template/step.yaml")),
            Substituted(ReadFile(kTemplates + "/template/step.yaml"), "my-template"));
}

TEST_F(InitE2E, ATakenNameIsOverriddenOnlyOnAY) {
  Sandbox sandbox;
  struct Case {
    std::string input;
    bool overrides;
  };
  // The first word of the answer decides, and it must be exactly y or Y. Leading blanks and later
  // words do not matter, while "yes", an empty line and ended input all count as no.
  const std::vector<Case> cases{{"y\n", true},  {"Y\n", true}, {"  Y more words\n", true},
                                {"N\n", false}, {"\n", false}, {"yes\n", false},
                                {"", false}};
  for (const auto& c : cases) {
    // A nested folder, so that an override has to remove a whole tree and cannot pass by writing
    // over single files.
    fs::create_directories(Work("echo/old"));
    WriteFile(Work("echo/old/mine.txt"), "mine");
    auto result = Init({"echo"}, c.input);
    // Declining is a normal end, so the status is 0 for both answers.
    EXPECT_EQ(result.status, 0) << c.input << result.err;
    EXPECT_EQ(result.out, "echo already exist, override? [Y/N]") << c.input;
    EXPECT_EQ(result.err, "") << c.input;
    if (c.overrides) {
      EXPECT_FALSE(fs::exists(Work("echo/old"))) << c.input;
      EXPECT_FALSE(fs::exists(Work("template"))) << c.input;
      EXPECT_TRUE(fs::exists(Work("echo/step.sh"))) << c.input;
    } else {
      EXPECT_EQ(ReadFile(Work("echo/old/mine.txt")), "mine") << c.input;
      EXPECT_FALSE(fs::exists(Work("echo/step.sh"))) << c.input;
      EXPECT_FALSE(fs::exists(Work("template"))) << c.input;
    }
    // The next round needs a free name to fill again. The .step folder stays, so later rounds also
    // run with the scripts already in place.
    fs::remove_all(Work("echo"));
    fs::remove_all(Work("template"));
  }
}

TEST_F(InitE2E, AUserTemplateFolderIsRefusedBeforeAnyDownload) {
  Sandbox sandbox;
  fs::create_directories(Work("template"));
  WriteFile(Work("template/step.yaml"), "mine");
  WriteFile(Work("template/notes.txt"), "mine too");
  // A "y" is waiting on the input, yet no question may appear: this folder is refused outright and
  // not offered for override.
  auto result = Init({"echo"}, "y\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(WithoutLogPrefix(result.err),
            Work("template") +
                " already exists: step init NAME downloads into a "
                "folder of that name and moves it to NAME; rename or remove it first, "
                "or run step init elsewhere\n");
  EXPECT_EQ(ReadFile(Work("template/step.yaml")), "mine");
  EXPECT_EQ(ReadFile(Work("template/notes.txt")), "mine too");
  EXPECT_FALSE(fs::exists(Work("echo")));
  EXPECT_FALSE(fs::exists(Work(".step"))) << "nothing was downloaded";
}

TEST_F(InitE2E, OnlyTheExactLowerCaseWordIsReplaced) {
  TempDir store;
  WriteStore(store, "template Template templates TEMPLATE\n");
  Sandbox sandbox({"--templates", store.path()});
  auto result = Init({"stamp"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The match is on the letters and not on whole words, so "templates" becomes "stamps", while the
  // two other spellings stay.
  EXPECT_EQ(ReadFile(Work("stamp/step.yaml")), "stamp Template stamps TEMPLATE\n");
  EXPECT_EQ(ReadFile(Work("stamp/Dockerfile")), "stamp Template stamps TEMPLATE\n");
  // step.sh and the scripts are never altered.
  EXPECT_EQ(ReadFile(Work("stamp/step.sh")), "template Template templates TEMPLATE\n");
  EXPECT_EQ(ReadFile(Work(".step/exec.sh")), "template Template templates TEMPLATE\n");
}

TEST_F(InitE2E, AMissingStoreFileIsFatalAndLeavesNothingBehind) {
  TempDir store;
  // One script is left out and the rest can be served, so the failure comes from a store that is
  // only partly there.
  WriteStore(store, "served\n", ".step/logger.sh");
  Sandbox sandbox({"--templates", store.path()});
  auto result = Init({"echo"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  std::string message = WithoutLogPrefix(result.err);
  EXPECT_TRUE(Contains(message, Sandbox::Url() + "/.step/logger.sh")) << message;
  EXPECT_TRUE(Contains(message, "404")) << message;
  EXPECT_TRUE(fs::is_empty(work_.path())) << "no template/, no half .step/, no staging folder";
}

TEST_F(InitE2E, AnUnreachableStoreIsFatalAndLeavesNothingBehind) {
  // No sandbox is started in this test. Another program on that port could answer the request, and
  // the result would then say nothing about an unreachable store.
  if (PortAcceptsConnections(Sandbox::Port())) GTEST_SKIP() << "something listens on the sandbox port";
  auto result = Init({"echo"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(WithoutLogPrefix(result.err).empty());
  EXPECT_TRUE(fs::is_empty(work_.path()));
}

// A script linked to a file elsewhere: today's download would overwrite it.
TEST_F(InitE2E, ALinkedScriptIsRefusedAndItsTargetKept) {
  Sandbox sandbox;
  fs::create_directory(Work(".step"));
  WriteFile(Work("mine.sh"), "the user's own\n");
  // The first argument is the target and the second the link: .step/entry.sh now leads to the
  // user's mine.sh, and a plain write to it would change that file.
  fs::create_symlink(Work("mine.sh"), Work(".step/entry.sh"));
  auto result = Init({"echo"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(WithoutLogPrefix(result.err),
            Work(".step/entry.sh") +
                " is a symbolic link: step init writes only its own files, never "
                "through a link; remove the link or run step init elsewhere\n");
  EXPECT_EQ(ReadFile(Work("mine.sh")), "the user's own\n");
  EXPECT_FALSE(fs::exists(Work("echo")));
  EXPECT_FALSE(fs::exists(Work("template")));
}

// The HTTP library is opened on first use; one that cannot be used ends the
// command with the loader's text.
TEST_F(InitE2E, AnUnusableHttpLibraryIsFatalWithTheLoadersText) {
  TempDir libraries;
  WriteFile(libraries / "libcurl.so.4", "");
  ProcessOptions options;
  options.cwd = work_.path();
  // The loader searches LD_LIBRARY_PATH before the system folders, so it meets the empty file
  // first and reports it as too short. The command ends there, so no sandbox is needed.
  options.env = {{"HOME", home_.path()}, {"LD_LIBRARY_PATH", libraries.path()}};
  auto result = RunTool({"step", "init"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(WithoutLogPrefix(result.err),
            "cannot start the HTTP client: " + libraries / "libcurl.so.4" + ": file too short\n");
}

TEST_F(InitE2E, UnsafeNamesEndBeforeAnyDownload) {
  Sandbox sandbox;
  // The working folder sits inside a parent whose contents must survive too.
  fs::create_directory(Work("inner"));
  WriteFile(Work("precious"), "keep");
  // Names that leave or nest below the working folder, names of the two folders the download
  // itself uses, and names that would change the meaning of the YAML they are substituted into,
  // such as a line break that adds a key.
  for (const std::string name :
       {"..", ".", "../precious", "a/b", "a\\b", "template", ".step", "a: b", "&anc", "x\nimage: evil"}) {
    ProcessOptions options;
    options.cwd = Work("inner");
    options.env["HOME"] = home_.path();
    auto result = RunTool({"step", "init", name}, options);
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.out, "") << name;
    std::string message = WithoutLogPrefix(result.err);
    EXPECT_TRUE(Contains(message, "Invalid step name " + util::Quote(name))) << message;
    EXPECT_TRUE(fs::is_empty(Work("inner"))) << name;
    EXPECT_EQ(ReadFile(Work("precious")), "keep") << name;
  }
}

TEST_F(InitE2E, UserFilesInTheScriptFolderAreOverwrittenOnlyByName) {
  Sandbox sandbox;
  fs::create_directory(Work(".step"));
  WriteFile(Work(".step/logger.sh"), "my own logger, to be replaced\n");
  // Set so that the mode check below can tell: the contents are replaced, but the file keeps the
  // mode its owner gave it.
  ASSERT_EQ(chmod(Work(".step/logger.sh").c_str(), 0755), 0);
  WriteFile(Work(".step/notes.txt"), "mine");
  auto result = Init({});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(Work(".step/logger.sh")), ReadFile(kTemplates + "/.step/logger.sh"));
  EXPECT_EQ(ModeOf(Work(".step/logger.sh")), 0755u);
  EXPECT_EQ(ReadFile(Work(".step/notes.txt")), "mine");
}

}  // namespace
}  // namespace kestrix::testing
