/*
 * The parameter file is exercised on a real file system: looking up, appending, rewriting,
 * narrowing its permission and refusing what is not a regular file. AddEnv puts quotes round
 * values and appends them, ReadEnv hands values back with those quotes, and UpdateEnv writes its
 * values without adding any and replaces the whole content, so reading, merging and updating keeps
 * the entries. Tests share a fixture with its own temporary folder. Some of them change the umask,
 * the file size limit or the working directory, which belong to the whole process, and put them
 * back.
 */
#include "step/params_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>

#include "support/process.h"
#include "support/result.h"

namespace kestrix::step {
namespace {

using kestrix::testing::FailureOf;
using kestrix::testing::ReadFile;
using kestrix::testing::TempDir;
using kestrix::testing::WriteFile;

// Names are sorted because a directory is iterated in no defined order. Dot files are included, so
// a temporary file left behind by a rewrite shows up in these lists.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A call of the file's routines, giving its failure text; none when it succeeded.
using Call = std::function<std::optional<std::string>()>;

// The failure text of `call`; a test failure when it succeeded.
std::string FailureText(const Call& call) {
  std::optional<std::string> failure = call();
  // ADD_FAILURE does not stop the test. The empty text returned next keeps the caller's later
  // checks valid to run.
  if (!failure) ADD_FAILURE() << "no failure";
  return failure.value_or("");
}

class ParamsFile : public ::testing::Test {
 protected:
  // The routines join this string directly with the file name, so the slash at the end belongs to
  // it. An empty string therefore means the working directory.
  std::string folder() const { return dir_.path() + "/"; }
  std::string file() const { return dir_ / "params.env"; }
  void write(const std::string& content) { WriteFile(file(), content); }
  // gtest builds a new fixture object for each test, so no test sees another's files.
  TempDir dir_;
};

TEST_F(ParamsFile, MissingFileIsCreatedEmptyOwnerOnly) {
  // With no umask the mode is exactly what the code asked for. Under a usual mask such as 077, a
  // file created too wide would still come out as 0600 and the check would prove nothing.
  mode_t old = umask(0);
  util::Result<bool> found = ContainEnv("ANY", folder());
  umask(old);
  EXPECT_EQ(found, false);
  EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"params.env"});
  EXPECT_EQ(ReadFile(file()), "");
  EXPECT_EQ(kestrix::testing::ModeOf(file()), 0600u);
  // An empty file still counts as one line, an empty one.
  EXPECT_EQ(readEnvMockFile(folder()), std::vector<std::string>{""});
}

TEST_F(ParamsFile, MissingFolderFails) {
  // Never created. A missing file may be made on the spot, but a missing folder must be reported,
  // with the system's reason and the file's name.
  std::string gone = dir_.path() + "/gone/";
  for (auto call : std::vector<Call>{
           [&] { return FailureOf(ContainEnv("A", gone)); },
           [&] { return FailureOf(ReadEnv(gone)); },
           [&] { return FailureOf(GetWorkSpace(gone)); },
           [&] {
             return FailureOf(AddEnv({{"A", "1"}}, gone));
           },
           [&] {
             return FailureOf(UpdateEnv({{"A", "1"}}, gone));
           },
       }) {
    std::string text = FailureText(call);
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_NE(text.find("params.env"), std::string::npos) << text;
  }
}

// A line splits at its first equals sign, so "EXPR=x==y" has the name EXPR and the value "x==y".
// Lines without the sign give no entry, names are matched by case, and spaces, quotes and a
// carriage return stay in the value. For a repeated name ReadEnv keeps the last value, while
// GetWorkSpace takes the first line that has an equals sign.
TEST_F(ParamsFile, ReadersFollowTheLineRules) {
  struct Case {
    std::string content;
    EnvEntries entries;
    // A key is found when some line begins with it followed by an equals sign. That is why
    // "EXPR=x" is found in "EXPR=x==y", while "EXPR=" is not, since the line does not begin with
    // "EXPR==".
    std::vector<std::pair<std::string, bool>> contains;
    std::string workSpace;
  } cases[] = {
      {"", {}, {{"", false}}, ""},
      {"A=1\nB\n\n", {{"A", "1"}}, {{"A", true}, {"B", false}, {"", false}}, ""},
      {"EXPR=x==y\n", {{"EXPR", "x==y"}}, {{"EXPR", true}, {"EXPR=", false}, {"EXPR=x", true}}, ""},
      {"KEY=\n", {{"KEY", ""}}, {{"KEY", true}, {"KE", false}}, ""},
      {"AB=1\nA\n", {{"AB", "1"}}, {{"A", false}, {"AB", true}}, ""},
      {"GREETING='hi'\n", {{"GREETING", "'hi'"}}, {{"greeting", false}, {"GREETING", true}}, ""},
      {"=v\n", {{"", "v"}}, {{"", true}}, ""},
      {"K=1\r\nK2= two \n", {{"K", "1\r"}, {"K2", " two "}}, {{"K", true}}, ""},
      {"X=1\nX=2", {{"X", "2"}}, {{"X", true}}, ""},
      {"WORK_SPACE='/a'\nWORK_SPACE='/b'\n", {{"WORK_SPACE", "'/b'"}}, {{"WORK_SPACE", true}}, "/a"},
      {"WORK_SPACE\nWORK_SPACE='/c'\n", {{"WORK_SPACE", "'/c'"}}, {}, "/c"},
      {"WORK_SPACE\n", {}, {{"WORK_SPACE", false}}, ""},
      {"WORK_SPACE_X='/x'\nwork_space='/y'\n", {{"WORK_SPACE_X", "'/x'"}, {"work_space", "'/y'"}}, {}, ""},
  };
  for (const auto& c : cases) {
    write(c.content);
    EXPECT_EQ(ReadEnv(folder()), c.entries) << c.content;
    for (const auto& [key, want] : c.contains) EXPECT_EQ(ContainEnv(key, folder()), want) << c.content << key;
    EXPECT_EQ(GetWorkSpace(folder()), c.workSpace) << c.content;
    // Looking must leave the bytes alone, even stray lines and a missing final line feed.
    EXPECT_EQ(ReadFile(file()), c.content) << "a reader changed the file";
  }
}

// Quotes go only as a pair, one at each end. A lone quote is a single character that cannot be
// both, so it stays, as does a quote at just one end. Quotes inside are kept: 'it's' gives it's.
TEST_F(ParamsFile, WorkSpaceLosesOnlyWrappingQuotes) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"WORK_SPACE='/src/app'", "/src/app"},
      {"WORK_SPACE='D:/src/app'", "D:/src/app"},
      {"WORK_SPACE=''", ""},
      {"WORK_SPACE='", "'"},
      {"WORK_SPACE=", ""},
      {"WORK_SPACE=x", "x"},
      {"WORK_SPACE=/src", "/src"},
      {"WORK_SPACE='/src", "'/src"},
      {"WORK_SPACE=/src'", "/src'"},
      {"WORK_SPACE='a=b'", "a=b"},
      {"WORK_SPACE='it's'", "it's"},
  };
  for (const auto& c : cases) {
    // The line before it shows that the work space is searched for and not taken from the top of
    // the file.
    write("OTHER=1\n" + c.line + "\n");
    EXPECT_EQ(GetWorkSpace(folder()), c.want) << c.line;
  }
}

TEST_F(ParamsFile, AppendWritesQuotedSingleLines) {
  // Nothing to add means no file is opened, so none appears.
  ASSERT_EQ(FailureOf(AddEnv({}, folder())), std::nullopt);
  EXPECT_TRUE(filesIn(dir_.path()).empty()) << "an empty append created the file";

  write("OLD=1\n");
  // Starts wider than owner-only, so the mode check after the append has something to detect.
  chmod(file().c_str(), 0644);
  ASSERT_EQ(
      FailureOf(AddEnv(
          {{"NOTE", "it's fine\n"}, {"GREETING", "hello\r\n"}, {"WORK_SPACE", "D:/src/app"}, {"EMPTY", ""}},
          folder())),
      std::nullopt);
  // New lines follow the old ones in name order, whatever order the call listed them in. Line
  // feeds and carriage returns are dropped from values, and a quote inside a value is not escaped.
  EXPECT_EQ(ReadFile(file()),
            "OLD=1\nEMPTY=''\nGREETING='hello'\nNOTE='it's fine'\nWORK_SPACE='D:/src/app'\n");
  EXPECT_EQ(kestrix::testing::ModeOf(file()), 0600u) << "a wider file is narrowed";
  EXPECT_EQ(GetWorkSpace(folder()), "D:/src/app");
  // ReadEnv returns the wrapping quotes, whereas GetWorkSpace above has removed them.
  EXPECT_EQ(ReadEnv(folder()).value()["NOTE"], "'it's fine'");

  // The second half repeats the append with no file present and no umask, so the mode must come
  // from the creation itself. Dropping the breaks inside "multi\nline\rvalue" keeps the entry on
  // one line; otherwise its rest would be read as further lines.
  std::filesystem::remove(file());
  mode_t old = umask(0);
  ASSERT_EQ(FailureOf(AddEnv({{"A", "multi\nline\rvalue"}}, folder())), std::nullopt);
  umask(old);
  EXPECT_EQ(ReadFile(file()), "A='multilinevalue'\n");
  EXPECT_EQ(kestrix::testing::ModeOf(file()), 0600u);
}

TEST_F(ParamsFile, NarrowingLeavesAMissingFileMissingAndAnOwnerOnlyOneAlone) {
  EXPECT_EQ(FailureOf(MakeParamsFilePrivate(folder())), std::nullopt);
  EXPECT_TRUE(filesIn(dir_.path()).empty());
  write("A=1\n");
  // Pairs of mode before and after. Only the rights of group and others go, and the owner's are
  // not widened: 0620 becomes 0600, but a read-only 0400 stays 0400.
  for (const auto& [before, after] : {std::pair{mode_t{0644}, mode_t{0600}},
                                      {mode_t{0400}, mode_t{0400}},
                                      {mode_t{0600}, mode_t{0600}},
                                      {mode_t{0620}, mode_t{0600}}}) {
    ASSERT_EQ(chmod(file().c_str(), before), 0);
    EXPECT_EQ(FailureOf(MakeParamsFilePrivate(folder())), std::nullopt) << before;
    EXPECT_EQ(kestrix::testing::ModeOf(file()), after) << before;
  }
  EXPECT_EQ(ReadFile(file()), "A=1\n");
}

TEST_F(ParamsFile, FailedAppendFails) {
  // A file size limit makes the write fail after the open succeeded.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. When it is ignored, the write returns an error
  // that the code can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  // Written before the limit is lowered, and exactly 4 bytes long. The limit of 4 thus leaves no
  // room for even one appended byte, though opening still works.
  write("A=1\n");
  struct rlimit tiny = saved;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again afterwards.
  tiny.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::string text = FailureText([&] { return FailureOf(AddEnv({{"B", "2"}}, folder())); });
  // Limit and handler are put back before the checks, so that later writes in this process, such
  // as a test report, are not cut off.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_NE(text.find("File too large"), std::string::npos) << text;
  EXPECT_EQ(ReadFile(file()), "A=1\n");
}

// A project may carry a params.env that links elsewhere (a clone, a prank):
// nothing reads it or writes through it, whatever it points to.
TEST_F(ParamsFile, SymbolicLinkIsRefusedAndItsTargetUntouched) {
  const std::string target = dir_ / "elsewhere.env";
  // The line without an equals sign would be lost in a rewrite, so comparing this text also
  // reveals a target that was read and written back with the same entries.
  const std::string before = "# my notes\nKEEP=1\nno equals sign\n";
  WriteFile(target, before);
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  const mode_t targetMode = kestrix::testing::ModeOf(target);
  // The relative target is resolved from the link's own folder, so it names the file written
  // above.
  std::filesystem::create_symlink("elsewhere.env", file());
  // Readers, writers and the permission change are all tried, since each opens the path by its own
  // routine and all must refuse with the same message.
  for (auto call : std::vector<Call>{[&] { return FailureOf(ContainEnv("KEEP", folder())); },
                                     [&] { return FailureOf(ReadEnv(folder())); },
                                     [&] { return FailureOf(GetWorkSpace(folder())); },
                                     [&] {
                                       return FailureOf(AddEnv({{"A", "1"}}, folder()));
                                     },
                                     [&] {
                                       return FailureOf(UpdateEnv({{"TOKEN", "secret"}}, folder()));
                                     },
                                     [&] { return FailureOf(MakeParamsFilePrivate(folder())); }}) {
    std::string text = FailureText(call);
    EXPECT_EQ(text,
              file() +
                  " is not a regular file but a symbolic link: the parameter file holds credentials and "
                  "is never read or written through a link; put a regular file in its place");
  }
  EXPECT_EQ(ReadFile(target), before);
  EXPECT_EQ(kestrix::testing::ModeOf(target), targetMode) << "the target's permission was changed";
  // The link must still be there too: an update that put a new regular file in its place would
  // leave the target untouched and pass the checks above.
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{"elsewhere.env", "params.env"}));
}

TEST_F(ParamsFile, RewriteRemovesTemporariesThatKilledRewritesLeft) {
  // Both names have the form of a rewrite's temporary file; only their age will differ.
  const std::string stale = dir_ / ".params.env.tmp-a1B2c3";
  const std::string fresh = dir_ / ".params.env.tmp-d4E5f6";
  WriteFile(stale, "TOKEN=leaked\n");
  WriteFile(fresh, "TOKEN=being-written\n");
  // Moves the old file's times back by one hour. The other keeps the present time and must
  // survive, because a rewrite that is still running could own it.
  const auto then =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(1));
  const timespec times[2] = {{then, 0}, {then, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
  ASSERT_EQ(FailureOf(UpdateEnv({{"A", "1"}}, folder())), std::nullopt);
  // The update leaves no temporary file of its own, so the remaining one is the recent file.
  EXPECT_EQ(filesIn(dir_.path()), (std::vector<std::string>{".params.env.tmp-d4E5f6", "params.env"}));
}

// An update does not merge: the old B, the stray line and the blank line are gone, and only the
// entries passed in remain. They are written in name order without added quotes, line ends inside
// values are dropped, and one blank line closes the file. GREETING shows quotes because its value
// already holds them.
TEST_F(ParamsFile, RewriteReplacesEverythingSorted) {
  write("B=old\nstray line\n\nGREETING='hello'\n");
  chmod(file().c_str(), 0644);
  ASSERT_EQ(FailureOf(UpdateEnv(
                {{"REGISTRY_USER", "builder"}, {"B", "new\r\n"}, {"EXPR", "x==y"}, {"GREETING", "'hello'"}},
                folder())),
            std::nullopt);
  EXPECT_EQ(ReadFile(file()), "B=new\nEXPR=x==y\nGREETING='hello'\nREGISTRY_USER=builder\n\n");
  EXPECT_EQ(kestrix::testing::ModeOf(file()), 0600u) << "the rewrite narrows a wider file";
  EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"params.env"});
  EXPECT_EQ(ReadEnv(folder()).value().at("EXPR"), "x==y");

  // With no entries only the closing blank line is written, and it reads back as no entries.
  ASSERT_EQ(FailureOf(UpdateEnv({}, folder())), std::nullopt);
  EXPECT_EQ(ReadFile(file()), "\n");
  EXPECT_TRUE(ReadEnv(folder()).value().empty());

  std::filesystem::remove(file());
  // The file is now missing, so the rewrite creates it, and without a umask its mode depends on
  // the code alone.
  mode_t old = umask(0);
  ASSERT_EQ(FailureOf(UpdateEnv({{"A", "1"}}, folder())), std::nullopt);
  umask(old);
  EXPECT_EQ(ReadFile(file()), "A=1\n\n");
  EXPECT_EQ(kestrix::testing::ModeOf(file()), 0600u);
}

// The full sequence in its working order: ask which names are missing, append the answers, read
// everything, add further entries, write it all back. Appended values keep exactly one pair of
// quotes, since reading leaves them on and rewriting adds none. The merged REGISTRY_USER never
// passed through the append and so has no quotes.
TEST_F(ParamsFile, AnswersThenMergeGiveTheDocumentedFile) {
  EXPECT_EQ(ContainEnv("GREETING", folder()), false);
  EXPECT_EQ(ContainEnv("WORK_SPACE", folder()), false);
  ASSERT_EQ(FailureOf(AddEnv({{"GREETING", "hello\n"}, {"WORK_SPACE", "D:/src/app\n"}}, folder())),
            std::nullopt);
  EnvEntries merged = ReadEnv(folder()).value();
  merged["REGISTRY_USER"] = "builder";
  ASSERT_EQ(FailureOf(UpdateEnv(merged, folder())), std::nullopt);
  EXPECT_EQ(ReadFile(file()), "GREETING='hello'\nREGISTRY_USER=builder\nWORK_SPACE='D:/src/app'\n\n");
  EXPECT_EQ(GetWorkSpace(folder()), "D:/src/app");
}

// Such names would not survive the line format: "A=B" with the value x would be written as "A=B=x"
// and read back as A with the value "B=x", and a line break would split the entry in two.
TEST_F(ParamsFile, BadNamesAreRefusedBeforeWriting) {
  const std::string before = "KEEP=1\n";
  for (const std::string& name :
       {std::string(""), std::string("A=B"), std::string("A\nB"), std::string("A\rB")}) {
    write(before);
    for (auto call : std::vector<Call>{
             [&] {
               // A valid entry goes along with the bad one. The unchanged file below proves that
               // names are checked before anything is written, so the good entry is not stored
               // alone.
               return FailureOf(UpdateEnv({{"GOOD", "1"}, {name, "x"}}, folder()));
             },
             [&] {
               return FailureOf(AddEnv({{"GOOD", "1"}, {name, "x"}}, folder()));
             },
         }) {
      std::string text = FailureText(call);
      EXPECT_NE(text.find("a name must not be empty or hold \"=\""), std::string::npos) << text;
      // A name that holds a line break must not carry it into the message as it stands.
      EXPECT_EQ(text.find('\n'), std::string::npos) << "the message itself spans lines: " << text;
      EXPECT_EQ(ReadFile(file()), before) << "name " << name;
    }
  }
}

// A folder, a pipe or a device in the file's place would block the run, fill
// memory or lose the entries unseen: each fails naming the file, and stays.
TEST_F(ParamsFile, FilesThatCannotBeReadFailAndStay) {
  struct Case {
    const char* name;
    // Puts the object of this case at the given path.
    std::function<void(const std::string&)> make;
    std::string reason;
  } cases[] = {
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "Is a directory"},
      {"pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"over 16 MiB",
       [](const std::string& p) {
         WriteFile(p, "A=1\n");
         // Grows the file to one byte above the limit of 16 times 1048576, which is 16777216,
         // without writing that much data from the test.
         std::filesystem::resize_file(p, (std::size_t(16) << 20) + 1);
       },
       "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, since objects of different kinds have to stand under the same file
    // name.
    TempDir dir;
    const std::string path = dir / "params.env";
    c.make(path);
    for (auto call : std::vector<Call>{[&] { return FailureOf(ContainEnv("A", dir.path() + "/")); },
                                       [&] { return FailureOf(ReadEnv(dir.path() + "/")); },
                                       [&] { return FailureOf(GetWorkSpace(dir.path() + "/")); }}) {
      std::string text = FailureText(call);
      EXPECT_NE(text.find(path), std::string::npos) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
    // Looks at the path itself and does not follow a link, so the link to the device counts as
    // present in its own right.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
  }
}

TEST_F(ParamsFile, WorkingDirectoryIsTheEmptyFolder) {
  auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  // EXPECT is used while the directory is changed, because a failing ASSERT would leave the test
  // before the old directory is restored.
  EXPECT_EQ(FailureOf(AddEnv({{"A", "1"}}, "")), std::nullopt);
  EXPECT_EQ(FailureOf(UpdateEnv({{"B", "2"}}, "")), std::nullopt);
  util::Result<bool> found = ContainEnv("B", "");
  std::filesystem::current_path(saved);
  EXPECT_EQ(found, true);
  // Only B is left, since the update replaced what the append had written. The file lies in the
  // test's folder, which shows that the empty string led to the working directory.
  EXPECT_EQ(ReadFile(file()), "B=2\n\n");
  EXPECT_EQ(filesIn(dir_.path()), std::vector<std::string>{"params.env"});
}

}  // namespace
}  // namespace kestrix::step
