// What main() builds for a run from the process environment.
#include "run/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

namespace kestrix::run {
namespace {

// Each address is distinct where the tests need to tell one field from another, and the values are
// matched to the fields of api::Endpoints by position. The hosts are under .test, a domain
// reserved for testing, so none of them names a real service.
const api::Endpoints kBuiltIn{"https://open.test", "https://account.test",
                              "https://account.test/oauth/authorize", "5f3c8a1e9b2d4c6a7e0f1b3d",
                              "https://store.test"};

// The variable is optional because unset and empty differ: with "xterm", no value keeps colour
// while an empty string turns it off. An empty terminal name still gets colour; "dumb" does not.
TEST(SystemRuntime, ColourUnlessNoColorOrADumbTerminal) {
  struct Case {
    std::optional<std::string> noColor;
    std::string term;
    bool colour;
  } cases[] = {
      {std::nullopt, "xterm", true}, {std::nullopt, "", true}, {std::nullopt, "dumb", false},
      {"1", "xterm", false},         {"", "xterm", false},  // set at all, even empty
  };
  for (const auto& c : cases) {
    ProcessEnvironment environment;
    environment.noColor = c.noColor;
    environment.term = c.term;
    EXPECT_EQ(SystemRuntime(environment, kBuiltIn, false).colour, c.colour) << c.term;
  }
}

// The variable outranks the locale in both directions: "0" turns off what GB18030 turned on, and
// "1" turns on what UTF-8 left off. The encoding decides, not the language, since both locales are
// zh_CN.
TEST(SystemRuntime, EastAsianWidthsFromTheVariableOrTheLocale) {
  ProcessEnvironment environment;
  environment.lang = "zh_CN.GB18030";
  EXPECT_TRUE(SystemRuntime(environment, kBuiltIn, false).eastAsian);
  environment.eastAsian = "0";
  EXPECT_FALSE(SystemRuntime(environment, kBuiltIn, false).eastAsian);
  // Starts afresh, as the "0" set above would otherwise hide what the UTF-8 locale gives by
  // itself.
  environment = ProcessEnvironment{};
  environment.lang = "zh_CN.UTF-8";
  EXPECT_FALSE(SystemRuntime(environment, kBuiltIn, false).eastAsian);
  environment.eastAsian = "1";
  EXPECT_TRUE(SystemRuntime(environment, kBuiltIn, false).eastAsian);
}

TEST(SystemRuntime, OnlyTheSandboxedBuildFollowsTheSandboxUrl) {
  ProcessEnvironment environment;
  environment.sandboxUrl = "http://127.0.0.1:4567/";
  EXPECT_EQ(SystemRuntime(environment, kBuiltIn, false).endpoints.OpenApiBase, "https://open.test");
  api::Endpoints sandboxed = SystemRuntime(environment, kBuiltIn, true).endpoints;
  EXPECT_EQ(sandboxed.OpenApiBase, "http://127.0.0.1:4567");
  EXPECT_EQ(sandboxed.AccountApiBase, "http://127.0.0.1:4567");
  EXPECT_EQ(sandboxed.AuthorizePageUrl, "http://127.0.0.1:4567/oauth/authorize");
  EXPECT_EQ(sandboxed.TemplateBaseUrl, "http://127.0.0.1:4567");
  EXPECT_EQ(sandboxed.AppId, kBuiltIn.AppId);
  // Even a sandboxed build keeps the built-in addresses when no sandbox URL is given.
  environment.sandboxUrl.clear();
  EXPECT_EQ(SystemRuntime(environment, kBuiltIn, true).endpoints.OpenApiBase, "https://open.test");
}

TEST(SystemRuntime, WorkingDirectoryAsAtStart) {
  EXPECT_EQ(SystemRuntime(ProcessEnvironment{}, kBuiltIn, false).workingDirectory,
            std::filesystem::current_path().string());
}

TEST(SystemRuntime, HomeFromTheEnvironmentOrTheAccount) {
  ProcessEnvironment environment;
  environment.home = "/home/someone";
  EXPECT_EQ(SystemRuntime(environment, kBuiltIn, false).config.home.dir, "/home/someone");
  // An empty HOME counts as none. The account's folder differs between machines, so the check is
  // only that one was found.
  environment.home = "";
  EXPECT_FALSE(SystemRuntime(environment, kBuiltIn, false).config.home.dir.empty());
}

// Sets (or removes) environment variables for one test, restoring them after.
class Variables {
 public:
  void Set(const char* name, const char* value) {
    // Only the first Set of a name saves its value; a later one would save what the test itself
    // had put there.
    if (!saved_.count(name)) {
      const char* old = getenv(name);
      // The text is copied before the variable changes, because setenv and unsetenv may invalidate
      // the pointer from getenv. An empty optional records that the variable did not exist, so the
      // destructor removes it again.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~Variables() {
    for (const auto& [name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The three proxies cover the three choices: only the lower-case name set, both set, and the
// upper-case one set but empty.
TEST(ReadProcessEnvironment, ProxiesInEitherCaseUpperFirst) {
  Variables variables;
  // Removed explicitly, since a value inherited from the developer's shell would win over the
  // lower-case one.
  variables.Set("HTTPS_PROXY", nullptr);
  variables.Set("https_proxy", "http://lower:1");
  variables.Set("HTTP_PROXY", "http://upper:2");
  variables.Set("http_proxy", "http://lower:2");
  variables.Set("NO_PROXY", "");
  variables.Set("no_proxy", "example.test");
  variables.Set("NO_COLOR", nullptr);
  variables.Set("KESTRIX_SANDBOX_URL", "http://127.0.0.1:1");
  variables.Set("SSL_CERT_FILE", "/certs/company.pem");
  variables.Set("SSL_CERT_DIR", nullptr);
  ProcessEnvironment environment = ReadProcessEnvironment();
  EXPECT_EQ(environment.proxy.httpsProxy, "http://lower:1");
  EXPECT_EQ(environment.proxy.httpProxy, "http://upper:2");
  EXPECT_EQ(environment.proxy.noProxy, "example.test");  // an empty upper-case one does not count
  EXPECT_EQ(environment.trust.certFile, "/certs/company.pem");
  EXPECT_EQ(environment.trust.certDir, "");
  EXPECT_FALSE(environment.noColor);
  EXPECT_EQ(environment.sandboxUrl, "http://127.0.0.1:1");
  // What the run was built with, by the names that gave it.
  const std::vector<NetworkVariable> inForce{{"https_proxy", "http://lower:1"},
                                             {"HTTP_PROXY", "http://upper:2"},
                                             {"no_proxy", "example.test"},
                                             {"SSL_CERT_FILE", "/certs/company.pem"}};
  // The comparison depends on order, and each entry carries the spelling that won. SSL_CERT_DIR is
  // unset and so has no entry.
  EXPECT_EQ(environment.network, inForce);
  EXPECT_EQ(SystemRuntime(environment, kBuiltIn, false).network, inForce);
}

TEST(ReadProcessEnvironment, SignInVariables) {
  Variables variables;
  variables.Set("KESTRIX_TOKEN", "tok-env");
  variables.Set("KESTRIX_ORG", "Acme");
  variables.Set("KESTRIX_NO_BROWSER", "1");
  variables.Set("SSH_CONNECTION", "10.0.0.1 22 10.0.0.2 22");
  variables.Set("DISPLAY", ":0");
  variables.Set("WAYLAND_DISPLAY", "wayland-0");
  ProcessEnvironment environment = ReadProcessEnvironment();
  EXPECT_EQ(environment.token, "tok-env");
  EXPECT_EQ(environment.organization, "Acme");
  EXPECT_EQ(environment.noBrowser, "1");
  EXPECT_EQ(environment.sshConnection, "10.0.0.1 22 10.0.0.2 22");
  EXPECT_EQ(environment.display, ":0");
  EXPECT_EQ(environment.waylandDisplay, "wayland-0");
  Runtime runtime = SystemRuntime(environment, kBuiltIn, false);
  EXPECT_EQ(runtime.signInSettings.token, "tok-env");
  EXPECT_EQ(runtime.signInSettings.organization, "Acme");
  // KESTRIX_NO_BROWSER is enough here, although a display is set too.
  EXPECT_TRUE(runtime.signInSettings.pasteBack);
  EXPECT_EQ(runtime.signInSettings.timeLimit, std::chrono::minutes(10));
}

TEST(PasteBackWanted, WhenAskedOrOverSshWithoutADisplayOrBrowser) {
  struct Case {
    std::string noBrowser, ssh, display, wayland, browser;
    bool want;
  };
  // An SSH connection alone asks for paste-back, but an X display, a Wayland display or a named
  // browser each cancels that. The second row shows that an explicit request wins over both a
  // display and a browser.
  const Case cases[] = {
      {"", "", "", "", "", false},
      {"1", "", ":0", "", "firefox", true},
      {"", "10.0.0.1 22 10.0.0.2 22", "", "", "", true},
      {"", "10.0.0.1 22 10.0.0.2 22", ":0", "", "", false},
      {"", "10.0.0.1 22 10.0.0.2 22", "", "wayland-0", "", false},
      {"", "10.0.0.1 22 10.0.0.2 22", "", "", "w3m", false},
  };
  for (const auto& c : cases) {
    ProcessEnvironment environment;
    environment.noBrowser = c.noBrowser;
    environment.sshConnection = c.ssh;
    environment.display = c.display;
    environment.waylandDisplay = c.wayland;
    environment.browser = c.browser;
    EXPECT_EQ(PasteBackWanted(environment), c.want)
        << c.noBrowser << "|" << c.ssh << "|" << c.display << "|" << c.wayland << "|" << c.browser;
  }
}

// Standard output on a pseudo-terminal for the time of one check.
class TerminalStdout {
 public:
  TerminalStdout() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // An early return leaves saved_ at -1, which ok() reports, and the destructor still closes the
    // master if it was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    // Text already buffered must reach the real output before descriptor 1 is pointed at the
    // pseudo-terminal.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    // Descriptor 1 now holds the slave side open, so this one is no longer needed.
    close(slave);
  }
  ~TerminalStdout() {
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return saved_ >= 0; }

 private:
  int master_ = -1;
  int saved_ = -1;
};

TEST(SystemRuntime, KnowsWhetherStandardOutputIsATerminal) {
  ProcessEnvironment environment;
  // Kept outside the block so that the expectation runs once standard output is restored; a
  // failure printed inside would go to the pseudo-terminal and be lost.
  bool onTerminal = false;
  {
    TerminalStdout terminal;
    ASSERT_TRUE(terminal.ok());
    onTerminal = SystemRuntime(environment, kBuiltIn, false).console.outIsTerminal;
  }
  EXPECT_TRUE(onTerminal);
  // The tests may themselves run on a terminal or into a pipe, so the expected value is asked of
  // the system.
  EXPECT_EQ(SystemRuntime(environment, kBuiltIn, false).console.outIsTerminal, isatty(STDOUT_FILENO) == 1);
}

}  // namespace
}  // namespace kestrix::run
