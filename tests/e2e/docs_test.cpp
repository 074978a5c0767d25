// `step docs` end to end: the built tool prints, writes and checks the
// Markdown of a project's inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {
namespace {

// Checks the three ways `step docs` works: printing the Markdown, writing it between two marker
// lines of a file, and checking whether such a block is current. Each test has its own folder with
// a step.yaml and runs the tool inside it, so file names in arguments and messages stay relative.
// The modes are tested against each other: the printed text serves as the expected block of a
// written file, and a written file is the starting point for the check.
const std::string kStep =
    "name: Echo\nsign: echo\nimage: steps/echo:1\n"
    "certificates:\n  - {scope: org, type: ssh, certificate: deploy}\n"
    "items:\n"
    "  - {label: 'Text | to print', name: ECHO_TEXT, type: input, value: hi, rules: [{required: true}]}\n";

// A pipe would end the table cell and an underscore can start emphasis, so both are expected with
// a backslash, written as two in a C++ literal. The Rules cell is empty because the item's single
// rule, required, already has a column of its own.
const std::string kTable =
    "| Label | Name | Type | Default | Required | Rules |\n"
    "|---|---|---|---|---|---|\n"
    "| Text \\| to print | ECHO\\_TEXT | input | hi | yes |  |\n";

TEST(StepDocs, PrintsTheMarkdown) {
  TempDir dir;
  WriteFile(dir / "step.yaml", kStep);
  ProcessResult result = RunReleasedToolIn(dir.path(), {"step", "docs"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Contains(result.out, kTable)) << result.out;
  EXPECT_TRUE(Contains(result.out, "| org | ssh | deploy |\n")) << result.out;
  // The image section has to come last and close with one line feed; the stale check below depends
  // on that ending.
  EXPECT_TRUE(result.out.ends_with("### Image\n\nsteps/echo:1\n")) << result.out;
}

TEST(StepDocs, AnInvalidDescriptorFailsAsStepValidDoes) {
  TempDir dir;
  WriteFile(dir / "step.yaml", "name: Echo\n");
  ProcessResult docs = RunReleasedToolIn(dir.path(), {"step", "docs"});
  ProcessResult valid = RunReleasedToolIn(dir.path(), {"step", "valid"});
  EXPECT_EQ(docs.status, 1);
  EXPECT_EQ(docs.out, "");
  // Compared with the output of `step valid` rather than with a fixed text, so the two commands
  // must give the same complaint, however it is worded.
  EXPECT_EQ(FatalLine(docs.err), FatalLine(valid.err));
}

TEST(StepDocs, WriteTwiceChangesNothingTheSecondTime) {
  TempDir dir;
  WriteFile(dir / "step.yaml", kStep);
  const std::string readme = "# Echo\n\nIntro.\n<!-- kestrix:inputs -->\nold\n<!-- kestrix:end -->\nTail";
  WriteFile(dir / "README.md", readme);
  // Differs from the 0644 a new file gets under the usual umask, so a write that lost the file's
  // mode would be noticed.
  chmod((dir / "README.md").c_str(), 0640);

  ProcessResult first = RunReleasedToolIn(dir.path(), {"step", "docs", "--write", "README.md"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "README.md: the inputs block is written\n");
  const std::string written = ReadFile(dir / "README.md");
  // The text around the markers has to survive, down to the missing line feed after `Tail`, and
  // only `old` gives way to the new block.
  EXPECT_TRUE(written.starts_with("# Echo\n\nIntro.\n<!-- kestrix:inputs -->\n### Inputs\n\n" + kTable))
      << written;
  EXPECT_TRUE(written.ends_with("steps/echo:1\n<!-- kestrix:end -->\nTail")) << written;
  EXPECT_EQ(ModeOf(dir / "README.md"), 0640u);

  // Equal content cannot tell an untouched file from one rewritten with the same bytes through a
  // rename. The inode number can, so it is taken after the first write and compared after the
  // second.
  struct stat before {};
  ASSERT_EQ(stat((dir / "README.md").c_str(), &before), 0);
  ProcessResult second = RunReleasedToolIn(dir.path(), {"step", "docs", "--write", "README.md"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "README.md: the inputs block is up to date\n");
  EXPECT_EQ(ReadFile(dir / "README.md"), written);
  struct stat after {};
  ASSERT_EQ(stat((dir / "README.md").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
}

TEST(StepDocs, WriteCreatesAMissingFileAndAppendsToOneWithoutMarkers) {
  TempDir dir;
  WriteFile(dir / "step.yaml", kStep);
  WriteFile(dir / "notes.md", "Notes");
  for (const std::string file : {"new.md", "notes.md"}) {
    ProcessResult result = RunReleasedToolIn(dir.path(), {"step", "docs", "--write", file});
    EXPECT_EQ(result.status, 0) << file << result.err;
  }
  ProcessResult printed = RunReleasedToolIn(dir.path(), {"step", "docs"});
  // The printed text ends with a line feed, which puts the closing marker on a line of its own.
  // For notes.md, which had no final line feed, one ends `Notes` and another leaves an empty line
  // before the block.
  const std::string block = "<!-- kestrix:inputs -->\n" + printed.out + "<!-- kestrix:end -->\n";
  EXPECT_EQ(ReadFile(dir / "new.md"), block);
  EXPECT_EQ(ReadFile(dir / "notes.md"), "Notes\n\n" + block);
}

TEST(StepDocs, CheckSaysWhetherTheBlockIsCurrent) {
  TempDir dir;
  WriteFile(dir / "step.yaml", kStep);
  ASSERT_EQ(RunReleasedToolIn(dir.path(), {"step", "docs", "--write", "README.md"}).status, 0);

  ProcessResult current = RunReleasedToolIn(dir.path(), {"step", "docs", "--check", "README.md"});
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(current.out, "README.md: the inputs block is up to date\n");

  // Only the image tag differs from kStep, 2 instead of 1, so the expected difference is a single
  // line.
  WriteFile(
      dir / "step.yaml",
      "name: Echo\nsign: echo\nimage: steps/echo:2\n"
      "certificates:\n  - {scope: org, type: ssh, certificate: deploy}\n"
      "items:\n"
      "  - {label: 'Text | to print', name: ECHO_TEXT, type: input, value: hi, rules: [{required: true}]}\n");
  const std::string before = ReadFile(dir / "README.md");
  ProcessResult stale = RunReleasedToolIn(dir.path(), {"step", "docs", "--check", "README.md"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "");
  EXPECT_TRUE(stale.out.starts_with("README.md: the inputs block is out of date")) << stale.out;
  EXPECT_TRUE(stale.out.ends_with("\n@@ line 16 @@\n-steps/echo:1\n+steps/echo:2\n")) << stale.out;
  // `--check` must report and leave the file alone, even when the block is stale.
  EXPECT_EQ(ReadFile(dir / "README.md"), before);

  ProcessResult missing = RunReleasedToolIn(dir.path(), {"step", "docs", "--check", "absent.md"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Contains(missing.out, "\n@@ line 1 @@\n+<!-- kestrix:inputs -->\n+### Inputs\n"))
      << missing.out;
}

TEST(StepDocs, RefusesWhatItCannotPlace) {
  TempDir dir;
  WriteFile(dir / "step.yaml", kStep);
  WriteFile(dir / "half.md", "<!-- kestrix:inputs -->\nno end\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string fatal;
  };
  const std::vector<Case> cases = {
      {"one marker only",
       {"step", "docs", "--write", "half.md"},
       "half.md: the line <!-- kestrix:end --> is missing after <!-- kestrix:inputs -->\n"},
      {"both options",
       {"step", "docs", "--write", "a.md", "--check", "a.md"},
       "--write and --check cannot be given together\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = RunReleasedToolIn(dir.path(), c.args);
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(FatalLine(result.err), c.fatal) << c.what << result.err;
  }
  // The refusal has to come before any writing, so the half-marked file keeps its bytes.
  EXPECT_EQ(ReadFile(dir / "half.md"), "<!-- kestrix:inputs -->\nno end\n");
}

}  // namespace
}  // namespace kestrix::testing
