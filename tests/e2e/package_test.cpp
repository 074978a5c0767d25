// The Debian package made by cpack from this build: its contents and
// dependencies, and the packaged tool run from a scratch root.
#include <gtest/gtest.h>

#include <string>

#include "kestrix_version.h"
#include "support/process.h"

namespace kestrix::testing {
namespace {

ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd = "") {
  ProcessOptions options;
  options.cwd = cwd;
  options.timeout = std::chrono::seconds(240);
  return RunProcess(program, args, options);
}

// libcurl, which the tool opens only on its first request, and the TLS
// libraries must not load with every start: the program itself must not name
// them, and a start that stays on the machine must not load them.
TEST(PackageE2E, ToolLoadsNoLibraryItOpensOnFirstUse) {
  ProcessResult headers = run("/usr/bin/objdump", {"-p", KESTRIX_BINARY});
  ASSERT_EQ(headers.status, 0) << headers.err;
  EXPECT_TRUE(Contains(headers.out, "NEEDED")) << headers.out;
  for (const std::string library : {"libcurl", "libssl", "libcrypto", "httplib"}) {
    EXPECT_FALSE(Contains(headers.out, library)) << library << " loads at start";
  }

  ProcessOptions options;
  options.env.emplace("LD_DEBUG", "libs");
  ProcessResult started = RunProcess(KESTRIX_BINARY, {"--version"}, options);
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_TRUE(Contains(started.err, "calling init")) << "the loader's report is missing:\n" << started.err;
  for (const std::string library : {"libcurl", "libssl", "libcrypto"}) {
    EXPECT_FALSE(Contains(started.err, library)) << library << " loads at start\n" << started.err;
  }
}

TEST(PackageE2E, DebianPackageHoldsTheToolManPageAndCompletion) {
  TempDir scratch;
  ProcessResult pack = run(
      KESTRIX_CPACK,
      {"-G", "DEB", "--config", std::string(KESTRIX_BUILD_DIR) + "/CPackConfig.cmake", "-B", scratch.path()});
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  const std::string version = std::string(KESTRIX_VERSION).substr(1);  // without the leading v
  const std::string deb = scratch / ("kestrix_" + version + "_amd64.deb");

  ProcessResult depends = run("/usr/bin/dpkg-deb", {"-f", deb, "Depends"});
  ASSERT_EQ(depends.status, 0) << depends.err;
  EXPECT_TRUE(Contains(depends.out, "libcurl4")) << depends.out;   // opened at run time, so declared
  EXPECT_TRUE(Contains(depends.out, "libc6 (>=")) << depends.out;  // computed from the binaries
  EXPECT_TRUE(Contains(depends.out, "libyaml-0-2")) << depends.out;
  EXPECT_FALSE(Contains(depends.out, "libsimdjson")) << depends.out;  // nlohmann-json reads every answer
  EXPECT_TRUE(Contains(depends.out, "libdate-tz")) << depends.out;

  ProcessResult contents = run("/usr/bin/dpkg-deb", {"-c", deb});
  for (const std::string path : {"./usr/bin/kestrix", "./usr/share/man/man1/kestrix.1.gz",
                                 "./usr/share/bash-completion/completions/kestrix"}) {
    EXPECT_TRUE(Contains(contents.out, " " + path + "\n")) << path << "\n" << contents.out;
  }
  EXPECT_FALSE(Contains(contents.out, "./usr/lib/")) << "the package carries a library\n" << contents.out;

  const std::string root = scratch / "root";
  ASSERT_EQ(run("/usr/bin/dpkg-deb", {"-x", deb, root}).status, 0);
  const std::string tool = root + "/usr/bin/kestrix";
  ProcessResult shown = run(tool, {"--version"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, "Kestrix version " + std::string(KESTRIX_VERSION) + "\n");

  const std::string examples = std::string(KESTRIX_SOURCE_DIR) + "/examples";
  ProcessResult valid = run(tool, {"step", "valid", "echo-text"}, examples);
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
  ProcessResult missing = run(tool, {"step", "valid", "no-such-step"}, examples);
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(WithoutLogPrefix(missing.err).empty());

  // The page reads without roff warnings and names the commands.
  const std::string page = root + "/usr/share/man/man1/kestrix.1.gz";
  ProcessResult lint = run("/bin/sh", {"-c", "zcat \"$0\" | groff -man -Tutf8 -ww -z", page});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "");
  ProcessResult rendered = run("/bin/sh", {"-c", "zcat \"$0\" | groff -man -Tascii -P-cbou", page});
  for (const std::string text : {"kestrix step get [command options]", "kestrix status",
                                 "kestrix login [command options]", "--org value", "--json"}) {
    EXPECT_TRUE(Contains(rendered.out, text)) << text << "\n" << rendered.out;
  }
}

}  // namespace
}  // namespace kestrix::testing
