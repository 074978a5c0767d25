/*
 * Assembles the docker arguments for building, running and pushing a step's image and hands them
 * to the caller's runner, one call per function.
 */
#include "step/image.h"

namespace kestrix::step {

util::Result<> buildImage(const util::ProcessRunner& runner, const std::string& folder, const std::string& image) {
  // Folder "app/" gives -f app/Dockerfile with context ".", an empty folder gives -f Dockerfile
  // with "..": both times the directory above the project.
  util::Result<> built =
      runner("docker", {"build", "-t", image, "-f", folder + "Dockerfile", folder.empty() ? ".." : "."});
  if (!built) return util::Failed("docker build of image " + image + " failed: " + built.error());
  return {};
}

util::Result<> executeLocal(const util::ProcessRunner& runner, const std::string& folder, const std::string& image,
                         const LocalMounts& mounts) {
  const std::string projectMount = mounts.workingDirectory + "/" + folder + ":" + "/root/local";
  if (mounts.codeFolder.empty()) {
    // The entrypoint /root/local.sh lies beside the mount point /root/local, not under it, so the
    // image itself has to hold the script.
    return runner("docker", {"run", "--rm", "--entrypoint=/root/local.sh", "-v", projectMount, image});
  }
  const std::string repositoryMount = mounts.homeDirectory + "/" + ".m2" + ":" + "/root/.m2";
  const std::string codeMount = mounts.codeFolder + ":" + "/root/workspace/code";
  return runner("docker", {"run", "--rm", "--entrypoint=/root/local.sh", "-v", projectMount, "-v", repositoryMount,
                           "-v", codeMount, image});
}

util::Result<> pushImage(const util::ProcessRunner& runner, const std::string& image) {
  if (auto result = runner("docker", {"push", image}); !result) {
    return util::Failed("docker push of image " + image + " failed: " + result.error());
  }
  return {};
}

}  // namespace kestrix::step
