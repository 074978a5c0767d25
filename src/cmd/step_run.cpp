#include "cmd/step_run.h"

#include <nlohmann/json.hpp>

#include "api/envelope.h"
#include "step/descriptor.h"
#include "step/image.h"
#include "cmd/commands.h"
#include "step/params_file.h"

namespace kestrix::cmd {
namespace {

// One answer: the line as typed, without its line end (LF or CR LF); what came
// before the end of the input when it ends first.
std::string readAnswer(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

void inputParams(const cli::Runtime& runtime, std::vector<step::Item> items, const std::string& folder) {
  step::Item codeFolder;
  codeFolder.Label = "代码文件夹所在绝对路径";
  codeFolder.Name = "WORK_SPACE";
  items.push_back(codeFolder);

  step::EnvEntries answers;
  for (const step::Item& item : items) {
    if (step::ContainEnv(item.Name, folder)) continue;
    runtime.Out() << "请输入" << item.Label << "[" << item.Name << "]:";
    runtime.Out().flush();
    answers[item.Name] = readAnswer(runtime.In());
  }
  step::AddEnv(answers, folder);
}

std::map<std::string, std::string> getCredential(const cli::Context& context, const std::string& scope,
                                                 const std::string& type, const std::string& key) {
  const std::string payload =
      api::EcGet(context.Service(), context.Runtime().endpoints.OpenApiBase + "/openapi/step/credential/get",
                 {{"scope", scope}, {"type", type}, {"key", key}});
  std::map<std::string, std::string> values;
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (!object.is_object()) return values;
  for (auto it = object.begin(); it != object.end(); ++it) {
    values[it.key()] = it.value().is_string() ? it.value().get<std::string>() : std::string();
  }
  return values;
}

void injectCredential(const cli::Context& context, const std::string& folder, const step::Certificate& certificate) {
  std::map<std::string, std::string> values =
      getCredential(context, certificate.Scope, certificate.Type, certificate.Certificate);
  step::EnvEntries entries = step::ReadEnv(folder);
  for (auto& [name, value] : values) entries[name] = std::move(value);
  step::UpdateEnv(entries, folder);
}

std::string getHomeDir(const cli::Runtime& runtime) { return config::homeDirectory(runtime.config.home); }

util::Result<> Run(const cli::Context& context) {
  const cli::Runtime& runtime = context.Runtime();
  const std::string folder = step::ProjectFolder(context.FirstArg());
  const step::StepDesc desc = step::getStepDesc(step::readStep(folder));
  if (auto result = step::valid(desc); !result) util::Fatal(result.error());
  inputParams(runtime, desc.Items, folder);
  for (const step::Certificate& certificate : desc.Certificates) injectCredential(context, folder, certificate);
  // A failed build must not start yesterday's image under the same name.
  if (auto result = step::buildImage(runtime.runner, folder, desc.Image); !result) util::Fatal(result.error());
  step::LocalMounts mounts{runtime.workingDirectory, step::GetWorkSpace(folder), {}};
  if (!mounts.codeFolder.empty()) mounts.homeDirectory = getHomeDir(runtime);
  if (auto result = step::executeLocal(runtime.runner, folder, desc.Image, mounts); !result) util::Fatal(result.error());
  return {};
}

}  // namespace kestrix::cmd
