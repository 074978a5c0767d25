// `step valid` end to end: the built tool on descriptors in real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {
namespace {

const std::string kValid = "name: Echo\nsign: echo\nimage: steps/echo:1\n";

TEST(StepValid, PassPrintsNothing) {
  TempDir dir;
  WriteFile(dir / "step.yaml", kValid);
  // `val` has to act exactly as `valid` does: status 0 and not a byte on either stream.
  for (const std::string word : {"valid", "val"}) {
    ProcessResult result = RunReleasedToolIn(dir.path(), {"step", word});
    EXPECT_EQ(result.status, 0) << word << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST(StepValid, FolderWordNamesTheProject) {
  TempDir dir;
  WriteFile(dir / "step.yaml", "name: Echo\n");  // the working directory's own would fail
  std::filesystem::create_directory(dir / "myproj");
  WriteFile(dir / "myproj/step.yaml", kValid);
  // The first word after the command picks the folder; the extra word "ignored" names nothing on
  // disk and must not change the result.
  ProcessResult result = RunReleasedToolIn(dir.path(), {"step", "valid", "myproj", "ignored"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");

  ProcessResult example =
      RunReleasedToolIn(dir.path(), {"step", "val", std::string(KESTRIX_SOURCE_DIR) + "/examples/echo-text"});
  EXPECT_EQ(example.status, 0) << example.err;
}

// Read as a word, an option after the folder was silently not applied.
TEST(StepValid, AnOptionAfterTheFolderIsAUsageError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "myproj");
  // The unknown key tells the outcomes apart: a dropped --strict would pass with status 0, an
  // applied one would complain about the key, and only a refusal gives the message below.
  WriteFile(dir / "myproj/step.yaml", kValid + "unknown_key: 1\n");
  ProcessResult result = RunReleasedToolIn(dir.path(), {"step", "valid", "myproj", "--strict"});
  EXPECT_EQ(result.status, 1);
  const std::string fault = "options go before the folder: Kestrix step valid --strict myproj";
  // Standard output gets the fault and then the help, of which only the beginning is compared;
  // standard error has to be the bare fault and nothing else.
  EXPECT_TRUE(result.out.starts_with("Incorrect Usage: " + fault + "\n\nNAME:\n")) << result.out;
  EXPECT_EQ(WithoutLogPrefix(result.err), fault + "\n");
}

TEST(StepValid, FailuresAreLoggerLines) {
  TempDir dir;
  std::filesystem::create_directory(dir / "proj");
  struct Case {
    const char* what;
    std::string yaml;  // empty: no step.yaml at all
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"missing file", "", {"step", "valid"}, "cannot read step.yaml: No such file or directory\n"},
      {"missing in folder",
       "",
       {"step", "valid", "nowhere"},
       "cannot read nowhere/step.yaml: No such file or directory\n"},
      {"check fails",
       "name: Echo\n",
       {"step", "valid", "proj"},
       "proj/step.yaml:1:1: \"sign\" is missing\nStep sign is blank!\n"},
      {"wrong kinds",
       "name: [a]\nitems: {a: 1}\n",
       {"step", "val", "proj"},
       "proj/step.yaml:1:7: name: expected a text, found a list\n"
       "proj/step.yaml:2:8: items: expected a list, found a mapping\n"
       "error: line 1, column 7: name: expected a text, found a list\n"
       "line 2, column 8: items: expected a list, found a mapping\n"},
      {"unterminated quote",
       "name: 'Echo\n",
       {"step", "valid", "proj"},
       "proj/step.yaml:2:1: found unexpected end of stream, while scanning a quoted scalar starting on line "
       "1 "
       "at column 7\n"
       "error: line 2, column 1: found unexpected end of stream, while scanning a quoted scalar starting on "
       "line 1 at column 7\n"},
      {"UTF-16",
       std::string("\xff\xfen\0a\0m\0e\0:\0 \0x\0\n\0", 18),
       {"step", "valid", "proj"},
       "proj/step.yaml is UTF-16; save it as UTF-8\n"},
      {"UTF-32",
       std::string("\0\0\0n\0\0\0:", 8),
       {"step", "valid", "proj"},
       "proj/step.yaml is UTF-32; save it as UTF-8\n"},
      {"two byte-order marks",
       "\xef\xbb\xbf\xef\xbb\xbfname: x\n",
       {"step", "valid", "proj"},
       "proj/step.yaml:1:1: a second byte-order mark (#FEFF)\n"
       "error: line 1, column 1: a second byte-order mark (#FEFF)\n"},
  };
  for (const auto& c : cases) {
    // The cases share one folder, so the previous descriptor has to go first; remove() merely
    // returns false when there is none.
    std::filesystem::remove(dir / "proj/step.yaml");
    if (!c.yaml.empty()) WriteFile(dir / "proj/step.yaml", c.yaml);
    ProcessResult result = RunReleasedToolIn(dir.path(), c.args);
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_EQ(WithoutLogPrefix(result.err), c.err) << c.what;
  }
}

// --strict lists every unknown key on a line of its own, with its place; the
// last line counts them. Without it the same file passes.
TEST(StepValid, StrictRefusesUnknownKeys) {
  TempDir dir;
  std::filesystem::create_directory(dir / "proj");
  WriteFile(dir / "proj/step.yaml",
            kValid + "version: 2\nitems:\n  - {label: L, name: n, type: input, lable: x}\n");
  ProcessResult lenient = RunReleasedToolIn(dir.path(), {"step", "valid", "proj"});
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_EQ(lenient.err, "");

  ProcessResult strict = RunReleasedToolIn(dir.path(), {"step", "valid", "--strict", "proj"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.out, "");
  EXPECT_EQ(WithoutLogPrefix(strict.err),
            "proj/step.yaml:4:1: unknown key \"version\" at the top level\n"
            "proj/step.yaml:6:38: unknown key \"lable\" in an item; did you mean \"label\"?\n"
            "unknown keys in step.yaml: 2\n");
}

// Hostile files end with a message and status 1, never a crash or a hang.
TEST(StepValid, HostileFilesEndCleanly) {
  TempDir dir;
  // Ten levels of ten: a0 holds 10 words, a1 stands for 100 and a9 for 10^10, all from about 600
  // bytes of text.
  std::string laughs = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", *a" : "*a") + std::to_string(i - 1);
    laughs += "]\n";
  }
  std::string junk(1 << 16, '\0');
  // The noise is computed, not random, so each run gets the same bytes: i = 0 gives 0, and i = 1
  // gives 324027, whose low byte is 187.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string bigText = "name: Echo\nsign: echo\nimage: i\ndescription: |\n";
  std::string line = "  " + std::string(98, 'x') + "\n";
  while (bigText.size() < 50u << 20) bigText += line;
  // Without indentation this line ends the block text. The fault sits here, behind 50 MB, so the
  // expected message shows that the tool read to the end.
  bigText += "items: [{label: L, name: bad1}]\n";
  // In "deep nesting" the first `[` is at column 7, so column 1006 holds the thousandth; with the
  // mapping around them that makes 1001 levels, one over the limit.
  struct Case {
    const char* what;
    std::string yaml;
    std::string errStart;
  } cases[] = {
      {"billion laughs",
       laughs + "name: n\nsign: s\nimage: i\nitems:\n  - {label: L, name: n, type: addable_group,"
                " add_button: {x: *a9}, template: {x: 1}}\n",
       "error: the document expands far beyond its own size through its aliases"},
      {"deep nesting", "name: " + std::string(1 << 20, '['),
       "error: line 1, column 1006: the document nests deeper than 1000 levels"},
      {"binary junk", junk, "error: line 1, column "},
      {"50 MB file", bigText, "Invalid item name bad1"},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "step.yaml", c.yaml);
    ProcessResult result = RunReleasedToolIn(dir.path(), {"step", "valid"});
    EXPECT_FALSE(result.timedOut) << c.what;
    EXPECT_EQ(result.status, 1) << c.what << result.err.substr(0, 200);
    // rfind() from position 0 can match only at the very start, so this is a prefix test; for the
    // junk it leaves the column open.
    EXPECT_EQ(FatalLine(result.err).rfind(c.errStart, 0), 0u) << c.what << ": " << result.err.substr(0, 200);
  }
}

// A pipe would block the reading and a device could feed it forever.
TEST(StepValid, OnlyARegularFileIsRead) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "step.yaml").c_str(), 0600), 0);
  TempDir other;
  ASSERT_EQ(symlink("/dev/zero", (other / "step.yaml").c_str()), 0);
  for (const TempDir* folder : {&dir, &other}) {
    ProcessResult result = RunReleasedToolIn(folder->path(), {"step", "valid", folder->path()});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1);
    // `/` binds tighter than `+`, so the path is joined first. The message names the path as asked
    // for, not the /dev/zero behind the link.
    EXPECT_EQ(WithoutLogPrefix(result.err),
              "cannot read " + *folder / "step.yaml" + ": not a regular file\n");
  }
}

}  // namespace
}  // namespace kestrix::testing
