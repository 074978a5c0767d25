#pragma once
// A runtime for in-process tests: the console on string streams, a home
// folder of its own, a browser and a program runner that record what they are
// asked, a fixed clock, and either the real HTTP client (for loopback
// servers) or a fake that answers from a handler.
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/http.h"
#include "config/config_file.h"
#include "model/config.h"
#include "run/context.h"
#include "run/runtime.h"
#include "support/process.h"

namespace kestrix::testing {

// An answer with status 200 and `body`.
api::HttpResponse Ok(const std::string& body);

// An HTTP client that records every request and answers through `answer`
// (by default an empty success envelope). Safe to use from several threads.
class FakeHttp {
 public:
  using Handler = std::function<api::HttpResponse(const api::HttpRequest&)>;
  FakeHttp();
  api::HttpClient Client();
  void Answer(Handler handler);
  // Answers every request with status 200 and `body`.
  void AnswerBody(const std::string& body);
  std::vector<api::HttpRequest> Sent() const;

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<api::HttpRequest> sent_;
};

// A program's failure with `text`, as the runner reports one; `stoppedFor`
// when the tool was told to end by that signal while it ran.
inline util::ProgramResult ProgramFailed(std::string text, int stoppedFor = 0) {
  return tl::unexpected(util::ProgramFailure{std::move(text), stoppedFor});
}

// Options for a Context built by hand, as the parser would give them.
run::OptionValues TextOptions(std::map<std::string, std::string> texts,
                              std::map<std::string, std::vector<std::string>> lists = {});
run::OptionValues FlagOptions(std::map<std::string, bool> flags);
// The options as text: on/off options as "true" or "false", text options as
// given, repeatable ones as their last value.
std::map<std::string, std::string> FlatOptions(const run::OptionValues& options);

class TestRuntime {
 public:
  // With the real libcurl client.
  TestRuntime();
  // With `http` in its place.
  explicit TestRuntime(api::HttpClient http);

  run::Runtime& runtime() { return runtime_; }
  const run::Runtime& runtime() const { return runtime_; }
  // The service as the stored sign-in (what a gate would accept) calls it.
  api::Service Service() const { return api::Service{runtime_.http, runtime_.endpoints, StoredSignIn()}; }
  // A command line as an action sees it after the gate: with the stored sign-in.
  run::Context Context(std::vector<std::string> positional = {}, run::OptionValues options = {}) const {
    return run::Context(runtime_, std::move(positional), std::move(options)).WithSignIn(StoredSignIn());
  }
  // What the configuration file holds now; empty when it cannot be read.
  model::KestrixConfig StoredSignIn() const {
    model::KestrixConfig stored;
    (void)config::ReadConfigs(runtime_.config, stored);
    return stored;
  }

  // Standard input from now on.
  void SetInput(const std::string& text);
  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }
  const TempDir& Home() const { return home_; }
  std::string ConfigPath() const { return home_.path() + "/.kestrix.json"; }

  // URLs the browser was asked to open; programs run, each as name then arguments.
  std::vector<std::string> Opened() const;
  std::vector<std::vector<std::string>> Ran() const;
  // For each program run, in the same order, the command that would stop it (empty: a signal).
  std::vector<std::vector<std::string>> StopCommands() const;
  // What the browser and the runner do when asked (after recording).
  void OnOpen(std::function<util::Result<>(const std::string& url)> open);
  void OnRun(std::function<util::ProgramResult(const std::vector<std::string>& call)> run);
  // What a runner made by runnerInto does (after recording), given the
  // descriptor its output goes to; unset: as OnRun says, writing nothing.
  void OnRunInto(std::function<util::ProgramResult(const std::vector<std::string>& call, int outFd)> run);

 private:
  TempDir home_;
  std::istringstream in_;
  std::ostringstream out_, err_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::vector<std::string>> ran_;
  std::vector<std::vector<std::string>> stops_;
  std::function<util::Result<>(const std::string&)> open_;
  std::function<util::ProgramResult(const std::vector<std::string>&)> run_;
  std::function<util::ProgramResult(const std::vector<std::string>&, int)> runInto_;
  run::Runtime runtime_;
};

}  // namespace kestrix::testing
