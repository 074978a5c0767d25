#pragma once
// The step's image: built, run on this machine and pushed, by the docker program.
#include <string>

#include "util/failure.h"
#include "util/process.h"

namespace kestrix::step {

// Builds `image` from folder + "Dockerfile" with `docker build`, the context
// being "." or, for an empty folder, "..". Returns "docker build of image
// <image> failed: <why>" when docker cannot be started or the build fails.
util::Result<> buildImage(const util::ProcessRunner& runner, const std::string& folder, const std::string& image);

// Where a local run mounts what the container sees.
struct LocalMounts {
  std::string workingDirectory;  // the project folder is `folder` below it
  std::string codeFolder;        // empty: no code folder is mounted
  std::string homeDirectory;     // holds the Maven repository .m2; used with a code folder only
};

// Starts the step's container with the project folder mounted at /root/local,
// and, with a code folder, the home directory's .m2 and the code folder too.
// Returns the runner's error.
util::Result<> executeLocal(const util::ProcessRunner& runner, const std::string& folder, const std::string& image,
                         const LocalMounts& mounts);

// Pushes `image` with `docker push`. Returns "docker push of image <image>
// failed: <why>" when docker cannot be started or the push fails.
util::Result<> pushImage(const util::ProcessRunner& runner, const std::string& image);

}  // namespace kestrix::step
