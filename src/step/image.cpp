#include "step/image.h"

#include <cerrno>
#include <cstring>

#include "util/random_bytes.h"
#include "util/text.h"

namespace kestrix::step {
namespace {

// `result`, a failure with `what` before its text and its signal kept.
util::ProgramResult explained(util::ProgramResult result, const std::string& what) {
  if (!result) result.error().text = what + result.error().text;
  return result;
}

bool allowedInContainerName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

util::Result<std::string> randomHex(std::size_t bytes) {
  std::string random(bytes, '\0');
  if (util::Result<> filled = util::FillRandom(reinterpret_cast<unsigned char*>(random.data()), bytes);
      !filled)
    return util::Failed("cannot get random bytes for the container's name: " + filled.error());
  return util::HexLower(random);
}

}  // namespace

std::string BuildContext(const std::string& folder) { return folder.empty() ? ".." : "."; }

util::ProgramResult buildImage(const util::ProcessRunner& runner, const std::string& folder,
                               const std::string& image) {
  return explained(
      runner("docker", {"build", "-t", image, "-f", folder + "Dockerfile", BuildContext(folder)}, {}),
      "docker build of image " + image + " failed: ");
}

util::Result<std::string> RunContainerName(const std::string& sign) {
  util::Result<std::string> random = randomHex(3);
  if (!random) return random;
  std::string name = "kestrix-run-";
  for (char c : sign) name += allowedInContainerName(c) ? c : '-';
  return name + "-" + *random;
}

util::ProgramResult executeLocal(const util::ProcessRunner& runner, const std::string& folder,
                                 const std::string& image, const LocalMounts& mounts,
                                 const std::string& containerName) {
  const std::string projectMount = mounts.workingDirectory + "/" + folder + ":" + "/root/local";
  std::vector<std::string> arg{"run", "--rm",      "--name", containerName, "--entrypoint=/root/local.sh",
                               "-v",  projectMount};
  if (!mounts.codeFolder.empty()) {
    const std::string repositoryMount = mounts.homeDirectory + "/" + ".m2" + ":" + "/root/.m2";
    const std::string codeMount = mounts.codeFolder + ":" + "/root/workspace/code";
    arg.insert(arg.end(), {"-v", repositoryMount, "-v", codeMount});
  }
  arg.push_back(image);
  // The client's own end would leave the container running with the
  // project's credentials mounted.
  return runner("docker", arg, util::Stopping{{"docker", "stop", containerName}});
}

util::ProgramResult pushImage(const util::ProcessRunner& runner, const std::string& image) {
  return explained(runner("docker", {"push", image}, {}), "docker push of image " + image + " failed: ");
}

}  // namespace kestrix::step
