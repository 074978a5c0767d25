/*
 * Gives end-to-end tests an account without root's privileges and runs the sandboxed tool under
 * it. Find settles which account that is, and the self_ flag it sets decides whether Own and
 * RunTool act as they are or switch to the test user. Port80IsPrivileged stands apart and reads a
 * kernel setting.
 */
#include "support/account.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "support/sandbox.h"

namespace kestrix::testing {
namespace {

constexpr const char* kTestUser = "kestrix-e2e";

std::optional<passwd> userNamed(const char* name) {
  passwd entry{};
  passwd* found = nullptr;
  // The strings in the returned passwd point into this buffer, so it must outlive the call. The
  // next lookup on the same thread overwrites them; the callers here use only the numeric ids.
  static thread_local char buffer[4096];
  if (getpwnam_r(name, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<OrdinaryAccount> OrdinaryAccount::Find(std::string& why) {
  if (geteuid() != 0) return OrdinaryAccount(geteuid(), getegid(), true);
  if (!userNamed(kTestUser)) {
    // Another test program may make it at the same time: its lookup decides.
    (void)RunProcess("/usr/sbin/useradd",
                     {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kTestUser});
  }
  std::optional<passwd> user = userNamed(kTestUser);
  if (!user) {
    why = std::string("running as root, and the test user ") + kTestUser + " cannot be made with useradd";
    return std::nullopt;
  }
  return OrdinaryAccount(user->pw_uid, user->pw_gid, false);
}

void OrdinaryAccount::Own(const std::string& path) const {
  if (!self_ && chown(path.c_str(), uid_, gid_) != 0)
    ADD_FAILURE() << "cannot hand " << path << " to the test user";
}

ProcessResult OrdinaryAccount::RunTool(const std::vector<std::string>& args,
                                       const ProcessOptions& options) const {
  if (self_) return testing::RunTool(args, options);
  ProcessOptions withSandbox = options;
  // emplace leaves a URL that the caller has already set in place.
  withSandbox.env.emplace("KESTRIX_SANDBOX_URL", Sandbox::Url());
  // --init-groups replaces root's supplementary groups with the user's own, and "--" keeps setpriv
  // from reading the tool's options as its own.
  std::vector<std::string> asUser = {"--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                                     "--init-groups", "--", KESTRIX_SANDBOXED_BINARY};
  asUser.insert(asUser.end(), args.begin(), args.end());
  return RunProcess("/usr/bin/setpriv", asUser, withSandbox);
}

bool Port80IsPrivileged(std::string& why) {
  std::ifstream file("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int start = 0;
  if (!(file >> start)) {
    why = "net.ipv4.ip_unprivileged_port_start cannot be read";
    return false;
  }
  // Ports from this value up are open to all: 1024 leaves port 80 privileged, 80 does not.
  if (start <= 80) {
    why = "net.ipv4.ip_unprivileged_port_start is " + std::to_string(start) +
          ": port 80 is open to every account";
    return false;
  }
  return true;
}

}  // namespace kestrix::testing
