#pragma once
// The template store: the nine files a new step project starts from.
#include <array>
#include <string>
#include <string_view>

#include "api/http.h"
#include "util/failure.h"

namespace kestrix::step {

// The project template, downloaded into "template" below the working folder, in this order.
inline constexpr std::array<std::string_view, 3> TemplateFiles{"step.yaml", "step.sh", "Dockerfile"};

// The step scripts, downloaded into ".step" below the working folder, in this order.
inline constexpr std::array<std::string_view, 6> StepFiles{"entry.sh", "exec.sh",   "get-vaxo-reg.sh",
                                                           "local.sh", "logger.sh", "redline.sh"};

// Downloads the nine files from the store at `baseUrl`, template files first,
// into a fresh owner-only folder ".step-init-XXXXXX" in `curPath`, and only
// when every download succeeded moves them to `curPath`/template and
// `curPath`/.step: a missing folder is moved whole, into one that is there
// the files are moved one by one (a file replaced keeps its mode, others in
// the folder stay). `curPath` is the working folder as at start, empty when
// unknown (the paths then stay relative). Refuses, before anything is
// written, when either folder or one of the nine files in it is a symbolic
// link. The staging folder is removed on every path; after a failed download
// nothing else was made.
util::Result<> GetObjects(const api::HttpClient& http, const std::string& baseUrl,
                          const std::string& curPath);

// Downloads `url` into `filepath` (created 0666 less the umask, or truncated
// keeping its mode). The failure is the client's text when the exchange fails,
// the URL and status when the answer is not 2xx (the file is then left alone),
// and the system's text when the file cannot be written.
util::Result<> getFile(const api::HttpClient& http, const std::string& filepath, const std::string& url);

}  // namespace kestrix::step
