/*
 * Runs a step locally in a docker container. The values the step needs are gathered in the
 * project's params.env: first the answers typed at the console, then the credentials fetched from
 * the catalogue. Only then is the image built and started with the project folder mounted, which
 * is how the container gets to see that file. The order matters, since each stage uses what the
 * one before it left on disk or in docker.
 */
#include "step/run.h"

#include <nlohmann/json.hpp>

#include "api/ec.h"
#include "step/descriptor.h"
#include "step/step.h"
#include "util/env.h"

namespace kestrix::step {
namespace {

// One answer: the line as typed, without its line end (LF or CR LF); what came
// before the end of the input when it ends first.
std::string readAnswer(std::istream& in) {
  std::string line;
  // Once the input has ended, further calls give an empty string, so the remaining prompts are
  // answered with empty text instead of blocking.
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// The items are taken by value because the code folder is appended as one more item, after the
// descriptor's own.
void inputParams(const cli::Runtime& runtime, std::vector<model::Item> items, const std::string& folder) {
  model::Item codeFolder;
  codeFolder.Label = "代码文件夹所在绝对路径";
  codeFolder.Name = "WORK_SPACE";
  items.push_back(codeFolder);

  util::EnvEntries answers;
  for (const model::Item& item : items) {
    // Answers are written only after the loop, so this test sees the file as it was before the
    // first prompt. Two items sharing a new name are both asked for, and the later answer is kept.
    if (util::ContainEnv(item.Name, folder)) continue;
    runtime.Out() << "请输入" << item.Label << "[" << item.Name << "]:";
    runtime.Out().flush();
    answers[item.Name] = readAnswer(runtime.In());
  }
  util::AddEnv(answers, folder);
}

std::map<std::string, std::string> getCredential(const cli::Runtime& runtime, const std::string& scope,
                                                 const std::string& type, const std::string& key) {
  const std::string payload =
      api::EcGet(runtime.Service(), runtime.endpoints.OpenApiBase + "/openapi/step/credential/get",
                 {{"scope", scope}, {"type", type}, {"key", key}});
  std::map<std::string, std::string> values;
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
  // and so leaves by the same return as an array or a number.
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(payload, nullptr, false);
  if (!object.is_object()) return values;
  for (auto it = object.begin(); it != object.end(); ++it) {
    values[it.key()] = it.value().is_string() ? it.value().get<std::string>() : std::string();
  }
  return values;
}

void injectCredential(const cli::Runtime& runtime, const std::string& folder, const model::Certificate& certificate) {
  std::map<std::string, std::string> values =
      getCredential(runtime, certificate.Scope, certificate.Type, certificate.Certificate);
  util::EnvEntries entries = util::ReadEnv(folder);
  // A fetched value replaces an entry of the same name, even one just typed in; entries with other
  // names are kept for the rewrite.
  for (auto& [name, value] : values) entries[name] = std::move(value);
  util::UpdateEnv(entries, folder);
}

util::Error buildImage(const cli::Runtime& runtime, const std::string& folder, const std::string& image) {
  // The folder is empty or ends in "/", as the path is joined without a separator. "demo/" gives
  // "-f demo/Dockerfile" with context ".", and an empty folder gives "-f Dockerfile" with context
  // "..": both times the context is the directory above the project.
  util::Error failure =
      runtime.runner("docker", {"build", "-t", image, "-f", folder + "Dockerfile", folder.empty() ? ".." : "."});
  if (failure) return "docker build of image " + image + " failed: " + *failure;
  return std::nullopt;
}

std::string getHomeDir(const cli::Runtime& runtime) { return util::homeDirectory(runtime.config.home); }

util::Error executeLocal(const cli::Runtime& runtime, const std::string& folder, const std::string& image) {
  // With working directory "/w" and folder "demo/" this is "/w/demo/:/root/local".
  const std::string projectMount = runtime.workingDirectory + "/" + folder + ":" + "/root/local";
  const std::string codeFolder = util::GetWorkSpace(folder);
  // Without a code folder only the project is mounted, and the home directory is not looked up, so
  // an unknown home cannot end such a run.
  if (codeFolder.empty()) {
    return runtime.runner("docker", {"run", "--rm", "--entrypoint=/root/local.sh", "-v", projectMount, image});
  }
  const std::string repositoryMount = getHomeDir(runtime) + "/" + ".m2" + ":" + "/root/.m2";
  const std::string codeMount = codeFolder + ":" + "/root/workspace/code";
  return runtime.runner("docker", {"run", "--rm", "--entrypoint=/root/local.sh", "-v", projectMount, "-v",
                                   repositoryMount, "-v", codeMount, image});
}

util::Error Run(const cli::Context& context) {
  const cli::Runtime& runtime = context.Env();
  const std::string folder = ProjectFolder(context.FirstArg());
  const model::StepDesc desc = getStepDesc(readStep(folder));
  if (auto failure = valid(desc)) util::Fatal(*failure);
  inputParams(runtime, desc.Items, folder);
  for (const model::Certificate& certificate : desc.Certificates) injectCredential(runtime, folder, certificate);
  // A failed build must not start yesterday's image under the same name.
  if (auto failure = buildImage(runtime, folder, desc.Image)) util::Fatal(*failure);
  if (auto failure = executeLocal(runtime, folder, desc.Image)) util::Fatal(*failure);
  return std::nullopt;
}

}  // namespace kestrix::step
