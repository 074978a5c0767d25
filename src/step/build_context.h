#pragma once
// What of a step project's build context stays on this machine: docker reads
// the .dockerignore at the context's root, and params.env (answers and
// credentials) never goes to the engine.
#include <string>
#include <vector>

#include "util/failure.h"

namespace kestrix::step {

// The .dockerignore at the root of the build context of a project in
// `folder` (BuildContext): ".dockerignore" or "../.dockerignore".
std::string IgnoreFileOf(const std::string& folder);

// The lines that keep every project's params.env and the temporary files of
// its rewrites out of a build context, in the order they are added.
std::vector<std::string> ParamsIgnoreLines();

// Makes sure the ignore file at `path` holds ParamsIgnoreLines() after its
// last re-including ("!") line: appends the missing ones at its end, keeping
// what is there byte for byte (a line feed first when it does not end with
// one), or creates the file. Returns whether it changed; the failure names
// the file.
util::Result<bool> KeepParamsOutOfContext(const std::string& path);

}  // namespace kestrix::step
