#include "cli/runtime.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "term/width.h"

namespace kestrix::cli {
namespace {

constexpr std::size_t kOutputBufferBytes = 64 * 1024;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The upper-case variable when set and not empty, else the lower-case one.
std::string eitherCase(const char* upper, const char* lower) {
  std::string value = variable(upper);
  return value.empty() ? variable(lower) : value;
}

std::string workingDirectory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

ProcessEnvironment ReadProcessEnvironment() {
  ProcessEnvironment environment;
  if (const char* home = std::getenv("HOME")) environment.home = home;
  environment.browser = variable("BROWSER");
  if (const char* noColor = std::getenv("NO_COLOR")) environment.noColor = noColor;
  environment.term = variable("TERM");
  environment.proxy = api::ProxySettings{eitherCase("HTTPS_PROXY", "https_proxy"),
                                         eitherCase("HTTP_PROXY", "http_proxy"), eitherCase("NO_PROXY", "no_proxy")};
  environment.eastAsian = variable("KESTRIX_EAST_ASIAN");
  environment.lcAll = variable("LC_ALL");
  environment.lcCtype = variable("LC_CTYPE");
  environment.lang = variable("LANG");
  environment.sandboxUrl = variable("KESTRIX_SANDBOX_URL");
  environment.sandboxTimeLimit = variable("KESTRIX_SANDBOX_TIME_LIMIT");
  for (const char* name : kNetworkVariables) {
    std::string value = variable(name);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // As for the proxies: a lower-case form is in force only without the upper-case one.
    if (value.empty() || (upper != name && !variable(upper.c_str()).empty())) continue;
    environment.networkVariables.emplace_back(name, std::move(value));
  }
  return environment;
}

Runtime SystemRuntime(const ProcessEnvironment& environment, const api::Endpoints& builtIn, bool followsSandboxUrl) {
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
      std::from_chars(limitText.data(), limitText.data() + limitText.size(), limit).ec == std::errc() && limit > 0) {
    settings = api::WithTimeLimitsCappedAt(settings, std::chrono::seconds(limit));
  }
  runtime.http = api::CurlHttpClient(environment.proxy, settings);
  runtime.config = config::ConfigStore{config::FindHome(environment.home ? environment.home->c_str() : nullptr)};
  runtime.accountHome = [] { return config::FindHome(nullptr); };
  runtime.browser = api::SystemBrowser(environment.browser);
  runtime.runner = util::RelayingRunner(STDOUT_FILENO);
  runtime.quietRunner = util::QuietRunner();
  runtime.console = Console{&std::cin,
                            &std::cout,
                            &std::cerr,
                            isatty(STDIN_FILENO) == 1,
                            isatty(STDOUT_FILENO) == 1,
                            isatty(STDERR_FILENO) == 1};
  // Into a file or pipe, standard output goes in large blocks: a table of
  // thousands of lines would otherwise take a write for every few kilobytes.
  // (The C library sizes a buffer it allocates itself by the file, not by setvbuf.)
  if (!runtime.console.outIsTerminal) {
    static char outputBuffer[kOutputBufferBytes];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  }
  runtime.clock = util::SystemClock();
  runtime.workingDirectory = workingDirectory();
  runtime.networkVariables = environment.networkVariables;
  runtime.colour = !environment.noColor && environment.term != "dumb";
  runtime.eastAsian =
      term::EastAsianMode(environment.eastAsian, environment.lcAll, environment.lcCtype, environment.lang);
  return runtime;
}

}  // namespace kestrix::cli
