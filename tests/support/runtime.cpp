/*
 * Gives tests an HTTP client and a runtime that record what is asked of them and answer as the
 * test has scripted. Each fake call notes its arguments and copies the current handler under the
 * mutex, then runs the copy with the mutex released. A handler set later therefore applies from
 * the next call on, and a handler may itself use the recorder's methods without deadlock. The
 * closures keep a pointer to their object, which must outlive every client or runtime copy taken
 * from it.
 */
#include "support/runtime.h"

namespace kestrix::testing {

api::HttpResponse Ok(const std::string& body) {
  api::HttpResponse response;
  response.status = 200;
  response.body = body;
  return response;
}

// Sets an answer at once, so a client used before Answer or AnswerBody gets status 200 and this
// body.
FakeHttp::FakeHttp() { AnswerBody(R"({"successful":true,"object":null})"); }

api::HttpClient FakeHttp::Client() {
  auto send = [this](const api::HttpRequest& request) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(request);
      handler = handler_;
    }
    return handler(request);
  };
  // The second function fills in nothing but the URL and goes through the same send, so its
  // requests appear in Sent() too.
  return api::HttpClient{send, [send](const std::string& url) {
                           api::HttpRequest request;
                           request.url = url;
                           return send(request);
                         }};
}

void FakeHttp::Answer(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void FakeHttp::AnswerBody(const std::string& body) {
  Answer([body](const api::HttpRequest&) { return Ok(body); });
}

std::vector<api::HttpRequest> FakeHttp::Sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

// Uses the curl client, not a fake; requests built from the endpoints set below go to loopback
// addresses.
TestRuntime::TestRuntime() : TestRuntime(api::CurlHttpClient(api::ProxySettings{})) {}

TestRuntime::TestRuntime(api::HttpClient http) {
  runtime_.endpoints =
      api::Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9/oauth/authorize",
                     "5f3c8a1e9b2d4c6a7e0f1b3d", "http://127.0.0.1:9"};
  runtime_.http = std::move(http);
  // The configuration store, accountHome and workingDirectory all start from home_'s folder, which
  // keeps the test apart from the user's own settings.
  runtime_.config = config::ConfigStore{config::Home{home_.path(), {}}, {}};
  runtime_.accountHome = [this] { return config::Home{home_.path(), {}}; };
  runtime_.browser = [this](const std::string& url, std::function<void()>) -> util::Result<> {
    std::function<util::Result<>(const std::string&)> open;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Noted before the handler runs, so an opening that fails is listed as well; with no handler
      // set, a default result is returned.
      opened_.push_back(url);
      open = open_;
    }
    return open ? open(url) : util::Result<>{};
  };
  // Both runners share one closure, so their calls form a single list in order of arrival, and the
  // list does not tell which runner was used.
  runtime_.runner =
      runtime_.quietRunner = [this](const std::string& name, const std::vector<std::string>& arg,
                                    const util::Stopping& stopping) -> util::ProgramResult {
    // The program's name comes first: "docker" with the arguments "run" and "x" is noted as
    // "docker", "run", "x".
    std::vector<std::string> call{name};
    call.insert(call.end(), arg.begin(), arg.end());
    std::function<util::ProgramResult(const std::vector<std::string>&)> run;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ran_.push_back(call);
      // Added under the same lock as the call, so entry i of StopCommands() belongs to entry i of
      // Ran().
      stops_.push_back(stopping.command);
      run = run_;
    }
    return run ? run(call) : util::ProgramResult{};
  };
  runtime_.runnerInto = [this](int outFd) -> util::ProcessRunner {
    // The call is noted when this inner runner is used, not when runnerInto makes it.
    return [this, outFd](const std::string& name, const std::vector<std::string>& arg,
                         const util::Stopping& stopping) -> util::ProgramResult {
      std::vector<std::string> call{name};
      call.insert(call.end(), arg.begin(), arg.end());
      std::function<util::ProgramResult(const std::vector<std::string>&, int)> runInto;
      std::function<util::ProgramResult(const std::vector<std::string>&)> run;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ran_.push_back(call);
        stops_.push_back(stopping.command);
        runInto = runInto_;
        run = run_;
      }
      // The handler from OnRunInto goes first and is the only one given outFd; without it the call
      // falls back to the OnRun handler, which cannot see the descriptor.
      if (runInto) return runInto(call, outFd);
      return run ? run(call) : util::ProgramResult{};
    };
  };
  // Reports every variable as unset, whatever the environment of the test program holds.
  runtime_.programVariable = [](const std::string&) { return std::optional<std::string>(); };
  runtime_.console = run::Console{&in_, &out_, &err_, false, false, false, nullptr, nullptr};
  // The clock stands still, so times written by the code under test are the same in every run.
  runtime_.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1584425109)); };
  runtime_.workingDirectory = home_.path();
}

void TestRuntime::OnRunInto(
    std::function<util::ProgramResult(const std::vector<std::string>& call, int outFd)> run) {
  std::lock_guard<std::mutex> lock(mutex_);
  runInto_ = std::move(run);
}

void TestRuntime::SetInput(const std::string& text) {
  // Reading to the end leaves the stream's end flag set, and str() does not reset it; without
  // clear() the new text could not be read.
  in_.clear();
  in_.str(text);
}

std::vector<std::string> TestRuntime::Opened() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

std::vector<std::vector<std::string>> TestRuntime::Ran() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ran_;
}

void TestRuntime::OnOpen(std::function<util::Result<>(const std::string& url)> open) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = std::move(open);
}

std::vector<std::vector<std::string>> TestRuntime::StopCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

void TestRuntime::OnRun(std::function<util::ProgramResult(const std::vector<std::string>& call)> run) {
  std::lock_guard<std::mutex> lock(mutex_);
  run_ = std::move(run);
}

run::OptionValues TextOptions(std::map<std::string, std::string> texts,
                              std::map<std::string, std::vector<std::string>> lists) {
  run::OptionValues options;
  options.texts = std::move(texts);
  options.lists = std::move(lists);
  return options;
}

run::OptionValues FlagOptions(std::map<std::string, bool> flags) {
  run::OptionValues options;
  options.flags = std::move(flags);
  return options;
}

std::map<std::string, std::string> FlatOptions(const run::OptionValues& options) {
  std::map<std::string, std::string> flat = options.texts;
  for (const auto& [name, on] : options.flags) flat[name] = on ? "true" : "false";
  // Only the last value of a list is kept, so "1", "2" gives "2", and each list must hold at least
  // one value. Lists come last and win over a text or flag of the same name.
  for (const auto& [name, values] : options.lists) flat[name] = values.back();
  return flat;
}

}  // namespace kestrix::testing
