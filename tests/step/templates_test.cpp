// The template store's files (templates/): the scaffolded descriptor passes the
// checks, the Dockerfile copies what the scaffold holds, and the step scripts do
// their work when run with sh against a temporary root (KESTRIX_STEP_ROOT).
#include "step/templates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "step/descriptor.h"
#include "step/scaffold.h"
#include "support/process.h"
#include "support/result.h"

namespace kestrix::step {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempDir;
using testing::WriteFile;

// KESTRIX_SOURCE_DIR is a macro holding a string literal, so the store is read from the source
// tree whatever folder the tests are started in.
const std::string kTemplates = std::string(KESTRIX_SOURCE_DIR) + "/templates";

// A name a POSIX shell accepts for a variable.
bool IsShellName(const std::string& name) {
  // The cast matters: std::isdigit is undefined for a negative char, which a byte above 127 can
  // be. The empty name is refused first, which keeps name[0] meaningful.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_') return false;
  return true;
}

// The lines as logger.sh writes them, "[LEVEL] YYYY-MM-DD hh:mm:ss message",
// with each well-formed time stamp replaced by "<time>".
std::string WithoutStamps(const std::string& text) {
  // Only the form is compared, not the ranges: any digit fits where the shape has a 0, so an hour
  // of 99 would pass as well.
  static const std::string shape = "0000-00-00 00:00:00";  // 0: any digit
  std::istringstream lines(text);
  std::string line, out;
  while (std::getline(lines, line)) {
    // In "[INFO] <stamp> a b" the bracket is at 5, so the stamp is the 19 characters from position
    // 7. A line without "] ", or with fewer characters after it, gives a shorter piece, fails the
    // size check and is kept as it is, which makes the comparison in the test fail visibly.
    std::size_t at = line.find("] ");
    std::string stamp = at == std::string::npos ? "" : line.substr(at + 2, shape.size());
    bool ok = stamp.size() == shape.size();
    for (std::size_t i = 0; ok && i < shape.size(); ++i)
      ok = shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == shape[i];
    // Each line gets a line feed, also a last one that had none, so the result does not tell
    // whether the output ended with one.
    out += (ok ? line.substr(0, at + 2) + "<time>" + line.substr(at + 2 + shape.size()) : line) + "\n";
  }
  return out;
}

// A container's /root in miniature: the six scripts, a step.sh and local/.
class ScriptRoot {
 public:
  // An empty stepScript writes no step.sh at all, which is how a test gets a root without a step.
  // params.env and workspace/code are left out too; the tests that need them add them afterwards.
  explicit ScriptRoot(const std::string& stepScript) {
    for (auto name : step::StepFiles)
      fs::copy_file(kTemplates + "/.step/" + std::string(name), dir_ / std::string(name));
    if (!stepScript.empty()) WriteFile(dir_ / "step.sh", stepScript);
    fs::create_directory(dir_ / "local");
  }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const std::string& path() const { return dir_.path(); }

  // Runs the script through sh by its path, so neither its execute bit nor its interpreter line
  // plays a part. The working folder is the root itself, which lets a script find files there by
  // relative name.
  ProcessResult Run(const std::string& script, const std::vector<std::string>& args = {},
                    std::map<std::string, std::string> env = {}) const {
    ProcessOptions options;
    options.cwd = dir_.path();
    options.env = std::move(env);
    // Set after the caller's values are taken over, so the root always points at this temporary
    // folder, even if env names another one.
    options.env["KESTRIX_STEP_ROOT"] = dir_.path();
    // These names may be set where the tests run, for instance in a pipeline, and would change
    // what the scripts print. A test that wants one passes it in env, as the entry.sh test does
    // with PIPELINE_NAME; this relies on RunProcess removing the inherited names before it adds
    // those of env.
    options.unsetEnv = {"WORK_SPACE", "PIPELINE_NAME", "BUILD_NUMBER"};
    std::vector<std::string> all{dir_ / script};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess("sh", all, options);
  }

 private:
  TempDir dir_;
};

// The project as `step init echo` leaves it, in a fresh folder.
struct Scaffold {
  // Declared before the constructor body uses it and removed with the struct, so a test must keep
  // its Scaffold alive while it reads the files.
  TempDir dir;
  Scaffold() {
    // Without copy options, fs::copy takes the files directly inside the folder but does not
    // descend into subfolders. A file that a deeper folder of the store held would be missing
    // here.
    fs::copy(kTemplates + "/template", dir / "echo");
    fs::copy(kTemplates + "/.step", dir / ".step");
    // The name replacement must succeed in both files; a file in which replace() fails is reported
    // here, before the tests look at its content.
    EXPECT_TRUE(replace(dir / "echo/Dockerfile", "template", "echo"));
    EXPECT_TRUE(replace(dir / "echo/step.yaml", "template", "echo"));
  }
};

TEST(TemplateStore, HoldsTheNineFiles) {
  // EXPECT rather than ASSERT, so that one run names all the files that are missing.
  for (auto name : step::TemplateFiles)
    EXPECT_TRUE(fs::is_regular_file(kTemplates + "/template/" + std::string(name))) << name;
  for (auto name : step::StepFiles)
    EXPECT_TRUE(fs::is_regular_file(kTemplates + "/.step/" + std::string(name))) << name;
}

TEST(TemplateStore, ScaffoldedDescriptorPassesTheChecks) {
  Scaffold project;
  // The path handed to readStep ends with a slash. The descriptor then goes through the same chain
  // as a real one: readStep gives the text, getStepDesc parses it and valid() checks it.
  step::StepDesc desc = getStepDesc(readStep(project.dir / "echo/").value()).value();
  EXPECT_EQ(kestrix::testing::FailureOf(valid(desc)), std::nullopt);
  EXPECT_EQ(desc.Name, "echo");
  EXPECT_EQ(desc.Sign, "echo");
  EXPECT_TRUE(Contains(desc.Image, "echo")) << desc.Image;
  EXPECT_EQ(desc.Certificates.size(), 1u);

  // A set, so that several items of one type count once: the template has to show at least three
  // different types, and exactly one of its items is an addable group.
  std::set<std::string> types;
  int groups = 0;
  for (const auto& item : desc.Items) {
    types.insert(item.Type);
    // local.sh can only export names a shell accepts.
    EXPECT_TRUE(IsShellName(item.Name)) << item.Name;
    if (item.Type == "addable_group") {
      ++groups;
      EXPECT_FALSE(item.Template.empty());
      EXPECT_FALSE(item.Add_Button.empty());
    }
  }
  EXPECT_EQ(groups, 1);
  EXPECT_GE(types.size(), 3u);
}

TEST(TemplateStore, DockerfileCopiesWhatTheScaffoldHolds) {
  Scaffold project;
  std::istringstream lines(ReadFile(project.dir / "echo/Dockerfile"));
  std::string line;
  // Collects the full paths the image would hold, to be compared with the scripts and step.sh
  // after the loop.
  std::set<std::string> inRoot;
  bool entry = false;
  while (std::getline(lines, line)) {
    if (line.rfind("ENTRYPOINT ", 0) == 0) entry = true;
    // rfind with position 0 can match at the start alone, so this is a prefix test: an indented
    // COPY or one inside a comment is passed over.
    if (line.rfind("COPY ", 0) != 0) continue;
    // What follows "COPY " has to be the JSON array form. The plain form, such as COPY a b, makes
    // the parser throw, and the test fails.
    auto args = nlohmann::json::parse(line.substr(5));
    ASSERT_TRUE(args.is_array() && args.size() >= 2) << line;
    std::string dest = args.back();
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      std::string source = args[i];
      // Sources are resolved against the project folder, the parent of echo/, because the image
      // needs files from both echo/ and .step/.
      EXPECT_TRUE(fs::is_regular_file(project.dir / source)) << source;
      std::string base = fs::path(source).filename().string();
      // A destination that ends in a slash is a folder and takes the file's own name:
      // ".step/logger.sh" to "/root/" becomes "/root/logger.sh". Without the slash the destination
      // is the file name itself.
      inRoot.insert(dest.back() == '/' ? dest + base : dest);
    }
  }
  EXPECT_TRUE(entry);
  for (auto name : step::StepFiles) EXPECT_TRUE(inRoot.count("/root/" + std::string(name))) << name;
  EXPECT_TRUE(inRoot.count("/root/step.sh"));
}

TEST(TemplateScripts, PassShellcheck) {
  // A machine without shellcheck skips the test with a message instead of failing, so a passing
  // run there says nothing about the scripts' lint state.
  if (RunProcess("shellcheck", {"--version"}).status != 0)
    GTEST_SKIP() << "shellcheck is not installed: the step scripts were not linted";
  std::vector<std::string> scripts{kTemplates + "/template/step.sh"};
  for (auto name : step::StepFiles) scripts.push_back(kTemplates + "/.step/" + std::string(name));
  for (const auto& script : scripts) {
    ProcessOptions options;
    // shellcheck looks up sourced files relative to its working folder, and -x makes it follow
    // them, so each script is checked from the folder it lies in. "-s sh" holds the scripts to
    // POSIX sh and reports bash-only syntax.
    options.cwd = fs::path(script).parent_path().string();
    auto result = RunProcess("shellcheck", {"-x", "-s", "sh", script}, options);
    EXPECT_EQ(result.status, 0) << script << "\n" << result.out << result.err;
  }
}

TEST(TemplateScripts, LoggerWritesLevelledLines) {
  ScriptRoot root("");
  // With sh -c, the first argument after the command text becomes $0, here the path of logger.sh,
  // which avoids quoting it inside the text. The two spaces in "a  b" separate two arguments, and
  // the logger joins them with one. Info and success go to stdout, warnings and errors to stderr.
  auto result =
      RunProcess("sh", {"-c", ". \"$0\"; log_info a  b; log_success done; log_warn careful; log_error broke",
                        root / "logger.sh"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(WithoutStamps(result.out), "[INFO] <time> a b\n[SUCCESS] <time> done\n");
  EXPECT_EQ(WithoutStamps(result.err), "[WARN] <time> careful\n[ERROR] <time> broke\n");
}

TEST(TemplateScripts, LocalExportsParamsWithoutTheirQuotes) {
  // The step prints each name with the value it sees. The eval turns v=GREETING into
  // "${GREETING-unset}"; with "-" instead of ":-", a variable set to nothing prints as [] and one
  // not set at all as [unset], so the two can be told apart.
  ScriptRoot root(
      "for v in GREETING QUOTED BARE EXPR EMPTY INNER_CR CRLF ONE LAST WORK_SPACE PIPELINE_NAME; do\n"
      "  eval \"printf '%s=[%s]\\n' \\\"\\$v\\\" \\\"\\${$v-unset}\\\"\"\n"
      "done\n"
      "printf 'pwd=[%s]\\n' \"$(pwd)\"\n");
  // One line for each way a value can arrive. Quotes come off as a pair, so ONE, which has a
  // single quote character, keeps it; inner quotes, $HOME and the backquotes stay text and must
  // not be evaluated. A carriage return is dropped both before the closing quote and at the line
  // end. Names a shell cannot export are skipped with a warning, and the last line counts although
  // no line feed ends it.
  WriteFile(root / "local/params.env",
            "GREETING='hello world'\n"
            "QUOTED='it's \"fine\" $HOME `id` \\n'\n"
            "BARE=builder\n"
            "EXPR='x==y'\n"
            "EMPTY=''\n"
            "INNER_CR='win\r'\n"
            "CRLF=dos\r\n"
            "ONE='\n"
            "not a line\n"
            "\n"
            "bad-key='x'\n"
            "1ST=x\n"
            "WORK_SPACE='/host/code'\n"
            "LAST='no line feed'");
  auto result = root.Run("local.sh");
  EXPECT_EQ(result.status, 0) << result.err;
  // The line feed appended in the check makes each value end its line. PIPELINE_NAME is in no
  // params line and is removed from the inherited environment, so "local" comes from the script.
  for (const std::string& expected : std::vector<std::string>{
           "GREETING=[hello world]", "QUOTED=[it's \"fine\" $HOME `id` \\n]", "BARE=[builder]", "EXPR=[x==y]",
           "EMPTY=[]", "INNER_CR=[win]", "CRLF=[dos]", "ONE=[']", "LAST=[no line feed]",
           // The host's code folder means nothing in the container; none is mounted here.
           "WORK_SPACE=[]", "PIPELINE_NAME=[local]", "pwd=[" + root.path() + "]"})
    EXPECT_TRUE(Contains(result.out, expected + "\n")) << expected << "\n" << result.out;
  EXPECT_TRUE(Contains(result.err, "skipped 'bad-key'")) << result.err;
  EXPECT_TRUE(Contains(result.err, "skipped '1ST'")) << result.err;
  EXPECT_TRUE(Contains(result.out, "Step succeeded")) << result.out;
}

TEST(TemplateScripts, LocalUsesTheMountedCodeFolderAndToleratesNoParams) {
  ScriptRoot root("printf 'ws=[%s] pwd=[%s]\\n' \"$WORK_SPACE\" \"$(pwd)\"\nexit 4\n");
  // The folder's presence is what counts: local.sh then both sets WORK_SPACE to it and runs the
  // step inside it. In the test above, where it is absent, the step runs in the root.
  fs::create_directories(root / "workspace/code");
  auto result = root.Run("local.sh");
  std::string code = root / "workspace/code";
  EXPECT_TRUE(Contains(result.out, "ws=[" + code + "] pwd=[" + code + "]")) << result.out;
  EXPECT_TRUE(Contains(result.err, "No params.env")) << result.err;
  // The step's status is the container's status.
  EXPECT_EQ(result.status, 4);
}

TEST(TemplateScripts, ExecRunsTheStepAndPassesItsStatusOn) {
  struct Case {
    std::string script;  // empty: no step.sh at all
    bool executable;
    int status;
    std::string out, err;
  };
  // The two cat rows hold the same text and differ in the execute bit alone. With it, /bin/cat
  // prints the file, "exit 5" included, and returns 0; without it, sh takes the first line for a
  // comment and really exits with 5. The last row has no step.sh and yields 127, the status shells
  // use for a command not found.
  const std::vector<Case> cases{
      {"echo working in \"$KESTRIX_STEP_ROOT\"\n", false, 0, "working in ", ""},
      {"exit 3\n", false, 3, "Step started", "Step failed with exit status 3"},
      // An executable step runs through its own interpreter line.
      {"#!/bin/cat\nexit 5\n", true, 0, "exit 5", ""},
      {"#!/bin/cat\nexit 5\n", false, 5, "", "Step failed with exit status 5"},
      {"", false, 127, "", "No step script at"},
  };
  for (const auto& c : cases) {
    ScriptRoot root(c.script);
    // perm_options::add leaves the other bits alone; the default would replace the whole mode and
    // take away the right to read the file.
    if (c.executable) fs::permissions(root / "step.sh", fs::perms::owner_exec, fs::perm_options::add);
    auto result = root.Run("exec.sh");
    EXPECT_EQ(result.status, c.status) << c.script << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, c.out)) << c.script << result.out;
    EXPECT_TRUE(Contains(result.err, c.err)) << c.script << result.err;
    if (c.status == 0) {
      EXPECT_TRUE(Contains(result.out, "Step succeeded")) << result.out;
    }
  }

  ScriptRoot root("echo ran\n");
  // A code folder that cannot be entered ends exec.sh with 1 before the step starts, hence the
  // check that "ran" was not printed.
  auto missing = root.Run("exec.sh", {}, {{"WORK_SPACE", root / "no-such-folder"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.err, "Cannot enter the code folder")) << missing.err;
  EXPECT_FALSE(Contains(missing.out, "ran"));
}

TEST(TemplateScripts, EntryRunsTheStepWithThePipelineValues) {
  ScriptRoot root("echo \"hello $GREETING\"\nexit 2\n");
  // Unlike local.sh, entry.sh finds the values already in the environment; no params.env is
  // written here. The step ends with 2, a status that has to come through unchanged.
  auto result = root.Run("entry.sh", {}, {{"GREETING", "pipeline"}, {"PIPELINE_NAME", "nightly"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Contains(result.out, "Pipeline nightly")) << result.out;
  EXPECT_TRUE(Contains(result.out, "hello pipeline\n")) << result.out;
}

TEST(TemplateScripts, RedlineComparesAndFailsTheStep) {
  struct Case {
    std::string call;
    int status;
    std::string err;
  };
  // The first rows pass and pin the number handling: 80 ge 80 includes the limit, and 0.5, -2 and
  // .5 compare as decimals. "10 gt 10" fails because gt is strict. An empty value, abc or 1e3
  // fails the gate instead of counting as zero. REDLINE_EXIT_STATUS is assigned after sourcing, so
  // the script has to read it when the check runs.
  const std::vector<Case> cases{
      {"redline_check coverage 80 ge 80", 0, ""},
      {"redline_check ratio 0.5 lt 1", 0, ""},
      {"redline_check delta -2 lt .5", 0, ""},
      {"redline_check bugs 3 ne 4", 0, ""},
      {"redline_min coverage 79.9 80", 1, "Redline coverage failed: 79.9, the gate is >= 80"},
      {"redline_max 'open bugs' 11 10", 1, "Redline open bugs failed: 11, the gate is <= 10"},
      {"redline_check size 10 gt 10", 1, "failed"},
      {"redline_check size abc ge 1", 1, "the measured value 'abc' is not a number"},
      {"redline_check size '' ge 1", 1, "is not a number"},
      {"redline_check size 1 ge 1e3", 1, "the threshold '1e3' is not a number"},
      {"redline_check size 1 above 0", 1, "unknown operator 'above'"},
      {"redline_min size 1", 1, "expected NAME VALUE MIN"},
      {"REDLINE_EXIT_STATUS=4; redline_max size 5 4", 4, "failed"},
  };
  ScriptRoot root("");
  for (const auto& c : cases) {
    // "echo after" shows whether the calling shell survived: a failed check ends that shell, so
    // the word is missing and the status is that of the check. After a passed one, echo supplies
    // the 0.
    auto result = RunProcess("sh", {"-c", ". \"$0\"; " + c.call + "; echo after", root / "redline.sh"});
    EXPECT_EQ(result.status, c.status) << c.call << "\n" << result.err;
    EXPECT_EQ(Contains(result.out, "after"), c.status == 0) << c.call;
    EXPECT_TRUE(Contains(result.err, c.err)) << c.call << "\n" << result.err;
  }
  // With the logger loaded, the verdicts are log lines.
  auto logged = RunProcess("sh", {"-c", ". \"$0\"; . \"$1\"; redline_min hits 3 2; redline_max hits 3 2",
                                  root / "logger.sh", root / "redline.sh"});
  EXPECT_EQ(logged.status, 1);
  EXPECT_TRUE(Contains(logged.out, "[INFO] ")) << logged.out;
  EXPECT_TRUE(Contains(logged.out, "Redline hits passed: 3 >= 2")) << logged.out;
  EXPECT_TRUE(Contains(logged.err, "[ERROR] ")) << logged.err;
  EXPECT_TRUE(Contains(logged.err, "Redline hits failed: 3, the gate is <= 2")) << logged.err;
}

TEST(TemplateScripts, RegistryHostOfTheImage) {
  ScriptRoot root("");
  // The part before the first slash is a host if it has a dot or a colon or is "localhost". In
  // "steps/echo:1.0" both signs come after the slash, and "alpine:3.20" has no slash at all, so
  // both fall back to docker.io.
  const std::vector<std::pair<std::string, std::string>> images{
      {"registry.example.com:5000/steps/echo:1.0", "registry.example.com:5000"},
      {"reg.io/echo", "reg.io"},
      {"localhost/echo:1", "localhost"},
      {"host:5000/echo", "host:5000"},
      {"steps/echo:1.0", "docker.io"},
      {"alpine:3.20", "docker.io"},
      {"alpine", "docker.io"},
  };
  for (const auto& [image, host] : images) {
    auto result = root.Run("get-vaxo-reg.sh", {image});
    EXPECT_EQ(result.status, 0) << image;
    EXPECT_EQ(result.out, host + "\n") << image;
  }

  // Only an image key at the start of a line counts: the indented one comes first and has to be
  // passed over. The quotes, the trailing comment and the carriage return must not reach the host.
  WriteFile(root / "step.yaml",
            "name: x\n  image: nested/not-this\nimage: \"reg.io/steps/x:1\"  # pushed here\r\n");
  auto fromFile = root.Run("get-vaxo-reg.sh", {"-f", root / "step.yaml"});
  EXPECT_EQ(fromFile.out, "reg.io\n") << fromFile.err;
  // Without arguments the script reads step.yaml in its working folder, which Run sets to the
  // root.
  auto fromWorkingDir = root.Run("get-vaxo-reg.sh");
  EXPECT_EQ(fromWorkingDir.out, "reg.io\n") << fromWorkingDir.err;

  WriteFile(root / "empty.yaml", "name: x\n");
  // Status 1 stands for a descriptor without an image or one that cannot be read, 2 for an option
  // the script does not know.
  EXPECT_EQ(root.Run("get-vaxo-reg.sh", {"-f", root / "empty.yaml"}).status, 1);
  auto unreadable = root.Run("get-vaxo-reg.sh", {"-f", root / "missing.yaml"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_TRUE(Contains(unreadable.err, "cannot read")) << unreadable.err;
  EXPECT_EQ(root.Run("get-vaxo-reg.sh", {"-x", "y"}).status, 2);
}

TEST(TemplateScripts, TheTemplateStepGreetsAndHonoursItsGate) {
  struct Case {
    std::string params;
    int status;
    std::vector<std::string> out;
    std::string err;
  };
  // TARGETS comes either as a JSON list of objects, with or without a space after the colon, or as
  // plain text split at commas. Two targets with REPEAT 2 give four lines, the repeats of one
  // target next to each other. A count over the gate, such as 3 with MAX_REPEAT 2, ends with 1,
  // while a REPEAT that is no number ends with 2.
  const std::vector<Case> cases{
      {"GREETING='Hi'\nREPEAT='2'\nSHOUT='true'\nTARGETS='[{\"target\":\"world\"},{\"target\": \"big "
       "moon\"}]'\n",
       0,
       {"HI, WORLD!\nHI, WORLD!\nHI, BIG MOON!\nHI, BIG MOON!\n"},
       ""},
      {"GREETING='Hello'\nTARGETS='ann, bob'\nSHOUT='false'\n", 0, {"Hello, ann\nHello, bob\n"}, ""},
      {"", 0, {"Hello, world\n"}, ""},
      {"REPEAT='11'\n", 1, {}, "Redline repeat count failed"},
      {"REPEAT='3'\nMAX_REPEAT='2'\n", 1, {}, "Redline repeat count failed"},
      {"REPEAT='many'\n", 2, {}, "REPEAT must be a whole number"},
  };
  for (const auto& c : cases) {
    // Runs the template's own step.sh through local.sh, so the values take the path a local run
    // gives them: params.env, the export, then the script.
    ScriptRoot root(ReadFile(kTemplates + "/template/step.sh"));
    WriteFile(root / "local/params.env", c.params);
    auto result = root.Run("local.sh");
    EXPECT_EQ(result.status, c.status) << c.params << result.out << result.err;
    // Each expected text spans several lines in one string, so their order is checked too, and
    // that nothing stands between them.
    for (const auto& part : c.out) EXPECT_TRUE(Contains(result.out, part)) << c.params << result.out;
    EXPECT_TRUE(Contains(result.err, c.err)) << c.params << result.err;
  }
}

}  // namespace
}  // namespace kestrix::step
