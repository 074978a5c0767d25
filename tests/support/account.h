#pragma once
// An ordinary account for end-to-end runs that must not have root's
// privileges: the test's own when it is not root, else a test user that is
// made when it is missing.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {

class OrdinaryAccount {
 public:
  // The account, or none with why in `why` (root, and no test user can be made).
  static std::optional<OrdinaryAccount> Find(std::string& why);

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  // Hands `path` (a folder made by the test) to the account.
  void Own(const std::string& path) const;
  // Runs the sandboxed tool as the account, as RunTool does.
  ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options) const;

 private:
  OrdinaryAccount(uid_t uid, gid_t gid, bool self) : uid_(uid), gid_(gid), self_(self) {}

  uid_t uid_;
  gid_t gid_;
  bool self_;  // the test's own account: no change of user needed
};

// Whether ports below 80 need privileges here (the lowest port any account
// may bind is above 80); `why` says otherwise.
bool Port80IsPrivileged(std::string& why);

}  // namespace kestrix::testing
