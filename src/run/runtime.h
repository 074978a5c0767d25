#pragma once
// What one run of the tool works with: built once in main() from the process
// environment and handed to every command through its Context. Nothing below
// main() reads the environment or a global of its own; tests build a Runtime
// with fakes in place of the service, the browser and the programs.
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/browser.h"
#include "api/endpoints.h"
#include "api/http.h"
#include "config/config_file.h"
#include "run/console.h"
#include "util/log.h"
#include "util/process.h"

namespace kestrix::run {

// How the sign-ins of a run go.
struct SignInSettings {
  std::string token;         // KESTRIX_TOKEN: the user token to work with; never stored or shown
  std::string organization;  // KESTRIX_ORG: with that token, the organization's id or exact name
  bool pasteBack = false;    // no browser here: the address the browser is sent to is pasted back
  bool browserHere = true;   // a browser may be started here (on Linux: DISPLAY, WAYLAND_DISPLAY or BROWSER)
  std::chrono::seconds timeLimit{600};  // how long a sign-in waits for the browser
};

// A variable of the environment that shapes how a run reaches the network,
// as it was in force: its name as set (upper or lower case) and its value. A
// proxy's value may hold a password: show it through api::WithoutCredentials.
struct NetworkVariable {
  std::string name;
  std::string value;
  bool operator==(const NetworkVariable&) const = default;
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
  // A runner as `runner`, the program's output written to the descriptor given instead.
  std::function<util::ProcessRunner(int outFd)> runnerInto;
  // The value of a variable of the environment the programs get (so never
  // KESTRIX_TOKEN); none when it is unset.
  std::function<std::optional<std::string>(const std::string& name)> programVariable;
  Console console;
  util::Clock clock;
  std::string workingDirectory;  // as at start; empty when it could not be determined
  bool colour = false;           // colour is welcome: NO_COLOR unset and TERM not "dumb"
  bool eastAsian = false;        // ambiguous-width characters take two columns
  int callbackPort = 80;         // where the sign-in's callback server listens
  SignInSettings signInSettings;
  // The proxy and certificate variables the HTTP client was built with, in
  // the order HTTPS_PROXY, HTTP_PROXY, NO_PROXY, SSL_CERT_FILE, SSL_CERT_DIR.
  std::vector<NetworkVariable> network;

  std::istream& In() const { return *console.in; }
  std::ostream& Out() const { return *console.out; }
  std::ostream& Err() const { return *console.err; }
};

// `text` from the service as standard output may show it: on a terminal its
// control characters in caret notation (term::CaretControls), so that no
// answer can drive the user's terminal; elsewhere as it came.
std::string ServiceText(const Runtime& runtime, std::string_view text);

// The environment variables a run looks at, each read once at start; unset
// ones are empty.
struct ProcessEnvironment {
  std::optional<std::string> home;       // HOME (unset differs from empty only in intent)
  std::string browser;                   // BROWSER
  std::string systemRoot;                // SYSTEMROOT: where Windows' rundll32.exe is (System32)
  std::string noBrowser;                 // KESTRIX_NO_BROWSER
  std::string sshConnection;             // SSH_CONNECTION
  std::string display, waylandDisplay;   // DISPLAY, WAYLAND_DISPLAY
  std::string token;                     // KESTRIX_TOKEN
  std::string organization;              // KESTRIX_ORG
  std::optional<std::string> noColor;    // NO_COLOR: set at all turns colour off
  std::string term;                      // TERM
  api::ProxySettings proxy;              // HTTPS_PROXY, HTTP_PROXY, NO_PROXY or their lower-case forms
  api::TrustSettings trust;              // SSL_CERT_FILE, SSL_CERT_DIR
  std::vector<NetworkVariable> network;  // those of the five that are set, by name
  std::string eastAsian;                 // KESTRIX_EAST_ASIAN
  std::string lcAll, lcCtype, lang;      // LC_ALL, LC_CTYPE, LANG
  std::string sandboxUrl;                // KESTRIX_SANDBOX_URL, read by the sandboxed build only
  std::string sandboxTimeLimit;  // KESTRIX_SANDBOX_TIME_LIMIT (seconds), read by the sandboxed build only
  // What the programs the tool runs (docker) start with: the whole
  // environment but the variables in kWithheldFromPrograms.
  util::Environment programs;
};

// The variables no program the tool runs receives: the sign-in.
inline constexpr const char* kWithheldFromPrograms[] = {"KESTRIX_TOKEN"};

// The sign-in's address is pasted back when KESTRIX_NO_BROWSER is set (not
// empty), or over SSH (SSH_CONNECTION) when none of DISPLAY, WAYLAND_DISPLAY
// and BROWSER is.
bool PasteBackWanted(const ProcessEnvironment& environment);

// Whether a browser may be started here: on Linux when one of DISPLAY,
// WAYLAND_DISPLAY and BROWSER is set; always on macOS and Windows.
bool BrowserPossible(const ProcessEnvironment& environment);

// The value of the variable `name` among NAME=VALUE `environment`'s entries;
// none when it is not there.
std::optional<std::string> VariableOf(const util::Environment& environment, std::string_view name);

// Reads the process's environment variables; main() calls it once.
ProcessEnvironment ReadProcessEnvironment();

// The runtime of a real run: the build's endpoints (or, when the build
// `followsSandboxUrl`, those of KESTRIX_SANDBOX_URL when it is set), libcurl
// (its time limits cut to KESTRIX_SANDBOX_TIME_LIMIT seconds in that build),
// the system browser, programs relayed to standard output, the standard
// streams, the wall clock.
Runtime SystemRuntime(const ProcessEnvironment& environment, const api::Endpoints& builtIn,
                      bool followsSandboxUrl);

}  // namespace kestrix::run
