#include "run/runtime.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "term/table.h"
#include "term/width.h"
#include "util/account_home.h"
#include "util/files.h"
#include "util/system_environment.h"
#include "util/terminal.h"

namespace kestrix::run {
namespace {

constexpr std::size_t kOutputBufferBytes = 64 * 1024;

std::string variable(const char* name) { return util::EnvironmentVariable(name).value_or(""); }

// The upper-case variable when set and not empty, else the lower-case one
// (none when `lower` is null); noted in `inForce` when it is not empty.
std::string networkVariable(const char* upper, const char* lower, std::vector<NetworkVariable>& inForce) {
  std::string value = variable(upper);
  const char* name = upper;
  if (value.empty() && lower) {
    value = variable(lower);
    name = lower;
  }
  if (!value.empty()) inForce.push_back({name, value});
  return value;
}

std::string workingDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : util::TextOf(cwd);
}

// The process's environment without the variables in kWithheldFromPrograms.
util::Environment programEnvironment() {
  util::Environment entries;
  for (std::string& entry : util::EnvironmentEntries()) {
    const std::string_view text(entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool withheld = false;
    for (const char* hidden : kWithheldFromPrograms)
      withheld = withheld || util::SameVariableName(name, hidden);
    if (!withheld) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

bool PasteBackWanted(const ProcessEnvironment& environment) {
  if (!environment.noBrowser.empty()) return true;
  return !environment.sshConnection.empty() && environment.display.empty() &&
         environment.waylandDisplay.empty() && environment.browser.empty();
}

bool BrowserPossible(const ProcessEnvironment& environment) {
  if (!api::BrowserNeedsDisplay()) return true;
  return !environment.display.empty() || !environment.waylandDisplay.empty() || !environment.browser.empty();
}

std::optional<std::string> VariableOf(const util::Environment& environment, std::string_view name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::string ServiceText(const Runtime& runtime, std::string_view text) {
  return runtime.console.outIsTerminal ? term::CaretControls(text) : std::string(text);
}

ProcessEnvironment ReadProcessEnvironment() {
  ProcessEnvironment environment;
  environment.home = util::EnvironmentVariable(util::kHomeVariable);
  environment.browser = variable("BROWSER");
  environment.systemRoot = variable("SYSTEMROOT");
  environment.noBrowser = variable("KESTRIX_NO_BROWSER");
  environment.sshConnection = variable("SSH_CONNECTION");
  environment.display = variable("DISPLAY");
  environment.waylandDisplay = variable("WAYLAND_DISPLAY");
  environment.token = variable("KESTRIX_TOKEN");
  environment.organization = variable("KESTRIX_ORG");
  environment.noColor = util::EnvironmentVariable("NO_COLOR");
  environment.term = variable("TERM");
  std::vector<NetworkVariable>& network = environment.network;
  environment.proxy.httpsProxy = networkVariable("HTTPS_PROXY", "https_proxy", network);
  environment.proxy.httpProxy = networkVariable("HTTP_PROXY", "http_proxy", network);
  environment.proxy.noProxy = networkVariable("NO_PROXY", "no_proxy", network);
  environment.trust.certFile = networkVariable("SSL_CERT_FILE", nullptr, network);
  environment.trust.certDir = networkVariable("SSL_CERT_DIR", nullptr, network);
  environment.eastAsian = variable("KESTRIX_EAST_ASIAN");
  environment.lcAll = variable("LC_ALL");
  environment.lcCtype = variable("LC_CTYPE");
  environment.lang = variable("LANG");
  environment.sandboxUrl = variable("KESTRIX_SANDBOX_URL");
  environment.sandboxTimeLimit = variable("KESTRIX_SANDBOX_TIME_LIMIT");
  environment.programs = programEnvironment();
  return environment;
}

Runtime SystemRuntime(const ProcessEnvironment& environment, const api::Endpoints& builtIn,
                      bool followsSandboxUrl) {
  Runtime runtime;
  runtime.endpoints = builtIn;
  if (followsSandboxUrl && !environment.sandboxUrl.empty()) {
    runtime.endpoints = api::SandboxEndpoints(environment.sandboxUrl, builtIn);
  }
  api::ClientSettings settings;
  int limit = 0;
  const std::string& limitText = environment.sandboxTimeLimit;
  // Lets tests of slow and silent servers end in seconds rather than minutes.
  if (followsSandboxUrl &&
      std::from_chars(limitText.data(), limitText.data() + limitText.size(), limit).ec == std::errc() &&
      limit > 0) {
    settings = api::WithTimeLimitsCappedAt(settings, std::chrono::seconds(limit));
  }
  runtime.http = api::CurlHttpClient(environment.proxy, settings, environment.trust);
  runtime.network = environment.network;
  runtime.config =
      config::ConfigStore{config::FindHome(environment.home ? environment.home->c_str() : nullptr), {}};
  runtime.accountHome = [] { return config::FindHome(nullptr); };
  runtime.browser = api::SystemBrowser(environment.browser, environment.systemRoot);
  runtime.runner = util::RelayingRunner(STDOUT_FILENO, environment.programs);
  runtime.quietRunner = util::QuietRunner(environment.programs);
  runtime.runnerInto = [programs = environment.programs](int outFd) {
    return util::RelayingRunner(outFd, programs);
  };
  runtime.programVariable = [programs = environment.programs](const std::string& name) {
    return VariableOf(programs, name);
  };
  runtime.console = Console{&std::cin,
                            &std::cout,
                            &std::cerr,
                            util::IsTerminal(0),
                            util::IsTerminal(1),
                            util::IsTerminal(2),
                            util::StandardInputReady,
                            util::SetStandardInputEcho};
  // Into a file or pipe, standard output goes in large blocks: a table of
  // thousands of lines would otherwise take a write for every few kilobytes.
  // (The C library sizes a buffer it allocates itself by the file, not by setvbuf.)
  if (!runtime.console.outIsTerminal) {
    static char outputBuffer[kOutputBufferBytes];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  }
  runtime.signInSettings.token = environment.token;
  runtime.signInSettings.organization = environment.organization;
  runtime.signInSettings.pasteBack = PasteBackWanted(environment);
  runtime.signInSettings.browserHere = BrowserPossible(environment);
  runtime.clock = util::SystemClock();
  runtime.config.warn = [err = runtime.console.err, clock = runtime.clock](const std::string& warning) {
    util::LogLine(warning, *err, clock());
  };
  runtime.workingDirectory = workingDirectory();
  runtime.colour = !environment.noColor && environment.term != "dumb";
  runtime.eastAsian =
      term::EastAsianMode(environment.eastAsian, environment.lcAll, environment.lcCtype, environment.lang);
  return runtime;
}

}  // namespace kestrix::run
