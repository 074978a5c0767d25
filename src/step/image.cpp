#include "step/image.h"

namespace kestrix::step {

util::Error buildImage(const util::ProcessRunner& runner, const std::string& folder, const std::string& image) {
  util::Error failure =
      runner("docker", {"build", "-t", image, "-f", folder + "Dockerfile", folder.empty() ? ".." : "."});
  if (failure) return "docker build of image " + image + " failed: " + *failure;
  return std::nullopt;
}

util::Error executeLocal(const util::ProcessRunner& runner, const std::string& folder, const std::string& image,
                         const LocalMounts& mounts) {
  const std::string projectMount = mounts.workingDirectory + "/" + folder + ":" + "/root/local";
  if (mounts.codeFolder.empty()) {
    return runner("docker", {"run", "--rm", "--entrypoint=/root/local.sh", "-v", projectMount, image});
  }
  const std::string repositoryMount = mounts.homeDirectory + "/" + ".m2" + ":" + "/root/.m2";
  const std::string codeMount = mounts.codeFolder + ":" + "/root/workspace/code";
  return runner("docker", {"run", "--rm", "--entrypoint=/root/local.sh", "-v", projectMount, "-v", repositoryMount,
                           "-v", codeMount, image});
}

util::Error pushImage(const util::ProcessRunner& runner, const std::string& image) {
  if (util::Error failure = runner("docker", {"push", image})) {
    return "docker push of image " + image + " failed: " + *failure;
  }
  return std::nullopt;
}

}  // namespace kestrix::step
