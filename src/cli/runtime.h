#pragma once
// What one run of the tool works with: built once in main() from the process
// environment and handed to every command through its Context. Nothing below
// main() reads the environment or a global of its own; tests build a Runtime
// with fakes in place of the service, the browser and the programs.
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/browser.h"
#include "api/endpoints.h"
#include "api/http.h"
#include "config/config_file.h"
#include "util/log.h"
#include "util/process.h"

namespace kestrix::cli {

// The console of a run: its streams and whether each is a terminal.
struct Console {
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
};

struct Runtime {
  api::Endpoints endpoints;
  api::HttpClient http;
  config::ConfigStore config;  // also knows the home directory
  // The home directory of the account the process runs as, from the account
  // database (HOME aside), looked up when asked.
  std::function<config::Home()> accountHome;
  api::BrowserLauncher browser;
  util::ProcessRunner runner;
  util::ProcessRunner quietRunner;  // for checks: shows nothing of the program's output
  Console console;
  util::Clock clock;
  std::string workingDirectory;  // as at start; empty when it could not be determined
  // The proxy and certificate variables of the run, by name (values may hold credentials: never shown).
  std::vector<std::pair<std::string, std::string>> networkVariables;
  bool colour = false;           // colour is welcome: NO_COLOR unset and TERM not "dumb"
  bool eastAsian = false;        // ambiguous-width characters take two columns
  int callbackPort = 80;         // where the sign-in's callback server listens

  std::istream& In() const { return *console.in; }
  std::ostream& Out() const { return *console.out; }
  std::ostream& Err() const { return *console.err; }
};

// The environment variables a run looks at, each read once at start; unset
// ones are empty.
struct ProcessEnvironment {
  std::optional<std::string> home;  // HOME (unset differs from empty only in intent)
  std::string browser;              // BROWSER
  std::optional<std::string> noColor;  // NO_COLOR: set at all turns colour off
  std::string term;                    // TERM
  api::ProxySettings proxy;            // HTTPS_PROXY, HTTP_PROXY, NO_PROXY or their lower-case forms
  std::string eastAsian;               // KESTRIX_EAST_ASIAN
  std::string lcAll, lcCtype, lang;    // LC_ALL, LC_CTYPE, LANG
  std::string sandboxUrl;              // KESTRIX_SANDBOX_URL, read by the sandboxed build only
  std::string sandboxTimeLimit;        // KESTRIX_SANDBOX_TIME_LIMIT (seconds), read by the sandboxed build only
  // The proxy and certificate variables in force (set and not empty; a
  // lower-case form only without its upper-case one), in the order of kNetworkVariables.
  std::vector<std::pair<std::string, std::string>> networkVariables;
};

// The proxy and certificate variables whose names `kestrix doctor` reports.
inline constexpr const char* kNetworkVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",    "http_proxy",
                                                    "NO_PROXY",    "no_proxy",    "SSL_CERT_FILE", "SSL_CERT_DIR"};

// Reads the process's environment variables; main() calls it once.
ProcessEnvironment ReadProcessEnvironment();

// The runtime of a real run: the build's endpoints (or, when the build
// `followsSandboxUrl`, those of KESTRIX_SANDBOX_URL when it is set), libcurl
// (its time limits cut to KESTRIX_SANDBOX_TIME_LIMIT seconds in that build),
// the system browser, programs relayed to standard output, the standard
// streams, the wall clock.
Runtime SystemRuntime(const ProcessEnvironment& environment, const api::Endpoints& builtIn, bool followsSandboxUrl);

}  // namespace kestrix::cli
