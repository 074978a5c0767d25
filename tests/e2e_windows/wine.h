#pragma once
// The Windows build of the tool run under Wine from a Linux test: a Wine
// prefix of the test program's own, its drives and profile folder, and the
// tool and the fake docker.exe of that build.
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {

class Wine {
 public:
  // The one prefix of this test program, made on first use (some seconds);
  // removed, its wineserver ended, when the program ends.
  static Wine& Shared();

  // Why the Windows tests cannot run here (no Wine, no kestrix.exe or no
  // docker.exe given); empty when they can. The programs come from
  // KESTRIX_WINE, KESTRIX_WINDOWS_TOOL and KESTRIX_WINDOWS_FAKE_DOCKER in the
  // environment, else from the CMake cache variables of the same names.
  static std::string WhyNotUsable();

  // The fake docker.exe of the Windows build.
  static std::string FakeDockerProgram();

  // Runs the sandboxed kestrix.exe with `args` as RunTool runs the Linux
  // one: the sandbox's address, a HOME of the prefix's own, `options` on
  // top. `\r\n` in its output is read as `\n`.
  ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options = {}) const;

  // The Linux folder of the Windows folder `windowsPath` ("C:\dev" or
  // "D:/code"; C: and D: only), made when it is missing.
  std::string Folder(const std::string& windowsPath) const;
  // The account's profile folder (C:\users\<name>) as Windows names it, and
  // its Linux folder.
  std::string ProfileWindowsPath() const { return "C:\\users\\" + user_; }
  std::string ProfileFolder() const;
  // `linuxPath` as Windows names it under Wine: on drive Z:, which is /.
  static std::string OnDriveZ(const std::string& linuxPath);

  // The Linux process id of the running kestrix.exe of this prefix (the
  // process Ctrl-C reaches on a terminal); -1 when none runs.
  int ToolProcessId() const;

  Wine(const Wine&) = delete;
  Wine& operator=(const Wine&) = delete;
  ~Wine();

 private:
  Wine();
  std::map<std::string, std::string> environment() const;

  TempDir dir_;  // the prefix, the HOME and the folder behind D:
  std::string prefix_;
  std::string user_;
};

// `text` with every "\r\n" read as "\n".
std::string WithoutCarriageReturns(std::string text);

}  // namespace kestrix::testing
