#include "step/templates.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "util/failure.h"
#include "util/files.h"

namespace kestrix::step {

namespace {

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The folders step init writes into and the files it writes there.
struct Folder {
  std::string_view name;
  std::span<const std::string_view> files;
};
constexpr std::array<Folder, 2> kFolders{Folder{"template", TemplateFiles}, Folder{".step", StepFiles}};

bool isLink(const std::string& path) { return util::KindAt(path) == util::PathKind::Link; }

// Written through, a link would make step init overwrite a file elsewhere.
util::Result<> refuseLinks(const std::string& curPath) {
  for (const Folder& folder : kFolders) {
    const std::string dir = joinPath(curPath, folder.name);
    std::vector<std::string> paths{dir};
    for (std::string_view name : folder.files) paths.push_back(joinPath(dir, name));
    for (const std::string& path : paths) {
      if (isLink(path)) {
        return util::Failed(path +
                            " is a symbolic link: step init writes only its own files, never through a link; "
                            "remove the link or run step init elsewhere");
      }
    }
  }
  return {};
}

// The nine files into `staging`/template and `staging`/.step, template files first.
util::Result<> fetchAll(const api::HttpClient& http, const std::string& baseUrl, const std::string& staging) {
  for (const Folder& folder : kFolders) {
    const std::string dir = joinPath(staging, folder.name);
    if (int err = util::MakeFolder(dir)) return util::Failed(util::SystemError("create", dir, err));
    for (std::string_view name : folder.files) {
      const std::string url = baseUrl + "/" + std::string(folder.name) + "/" + std::string(name);
      if (auto got = getFile(http, joinPath(dir, name), url); !got) return got;
    }
  }
  return {};
}

util::Result<> renameOver(const std::string& from, const std::string& to) {
  if (int err = util::RenameOver(from, to))
    return util::Failed("rename " + from + " " + to + ": " + std::strerror(err));
  return {};
}

// Moves each staged folder to `curPath`; into a folder that is already there,
// file by file, a file it replaces keeping its mode and the others staying.
util::Result<> moveInPlace(const std::string& staging, const std::string& curPath) {
  for (const Folder& folder : kFolders) {
    const std::string from = joinPath(staging, folder.name);
    const std::string to = joinPath(curPath, folder.name);
    if (!util::KindAt(to)) {
      if (auto moved = renameOver(from, to); !moved) return moved;
      continue;
    }
    for (std::string_view name : folder.files) {
      const std::string staged = joinPath(from, name);
      const std::string target = joinPath(to, name);
      if (auto kept = util::KeepPermissionsOf(target, staged); !kept) return kept;
      if (auto moved = renameOver(staged, target); !moved) return moved;
    }
  }
  return {};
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

util::Result<> GetObjects(const api::HttpClient& http, const std::string& baseUrl,
                          const std::string& curPath) {
  if (auto refused = refuseLinks(curPath); !refused) return refused;
  // Downloaded beside the project, so that the moves stay on one file system
  // and a failed download leaves nothing behind.
  util::Result<std::string> staging = util::MakeTemporaryFolder(joinPath(curPath, ".step-init-"));
  if (!staging) return util::Failed(staging.error());
  util::Result<> done = fetchAll(http, baseUrl, *staging);
  if (done) done = moveInPlace(*staging, curPath);
  std::error_code ignored;
  std::filesystem::remove_all(util::PathOf(*staging), ignored);
  return done;
}

}  // namespace kestrix::step
