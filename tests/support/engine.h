#pragma once
// A private container engine for end-to-end runs: podman behind a `docker`
// shim, its settings and storage in a temporary folder (scripts/container-
// engine.sh), and a registry on 127.0.0.1:5000 on demand.
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {

class Engine {
 public:
  static constexpr const char* kRegistry = "127.0.0.1:5000";
  static constexpr int kRegistryPort = 5000;

  // Checks that containers can run here and sets the engine up; an engine
  // that cannot run is reported by usable()/whyNotUsable(), not thrown.
  Engine();
  // Stops the registry and removes everything the engine left.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool usable() const { return whyNot_.empty(); }
  // One line saying why containers cannot run here; empty when they can.
  const std::string& whyNotUsable() const { return whyNot_; }

  // The variables a child process needs to reach this engine as `docker`
  // (for ProcessOptions.env); PATH puts the shim first.
  const std::map<std::string, std::string>& env() const { return env_; }

  // Runs the `docker` shim with `args` in `cwd`.
  ProcessResult Docker(const std::vector<std::string>& args, const std::string& cwd) const;

  // Starts the registry; the reason when it cannot, empty on success.
  std::string StartRegistry();
  void StopRegistry();
  // The tags the registry lists for `repository` (e.g. "x/y"); none when it
  // does not know the repository or cannot be reached.
  static std::vector<std::string> RegistryTags(const std::string& repository);

 private:
  ProcessResult Script(const std::vector<std::string>& args) const;

  TempDir dir_;
  std::string whyNot_;
  std::map<std::string, std::string> env_;
};

// What the fixture step prints first when its container runs.
inline constexpr const char* kStepMarker = "kestrix-fixture-step-ran";

// Writes a step project into `projectDir` whose image needs no base image:
// a Dockerfile FROM scratch that copies busybox (placed beside the project,
// in the build context) and local.sh, the entry point. Run with the project
// mounted, it prints kStepMarker, then params.env, and ends with the status
// written in the project's file `exit-status` (0 without that file), so one
// image serves failing runs too.
void WriteBusyboxStep(const std::string& projectDir);

}  // namespace kestrix::testing
