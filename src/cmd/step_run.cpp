#include "cmd/step_run.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/envelope.h"
#include "cmd/checked_descriptor.h"
#include "cmd/commands.h"
#include "cmd/docker.h"
#include "interceptor/gate.h"
#include "model/record_json.h"
#include "step/descriptor.h"
#include "step/image.h"
#include "step/params_file.h"
#include "util/files.h"
#include "util/text.h"

namespace kestrix::cmd {

// The options, by their primary names.
constexpr const char* kInput = "input";
constexpr const char* kInputsFile = "inputs-file";
namespace {

// Far beyond any real list of answers; a larger file is not one.
constexpr std::size_t kMaxInputsFileBytes = std::size_t(1) << 20;

// One answer: the line as typed, without its line end (LF or CR LF); what came
// before the end of the input when it ends first. None when the input ended
// before anything was read.
std::optional<std::string> readAnswer(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

step::Item codeFolderItem() {
  step::Item codeFolder;
  codeFolder.Label = "代码文件夹所在绝对路径";
  codeFolder.Name = "WORK_SPACE";
  return codeFolder;
}

// NAME=VALUE split at the first "="; a value wrapped in single quotes, as
// params.env stores answers, loses them.
std::optional<std::pair<std::string, std::string>> splitAnswer(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  return std::pair{text.substr(0, eq), step::Unquoted(text.substr(eq + 1))};
}

// The answers of --inputs-file: NAME=VALUE lines; empty lines and lines whose
// first character other than a blank is "#" are skipped.
step::EnvEntries readInputsFile(const std::string& path) {
  auto read = util::ReadWholeFile(path, kMaxInputsFileBytes);
  if (!read) util::Fatal(read.error().text);
  const std::string& content = *read;
  step::EnvEntries answers;
  std::size_t number = 0, start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    auto answer = splitAnswer(line);
    if (!answer) {
      util::Fatal(path + " line " + std::to_string(number) + ": expected NAME=VALUE, found " +
                  util::Quote(line));
    }
    answers[answer->first] = answer->second;
  }
  return answers;
}

void showPrompt(const run::Runtime& runtime, const step::Item& item) {
  runtime.Out() << "请输入" << item.Label << "[" << item.Name << "]:";
  runtime.Out().flush();
}

// Asks for one item; a password's answer is unseen on a terminal, which then
// shows the line end the hidden typing did not. The echo goes off before the
// prompt shows, so that nothing typed at the prompt is ever echoed.
std::optional<std::string> promptedAnswer(const run::Runtime& runtime, const step::Item& item) {
  if (item.Type != "password" || !runtime.console.inIsTerminal) {
    showPrompt(runtime, item);
    return readAnswer(runtime.In());
  }
  std::optional<std::string> answer;
  {
    run::HiddenInput hidden(runtime.console);
    showPrompt(runtime, item);
    answer = readAnswer(runtime.In());
  }
  if (answer) runtime.Out() << "\n" << std::flush;
  return answer;
}

// A code folder is mounted into the container: a relative or missing one
// would make docker create an empty folder, or refuse, after the build.
util::Result<> checkCodeFolder(const std::string& codeFolder) {
  if (codeFolder.empty()) return {};
  const std::string named = "the code folder (WORK_SPACE) " + util::Quote(codeFolder);
  if (!util::PathOf(codeFolder).is_absolute()) return util::Failed(named + " is not an absolute path");
  std::error_code ec;
  if (!std::filesystem::is_directory(util::PathOf(codeFolder), ec))
    return util::Failed(named + " is not an existing folder");
  return {};
}

}  // namespace

step::EnvEntries GivenAnswers(const run::Context& context, const std::vector<step::Item>& items) {
  step::EnvEntries answers;
  if (auto file = context.Options().Text(kInputsFile)) answers = readInputsFile(*file);
  for (const std::string& text : context.Options().List(kInput)) {
    auto answer = splitAnswer(text);
    if (!answer) util::Fatal("--input " + util::Quote(text) + ": expected NAME=VALUE");
    answers[answer->first] = answer->second;
  }
  std::vector<std::string> names;
  for (const step::Item& item : items) names.push_back(item.Name);
  names.push_back(codeFolderItem().Name);
  for (const auto& [name, value] : answers) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      util::Fatal("no item is named " + util::Quote(name) + " (--input, --inputs-file); the items are " +
                  util::Join(names, ", "));
    }
  }
  return answers;
}

void inputParams(const run::Runtime& runtime, std::vector<step::Item> items, const std::string& folder,
                 const step::EnvEntries& given) {
  items.push_back(codeFolderItem());

  step::EnvEntries answers;
  std::vector<std::string> unanswered;
  for (const step::Item& item : items) {
    // An answer on the command line replaces what params.env holds.
    if (auto answer = given.find(item.Name); answer != given.end()) {
      answers[item.Name] = answer->second;
      continue;
    }
    util::Result<bool> stored = step::ContainEnv(item.Name, folder);
    if (!stored) util::Fatal(stored.error());
    if (*stored) continue;
    // Once the input has ended, the items still to ask are only named.
    if (!unanswered.empty()) {
      unanswered.push_back(item.Name);
      continue;
    }
    if (auto answer = promptedAnswer(runtime, item)) {
      answers[item.Name] = *answer;
    } else {
      unanswered.push_back(item.Name);
    }
  }
  // Empty answers stored for what was never asked would never be asked again.
  if (!unanswered.empty()) {
    runtime.Out() << "\n";
    util::Fatal(
        "the input ended before every prompt was answered; unanswered: " + util::Join(unanswered, ", ") +
        ". Nothing was stored: answer on the console, or with --input NAME=VALUE or --inputs-file FILE");
  }
  if (auto codeFolder = answers.find(codeFolderItem().Name); codeFolder != answers.end()) {
    if (auto usable = checkCodeFolder(codeFolder->second); !usable)
      util::Fatal(usable.error() + "; nothing was stored");
  }
  if (auto added = step::AddEnv(answers, folder); !added) util::Fatal(added.error());
}

std::map<std::string, std::string> getCredential(const run::Context& context, const std::string& scope,
                                                 const std::string& type, const std::string& key) {
  return util::ValueOrEnd(api::EcGetTexts(
      context.Service(), context.Runtime().endpoints.OpenApiBase + "/openapi/step/credential/get",
      {{"scope", scope}, {"type", type}, {"key", key}}));
}

void injectCredential(const run::Context& context, const std::string& folder,
                      const step::Certificate& certificate) {
  std::map<std::string, std::string> values =
      getCredential(context, certificate.Scope, certificate.Type, certificate.Certificate);
  util::Result<step::EnvEntries> entries = step::ReadEnv(folder);
  if (!entries) util::Fatal(entries.error());
  for (auto& [name, value] : values) (*entries)[name] = std::move(value);
  if (auto updated = step::UpdateEnv(*entries, folder); !updated) util::Fatal(updated.error());
}

std::string getHomeDir(const run::Runtime& runtime) {
  util::Result<std::string> home = config::HomeDirectory(runtime.accountHome());
  if (!home) util::Fatal(home.error());
  return *home;
}

util::Result<> Run(const run::Context& context) {
  const run::Runtime& runtime = context.Runtime();
  const std::string folder = step::ProjectFolder(context.FirstArg());
  const step::StepDesc desc = ReadCheckedDescriptor(runtime, folder).desc;
  // The file may hold the credentials of earlier runs, also when this run writes nothing.
  if (auto narrowed = step::MakeParamsFilePrivate(folder); !narrowed) util::Fatal(narrowed.error());
  inputParams(runtime, desc.Items, folder, GivenAnswers(context, desc.Items));
  for (const step::Certificate& certificate : desc.Certificates)
    injectCredential(context, folder, certificate);
  BuildStepImage(runtime, folder, desc.Image);
  util::Result<std::string> workSpace = step::GetWorkSpace(folder);
  if (!workSpace) util::Fatal(workSpace.error());
  if (auto usable = checkCodeFolder(*workSpace); !usable) {
    util::Fatal(usable.error() + "; correct or remove its line in " + folder + "params.env");
  }
  step::LocalMounts mounts{runtime.workingDirectory, *workSpace, {}};
  if (!mounts.codeFolder.empty()) mounts.homeDirectory = MavenRepositoryHome(runtime);
  EndIfFailed(step::executeLocal(runtime.runner, folder, desc.Image, mounts, ContainerNameFor(desc)));
  return {};
}

cli::Command StepRunCommand() {
  cli::Option input =
      cli::AppendedOption(kInput, "Answer the prompt of item NAME with VALUE (NAME=VALUE; repeatable)", true);
  input.repeatable = true;
  return cli::OptionsBeforeFolder(cli::MakeCommand(
      "run", {}, "Run step local", interceptor::Auth, Run,
      {input, cli::AppendedOption(kInputsFile, "Answer prompts from a file of NAME=VALUE lines", true)}));
}

}  // namespace kestrix::cmd
