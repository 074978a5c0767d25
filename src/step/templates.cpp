#include "step/templates.h"

#include <filesystem>
#include <system_error>

#include "util/failure.h"
#include "util/files.h"

namespace kestrix::step {

namespace {

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

util::Result<> getFile(const api::HttpClient& http, const std::string& filepath, const std::string& url) {
  api::HttpResponse response = http.PlainGet(url);
  if (!response.ok()) return util::Failed(response.error);
  // An error page saved under the file's name would pass for the file itself.
  if (response.status < 200 || response.status > 299)
    return util::Failed("cannot download " + url + ": the store answered with status " +
                        std::to_string(response.status));
  return util::WriteWholeFile(filepath, response.body, 0666);
}

util::Result<> GetObjects(const api::HttpClient& http, const std::string& baseUrl, const std::string& curPath) {
  const std::string stepDir = joinPath(curPath, ".step");
  const std::string templateDir = joinPath(curPath, "template");
  // Left unreported: the first file created in a missing folder fails with the clearer text.
  std::error_code ignored;
  std::filesystem::create_directories(stepDir, ignored);
  std::filesystem::create_directories(templateDir, ignored);

  for (std::string_view name : TemplateFiles) {
    auto got = getFile(http, joinPath(templateDir, name), baseUrl + "/template/" + std::string(name));
    if (!got) return got;
  }
  for (std::string_view name : StepFiles) {
    auto got = getFile(http, joinPath(stepDir, name), baseUrl + "/.step/" + std::string(name));
    if (!got) return got;
  }
  return {};
}

}  // namespace kestrix::step
