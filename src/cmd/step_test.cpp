// `step test`: the step's own test cases (tests/*.yaml), each run in the
// step's container as `step run` starts it, in a fresh copy of the project
// with a params.env of its own, and checked against what the case expects.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "cmd/checked_descriptor.h"
#include "cmd/commands.h"
#include "cmd/docker.h"
#include "step/descriptor.h"
#include "step/image.h"
#include "step/params_file.h"
#include "step/test_cases.h"
#include "step/test_expectations.h"
#include "step/test_report.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"

namespace kestrix::cmd {
namespace {

namespace fs = std::filesystem;

// The options, by their primary names.
constexpr const char* kFilter = "filter";
constexpr const char* kJobs = "jobs";
constexpr const char* kKeep = "keep";
constexpr const char* kJunit = "junit";

// The exit status of problems in the test files: nothing was run.
constexpr int kTestFileProblemStatus = 2;
// The most cases run at once.
constexpr int kMostJobs = 16;
// The lines of a failed case's output shown, and written to the report.
constexpr std::size_t kTailLines = 20;
// The most of a case's output that is read back to be checked.
constexpr std::size_t kMaxOutputBytes = std::size_t(256) << 20;
// How often a case past its time limit is told again to stop, while it runs on.
constexpr std::chrono::seconds kStopAgainAfter{5};

// One test file with its cases.
struct TestFile {
  std::string path;    // as shown: the project folder, "tests/" and the file's name
  std::string folder;  // its folder, ending in "/"
  std::vector<step::TestCase> cases;
};

// A case to run: its file and its place there.
struct SelectedCase {
  const TestFile* file;
  const step::TestCase* testCase;
};

// What running a case came to.
struct CaseResult {
  bool ran = false;  // false: skipped, the run having been told to end
  std::vector<std::string> failures;
  std::string output;
  double seconds = 0;
  std::string keptFolder;  // where the failed case's folder was left (--keep)
  std::string leftBehind;  // what could not be removed of the case's folder
  int stoppedFor = 0;      // the signal that told the tool to end while the case ran
};

// What every case shares.
struct Plan {
  const run::Runtime* runtime;
  step::StepDesc desc;
  std::string project;        // the project folder as given ("" or ending in "/")
  std::string root;           // the private folder that holds the cases' folders
  std::string homeDirectory;  // whose .m2 a run with a code folder mounts
  bool keep = false;
};

void placedLine(const run::Runtime& runtime, const std::string& path, const util::YamlProblem& problem) {
  std::string place = path;
  if (problem.line > 0) place += ":" + std::to_string(problem.line) + ":" + std::to_string(problem.column);
  util::LogLine(place + ": " + problem.what, runtime.Err(), runtime.clock());
}

[[noreturn]] void endWithProblems(const run::Runtime& runtime, std::size_t count) {
  util::LogLine(
      std::to_string(count) + (count == 1 ? " problem" : " problems") + " in the test files; no case was run",
      runtime.Err(), runtime.clock());
  util::ExitQuietly(kTestFileProblemStatus);
}

[[noreturn]] void endWithoutCases(const run::Runtime& runtime, const std::string& why) {
  util::LogLine(why, runtime.Err(), runtime.clock());
  util::ExitQuietly(kTestFileProblemStatus);
}

// The test files of the project, by name.
std::vector<std::string> testFileNames(const run::Runtime& runtime, const std::string& testsFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator entry(testsFolder, ec), end; !ec && entry != end; entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    std::error_code kind;
    if (name.ends_with(".yaml") && !entry->is_directory(kind)) names.push_back(name);
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    util::Fatal("cannot list " + testsFolder + ": " + ec.message());
  if (names.empty())
    endWithoutCases(runtime, "no test files: the cases of a step are the files " + testsFolder + "*.yaml");
  std::sort(names.begin(), names.end());
  return names;
}

// The code fixture of a case: its path relative to the test file's folder, unless absolute.
std::string fixtureFolder(const TestFile& file, const step::TestCase& testCase) {
  return fs::path(testCase.code).is_absolute() ? testCase.code : file.folder + testCase.code;
}

// A code fixture that is no folder is a problem of its case.
void checkCodeFixtures(const TestFile& file, std::vector<util::YamlProblem>& problems) {
  for (const step::TestCase& testCase : file.cases) {
    if (testCase.code.empty()) continue;
    std::error_code ec;
    const std::string path = fixtureFolder(file, testCase);
    if (!fs::is_directory(path, ec)) {
      problems.push_back(util::YamlProblem{testCase.codeLine, testCase.codeColumn,
                                           "code: " + util::Quote(path) + " is not a folder"});
    }
  }
}

// Every test file read against the descriptor; ends with status 2 after
// showing every problem, each with its place.
std::vector<TestFile> readTestFiles(const run::Runtime& runtime, const std::string& project,
                                    const step::StepDesc& desc) {
  const std::string testsFolder = project + step::kTestsFolderName + "/";
  std::vector<TestFile> files;
  std::size_t problems = 0;
  for (const std::string& name : testFileNames(runtime, testsFolder)) {
    TestFile file{testsFolder + name, testsFolder, {}};
    auto text = util::ReadWholeFile(file.path, step::kMaxTestFileBytes);
    if (!text) {
      placedLine(runtime, file.path, util::YamlProblem{0, 0, text.error().reason});
      ++problems;
      continue;
    }
    auto cases = step::ReadTestCases(*text, desc, runtime.programVariable);
    if (!cases) {
      for (const util::YamlProblem& problem : cases.error().listed) placedLine(runtime, file.path, problem);
      if (cases.error().count > cases.error().listed.size()) {
        util::LogLine(file.path + ": and " +
                          std::to_string(cases.error().count - cases.error().listed.size()) + " more",
                      runtime.Err(), runtime.clock());
      }
      problems += cases.error().count;
      continue;
    }
    file.cases = std::move(*cases);
    std::vector<util::YamlProblem> fixtures;
    checkCodeFixtures(file, fixtures);
    for (const util::YamlProblem& problem : fixtures) placedLine(runtime, file.path, problem);
    problems += fixtures.size();
    files.push_back(std::move(file));
  }
  if (problems > 0) endWithProblems(runtime, problems);
  return files;
}

std::vector<SelectedCase> selectCases(const run::Runtime& runtime, const std::vector<TestFile>& files,
                                      const std::optional<std::string>& filter) {
  std::vector<SelectedCase> selected;
  for (const TestFile& file : files) {
    for (const step::TestCase& testCase : file.cases) {
      if (!filter || testCase.name.find(*filter) != std::string::npos) selected.push_back({&file, &testCase});
    }
  }
  if (selected.empty()) endWithoutCases(runtime, "no case's name holds " + util::Quote(filter.value_or("")));
  return selected;
}

util::Result<int> jobsWanted(const run::Context& context) {
  const std::string text = context.Options().Text(kJobs).value_or("1");
  int jobs = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > kMostJobs) {
    return util::Failed("--jobs " + util::Quote(text) + ": expected a number of cases to run at once, 1 to " +
                        std::to_string(kMostJobs));
  }
  return jobs;
}

// Whether `name` is params.env or a temporary file of its rewrite, which a
// case's copy of the project never holds.
bool isParamsFile(const std::string& name) {
  return name == step::kParamsFileName || name.starts_with(util::TemporaryNamePrefix(step::kParamsFileName));
}

// Copies the folder `from` into `to` (created), links as links; with
// `withoutParams`, every params.env and its temporary files are left out.
util::Result<> copyFolder(const std::string& from, const std::string& to, bool withoutParams) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return util::Failed("create " + to + ": " + ec.message());
  const fs::path source = from.empty() ? fs::path(".") : fs::path(from);
  for (fs::recursive_directory_iterator entry(source, ec), end; !ec && entry != end; entry.increment(ec)) {
    const fs::path relative = entry->path().lexically_relative(source);
    const fs::path target = fs::path(to) / relative;
    const fs::file_status status = entry->symlink_status(ec);
    if (ec) break;
    if (withoutParams && isParamsFile(entry->path().filename().string())) {
      if (fs::is_directory(status)) entry.disable_recursion_pending();
      continue;
    }
    if (fs::is_symlink(status)) {
      fs::copy_symlink(entry->path(), target, ec);
    } else if (fs::is_directory(status)) {
      fs::create_directory(target, ec);
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(entry->path(), target, ec);
    }
    if (ec)
      return util::Failed("copy " + entry->path().string() + " to " + target.string() + ": " + ec.message());
  }
  if (ec) return util::Failed("copy " + source.string() + ": " + ec.message());
  return {};
}

// The exit status in a runner's failure text ("exit status 3"); none for any other failure.
std::optional<int> exitStatusOf(const std::string& text) {
  constexpr std::string_view kPrefix = "exit status ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  int status = 0;
  auto [end, error] = std::from_chars(text.data() + kPrefix.size(), text.data() + text.size(), status);
  if (error != std::errc()) return std::nullopt;
  return status;
}

// How the container's run ended, and whether its time limit was reached first.
struct TimedRun {
  util::ProgramResult result;
  bool timedOut = false;
};

// Runs the container, and stops it with `docker stop` once it has run for
// `within` (then again now and then, until it has ended).
TimedRun runWithin(const Plan& plan, const util::ProcessRunner& runner, const step::LocalMounts& mounts,
                   const std::string& container, const std::optional<std::chrono::milliseconds>& within) {
  const std::string folder = "project/";
  if (!within) return {step::executeLocal(runner, folder, plan.desc.Image, mounts, container), false};
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  bool timedOut = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (ended.wait_for(lock, *within, [&] { return finished; })) return;
    timedOut = true;
    while (!finished) {
      lock.unlock();
      (void)plan.runtime->quietRunner("docker", {"stop", container}, {});
      lock.lock();
      ended.wait_for(lock, kStopAgainAfter, [&] { return finished; });
    }
  });
  util::ProgramResult result = step::executeLocal(runner, folder, plan.desc.Image, mounts, container);
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  ended.notify_all();
  watchdog.join();
  return {std::move(result), timedOut};
}

// The case's folder, made ready: the project's copy with the case's
// params.env, and the code fixture's copy.
util::Result<step::LocalMounts> prepareCase(const Plan& plan, const SelectedCase& selected,
                                            const std::string& caseFolder) {
  const step::TestCase& testCase = *selected.testCase;
  const std::string projectCopy = caseFolder + "/project/";
  if (auto copied = copyFolder(plan.project, projectCopy, true); !copied)
    return tl::unexpected(copied.error());
  step::LocalMounts mounts{caseFolder, {}, {}};
  if (!testCase.code.empty()) {
    const std::string fixture = fixtureFolder(*selected.file, testCase);
    mounts.codeFolder = caseFolder + "/code";
    mounts.homeDirectory = plan.homeDirectory;
    if (auto copied = copyFolder(fixture, mounts.codeFolder, false); !copied)
      return tl::unexpected(copied.error());
  }
  step::EnvEntries params = testCase.params;
  params["WORK_SPACE"] = mounts.codeFolder;
  if (auto written = step::AddEnv(params, projectCopy); !written) return tl::unexpected(written.error());
  return mounts;
}

// What the run gave: its status, or why it has none, and its output.
step::CaseRun caseRun(const TimedRun& timed, const step::TestCase& testCase, std::string output) {
  step::CaseRun run;
  run.output = std::move(output);
  if (timed.timedOut) {
    run.failure = "stopped after its time limit of " + step::ShownDuration(*testCase.within) + " (within)";
  } else if (timed.result) {
    run.status = 0;
  } else if (std::optional<int> status = exitStatusOf(timed.result.error().text)) {
    run.status = *status;
  } else {
    run.failure = "docker run: " + timed.result.error().text;
  }
  return run;
}

util::Result<std::string> readOutput(const std::string& path) {
  auto output = util::ReadWholeFile(path, kMaxOutputBytes);
  if (!output) return util::Failed(output.error().text);
  return std::move(*output);
}

// Runs the prepared case with its output going to the case's output.log, and checks it.
void runPrepared(const Plan& plan, const SelectedCase& selected, const std::string& caseFolder,
                 const step::LocalMounts& mounts, CaseResult& result) {
  util::Result<std::string> container = step::RunContainerName(plan.desc.Sign);
  if (!container) {
    result.failures.push_back(container.error());
    return;
  }
  const std::string outputPath = caseFolder + "/output.log";
  util::Result<int> outFd = util::OpenOutputFile(outputPath);
  if (!outFd) {
    result.failures.push_back(outFd.error());
    return;
  }
  const TimedRun timed =
      runWithin(plan, plan.runtime->runnerInto(*outFd), mounts, *container, selected.testCase->within);
  util::CloseFile(*outFd);
  result.stoppedFor = timed.result ? 0 : timed.result.error().stoppedFor;
  util::Result<std::string> output = readOutput(outputPath);
  if (!output) {
    result.failures.push_back(output.error());
    return;
  }
  result.output = std::move(*output);
  // Files are looked for in the code folder, or in the project's copy without one.
  const std::string folder = mounts.codeFolder.empty() ? caseFolder + "/project/" : mounts.codeFolder + "/";
  result.failures =
      step::FailedExpectations(*selected.testCase, caseRun(timed, *selected.testCase, result.output), folder);
  // What is shown and reported of the output, never the case's own secrets.
  result.output = step::WithoutSecrets(std::move(result.output), selected.testCase->secrets);
}

CaseResult runCase(const Plan& plan, const SelectedCase& selected, std::size_t index) {
  const auto started = std::chrono::steady_clock::now();
  CaseResult result;
  result.ran = true;
  const std::string caseFolder = plan.root + "/case-" + std::to_string(index + 1);
  util::Result<step::LocalMounts> mounts = prepareCase(plan, selected, caseFolder);
  if (mounts) {
    runPrepared(plan, selected, caseFolder, *mounts, result);
  } else {
    result.failures.push_back("the case's folder: " + mounts.error());
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (plan.keep && !result.failures.empty() && result.stoppedFor == 0) {
    result.keptFolder = caseFolder;
  } else {
    std::error_code ec;
    fs::remove_all(caseFolder, ec);
    if (ec) result.leftBehind = caseFolder + ": " + ec.message();
  }
  return result;
}

// Runs the cases on up to `jobs` threads, each case's result handed to the
// caller through its own future, in the cases' order. Once a case was told
// to end, the cases not yet started are skipped.
class CaseRunner {
 public:
  CaseRunner(const Plan& plan, const std::vector<SelectedCase>& cases, int jobs)
      : plan_(plan), cases_(cases), promises_(cases.size()) {
    for (auto& promise : promises_) futures_.push_back(promise.get_future());
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(jobs), cases.size());
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
  }
  CaseRunner(const CaseRunner&) = delete;
  CaseRunner& operator=(const CaseRunner&) = delete;

  // The result of case `index`, once it is there; rethrows what ended its work.
  CaseResult Result(std::size_t index) { return futures_[index].get(); }

 private:
  void Work() {
    for (std::size_t index = next_++; index < cases_.size(); index = next_++) {
      if (stopping_) {
        promises_[index].set_value(CaseResult{});
        continue;
      }
      try {
        CaseResult result = runCase(plan_, cases_[index], index);
        if (result.stoppedFor != 0) stopping_ = true;
        promises_[index].set_value(std::move(result));
      } catch (...) {
        stopping_ = true;
        promises_[index].set_exception(std::current_exception());
      }
    }
  }

  const Plan& plan_;
  const std::vector<SelectedCase>& cases_;
  std::vector<std::promise<CaseResult>> promises_;
  std::vector<std::future<CaseResult>> futures_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

std::string shownSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", seconds);
  return text;
}

void showResult(std::ostream& out, const step::TestCase& testCase, const CaseResult& result) {
  const bool passed = result.failures.empty();
  out << (passed ? "ok   " : "FAIL ") << testCase.name << " (" << shownSeconds(result.seconds) << ")\n";
  if (!passed) {
    for (const std::string& failure : result.failures) out << "     " << failure << "\n";
    const std::vector<std::string> tail = step::LastLines(result.output, kTailLines);
    if (!tail.empty()) out << "     last lines of the output:\n";
    for (const std::string& line : tail) out << "     | " << line << "\n";
  }
  if (!result.keptFolder.empty()) out << "     kept in " << result.keptFolder << "\n";
  if (!result.leftBehind.empty()) out << "     not removed: " << result.leftBehind << "\n";
  out.flush();
}

// The private folder the cases' folders go in, below the system's temporary folder.
std::string casesRoot(const run::Runtime& runtime) {
  std::string temporary = runtime.programVariable("TMPDIR").value_or("");
  if (temporary.empty() || !fs::path(temporary).is_absolute()) temporary = "/tmp";
  util::Result<std::string> root = util::MakeTemporaryFolder(temporary + "/kestrix-step-test-");
  if (!root) util::Fatal(root.error());
  return *root;
}

// Removes the cases' root unless it still holds a kept folder.
void removeRoot(const std::string& root) {
  std::error_code ec;
  if (fs::is_empty(root, ec)) fs::remove(root, ec);
}

void writeReport(const std::string& path, const std::vector<step::ReportedFile>& files) {
  if (auto written = util::ReplaceFile(path, step::JunitReport(files), 0644, true); !written)
    util::Fatal("cannot write the JUnit report: " + written.error());
}

// The report of the cases, one entry per test file that had a case run.
void addToReport(std::vector<step::ReportedFile>& files, const SelectedCase& selected,
                 const CaseResult& result) {
  if (files.empty() || files.back().path != selected.file->path) files.push_back({selected.file->path, {}});
  step::ReportedCase reported{selected.testCase->name, result.seconds, result.failures, {}};
  if (!result.failures.empty()) reported.outputTail = step::LastLines(result.output, kTailLines);
  files.back().cases.push_back(std::move(reported));
}

}  // namespace

util::Result<> Test(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  util::Result<int> jobs = jobsWanted(context);
  if (!jobs) return util::Failed(jobs.error());
  Plan plan{&runtime, {}, step::ProjectFolder(context.FirstArg()), {}, {}, context.Options().On(kKeep)};
  plan.desc = ReadCheckedDescriptor(runtime, plan.project).desc;
  const std::vector<TestFile> files = readTestFiles(runtime, plan.project, plan.desc);
  const std::vector<SelectedCase> cases = selectCases(runtime, files, context.Options().Text(kFilter));
  const bool anyCode = std::any_of(cases.begin(), cases.end(),
                                   [](const SelectedCase& c) { return !c.testCase->code.empty(); });
  if (anyCode) plan.homeDirectory = MavenRepositoryHome(runtime);
  BuildStepImage(runtime, plan.project, plan.desc.Image);
  plan.root = casesRoot(runtime);

  std::vector<step::ReportedFile> report;
  std::size_t failed = 0, ran = 0;
  int stoppedFor = 0;
  {
    CaseRunner runner(plan, cases, *jobs);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      CaseResult result = runner.Result(i);
      if (!result.ran) continue;
      if (result.stoppedFor != 0) {
        stoppedFor = result.stoppedFor;
        continue;
      }
      ++ran;
      failed += result.failures.empty() ? 0 : 1;
      showResult(runtime.Out(), *cases[i].testCase, result);
      addToReport(report, cases[i], result);
    }
  }
  removeRoot(plan.root);
  if (stoppedFor != 0)
    util::EndForSignal(stoppedFor, "step test stopped on a signal; the running cases were stopped");
  if (auto junit = context.Options().Text(kJunit)) writeReport(*junit, report);
  runtime.Out() << ran << (ran == 1 ? " case: " : " cases: ") << ran - failed << " passed, " << failed
                << " failed\n";
  runtime.Out().flush();
  if (failed > 0) util::ExitQuietly(1);
  return {};
}

cli::Command StepTestCommand() {
  cli::Option jobs = cli::AppendedOption(kJobs, "Run up to N cases at once (default 1)", true);
  jobs.aliases = {"j"};
  return cli::Appended(cli::OptionsBeforeFolder(cli::MakeCommand(
      "test", {}, "Run the step's test cases (tests/*.yaml) in its container", nullptr, Test,
      {cli::AppendedOption(kFilter, "Run only the cases whose name holds the text given", true), jobs,
       cli::AppendedOption(kKeep, "Keep the folders of failed cases and name them"),
       cli::AppendedOption(kJunit, "Write the results as JUnit XML to the file given", true)})));
}

}  // namespace kestrix::cmd
