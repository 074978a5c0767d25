/*
 * Runs a container engine for tests through a shell script. Each script call passes the same
 * temporary folder, which ties start, the registry commands and stop to one engine. The
 * constructor checks, then starts and keeps the exported environment, which Docker needs for its
 * calls; whyNot_ holds the reason when either step fails. WriteBusyboxStep separately writes a
 * small project to build an image from.
 */
#include "support/engine.h"

#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kestrix::testing {
namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(KESTRIX_SOURCE_DIR) + "/scripts/container-engine.sh";
const std::string kBusybox = "/bin/busybox";

// Undoes the backslash quoting of bash's printf %q, which is all it uses for
// the printable characters a path can hold.
std::string Unquote(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// Reads the `export NAME=VALUE` lines the script prints.
std::map<std::string, std::string> ParseExports(const std::string& text) {
  static const std::string prefix = "export ";
  std::map<std::string, std::string> env;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The first "=" splits name from value, so a value may hold more of them.
    auto eq = line.find('=');
    if (line.rfind(prefix, 0) != 0 || eq == std::string::npos) continue;
    env[line.substr(prefix.size(), eq - prefix.size())] = Unquote(line.substr(eq + 1));
  }
  return env;
}

// The script's one-line reason, or everything it said when that is missing.
std::string Reason(const ProcessResult& result) {
  std::string text = result.err.empty() ? result.out : result.err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) text = "container-engine.sh ended with status " + std::to_string(result.status);
  return text;
}

}  // namespace

Engine::Engine() {
  auto check = Script({"check", dir_.path()});
  if (check.status != 0) {
    whyNot_ = Reason(check);
    return;
  }
  auto start = Script({"start", dir_.path()});
  env_ = ParseExports(start.out);
  // A start that succeeds without exporting PATH also counts as failed.
  if (start.status != 0 || env_.count("PATH") == 0) whyNot_ = Reason(start);
}

// Runs even when check or start failed, so a half-started engine is stopped too.
Engine::~Engine() { Script({"stop", dir_.path()}); }

ProcessResult Engine::Script(const std::vector<std::string>& args) const {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  return RunProcess(kScript, args, options);
}

ProcessResult Engine::Docker(const std::vector<std::string>& args, const std::string& cwd) const {
  ProcessOptions options;
  options.cwd = cwd;
  options.env = env_;
  options.timeout = std::chrono::seconds(300);
  // The caller's PATH, not the child's, decides what a bare name runs.
  return RunProcess(dir_ / "bin/docker", args, options);
}

std::string Engine::StartRegistry() {
  auto result = Script({"start", dir_.path(), "--registry"});
  return result.status == 0 ? "" : Reason(result);
}

void Engine::StopRegistry() { Script({"stop-registry", dir_.path()}); }

std::vector<std::string> Engine::RegistryTags(const std::string& repository) {
  httplib::Client client("127.0.0.1", kRegistryPort);
  client.set_connection_timeout(5);
  auto answer = client.Get("/v2/" + repository + "/tags/list");
  if (!answer || answer->status != 200) return {};
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so yields an
  // empty list. A null or absent "tags" ends the same way.
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (!body.is_object() || !body["tags"].is_array()) return {};
  return body["tags"].get<std::vector<std::string>>();
}

void WriteBusyboxStep(const std::string& projectDir) {
  fs::path project = fs::path(projectDir).lexically_normal();
  // "a/b/" has an empty file name after normalizing. Without dropping the slash, parent_path would
  // be the project itself and the COPY path would lack its folder name.
  if (!project.has_filename()) project = project.parent_path();
  fs::create_directories(project);
  // Placed beside the project, because the Dockerfile's COPY paths are relative to the parent
  // folder, which has to be the build context.
  fs::copy_file(kBusybox, project.parent_path() / "busybox", fs::copy_options::overwrite_existing);
  WriteFile(project / "Dockerfile",
            "FROM scratch\n"
            "COPY busybox /bin/busybox\n"
            "COPY " +
                project.filename().string() + "/local.sh /root/local.sh\n");
  std::string script = project / "local.sh";
  // Commands go through /bin/busybox by full path, since an image made from scratch holds no
  // others. A test picks the step's exit status by providing the exit-status file; without it the
  // step ends with 0.
  WriteFile(script,
            std::string("#!/bin/busybox sh\n") + "echo " + kStepMarker +
                "\n"
                "/bin/busybox cat /root/local/params.env\n"
                "[ -f /root/local/exit-status ] && exit \"$(/bin/busybox cat /root/local/exit-status)\"\n"
                "exit 0\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace kestrix::testing
