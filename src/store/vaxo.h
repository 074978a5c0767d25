#pragma once
// The template store: the nine files a new step project starts from.
#include <array>
#include <string>
#include <string_view>

namespace kestrix::store {

extern const std::string_view BaseUrl;  // the store's base URL, no trailing slash

// The project template, downloaded into "template" below CurPath(), in this order.
inline constexpr std::array<std::string_view, 3> TemplateFiles{"step.yaml", "step.sh", "Dockerfile"};

// The step scripts, downloaded into ".step" below CurPath(), in this order.
inline constexpr std::array<std::string_view, 6> StepFiles{"entry.sh", "exec.sh",   "get-vaxo-reg.sh",
                                                           "local.sh", "logger.sh", "redline.sh"};

// The working directory as it was at the first call (made before any command
// work); empty when it cannot be determined, so paths joined to it stay relative.
const std::string& CurPath();

// Creates CurPath()/.step and CurPath()/template (parents included, failures
// left to the file creation) and downloads the nine files into them, template
// files first. Fatal at the first failed download; earlier files stay.
void GetObjects();

// Downloads `url` into `filepath` (created 0666 less the umask, or truncated
// keeping its mode). Fatal with the client's text when the exchange fails, with
// the URL and status when the answer is not 2xx (the file is then left alone),
// and with the system's text when the file cannot be written.
void getFile(const std::string& filepath, const std::string& url);

}  // namespace kestrix::store
