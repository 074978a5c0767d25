#pragma once
// The step's image: built, run on this machine and pushed, by the docker program.
#include <string>

#include "util/failure.h"
#include "util/process.h"

namespace kestrix::step {

// The build context of a project in `folder`: "." or, for an empty folder, "..".
std::string BuildContext(const std::string& folder);

// Builds `image` from folder + "Dockerfile" with `docker build`, the context
// being BuildContext(folder). Returns "docker build of image <image> failed:
// <why>" when docker cannot be started or the build fails.
util::ProgramResult buildImage(const util::ProcessRunner& runner, const std::string& folder,
                               const std::string& image);

// Where a local run mounts what the container sees.
struct LocalMounts {
  std::string workingDirectory;  // the project folder is `folder` below it
  std::string codeFolder;        // empty: no code folder is mounted
  std::string homeDirectory;     // holds the Maven repository .m2; used with a code folder only
};

// A fresh name for the container of a local run of the step `sign`:
// "kestrix-run-<sign>-<6 random hexadecimal digits>", each character of the
// sign that a container name cannot hold given as "-". Fails when the system
// gives no random bytes.
util::Result<std::string> RunContainerName(const std::string& sign);

// Starts the step's container, named `containerName`, with the project folder
// mounted at /root/local, and, with a code folder, the home directory's .m2
// and the code folder too. When the tool is told to end, the container is
// stopped with `docker stop`. Returns the runner's error.
util::ProgramResult executeLocal(const util::ProcessRunner& runner, const std::string& folder,
                                 const std::string& image, const LocalMounts& mounts,
                                 const std::string& containerName);

// Pushes `image` with `docker push`. Returns "docker push of image <image>
// failed: <why>" when docker cannot be started or the push fails.
util::ProgramResult pushImage(const util::ProcessRunner& runner, const std::string& image);

}  // namespace kestrix::step
