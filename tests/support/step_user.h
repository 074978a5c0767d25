#pragma once
// A step developer's side of an end-to-end run: a home folder signed in to
// the sandbox, and a fake `docker` that notes how it was called.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {

// The user token the sandbox is told to accept (--user-token) and the
// organization the signed-in home works in.
inline constexpr const char* kUserToken = "e2e-user-token";
inline constexpr const char* kHomeOrg = "org-sandbox-1";

// The configuration file of a signed-in home: kUserToken and the organization `org`.
std::string SignedInConfig(const std::string& org = kHomeOrg);

// A home folder whose .kestrix.json holds kUserToken and the organization
// `org`, so the tool's gate lets every command through at once.
class SignedInHome {
 public:
  explicit SignedInHome(const std::string& org = kHomeOrg);
  const std::string& path() const { return dir_.path(); }
  // HOME set to this folder, the East Asian width mode off whatever the
  // machine's locale, and `input` on standard input.
  ProcessOptions options(const std::string& input = "") const;

 private:
  TempDir dir_;
};

// tests/data/fake-docker.sh installed as `docker` in a folder of its own;
// or another program that notes its calls the same way (the Windows build's
// docker.exe) installed as `name`.
class FakeDocker {
 public:
  FakeDocker();
  FakeDocker(const std::string& program, const std::string& name);
  // The folder it is installed in, which holds its call log "calls".
  const std::string& folder() const { return dir_.path(); }
  // PATH with the fake first, its call log, and the docker commands ("build",
  // "push", "run", separated by spaces) that are to fail.
  std::map<std::string, std::string> env(const std::string& failing = "") const;
  // Every call so far, in order, as its argument list.
  std::vector<std::vector<std::string>> Calls() const;
  // The environments of every call so far, one after the other, as `env` prints them.
  std::string Environments() const;

 private:
  TempDir dir_;
};

// The tool's run with both: `home`'s options plus `docker`'s environment.
ProcessOptions WithDocker(ProcessOptions options, const FakeDocker& docker, const std::string& failing = "");

// The sandbox's request log lines ("METHOD PATH STATUS") in `logPath`.
std::vector<std::string> RequestLog(const std::string& logPath);

// The cells of the first line of the table row whose first cell is `first`,
// without their padding; none when no row starts so.
std::vector<std::string> RowCells(const std::string& table, const std::string& first);

// The pid of this test's child running the tool (read from /proc); 0 when
// there is none.
pid_t ToolChild();

}  // namespace kestrix::testing
