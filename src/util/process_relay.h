#pragma once
// The platform's half of running a program (process_posix.cpp,
// process_windows.cpp): starting it, relaying its output and stopping it.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "util/process.h"

namespace kestrix::util {

// Where a child's output goes; reports false once the output has failed.
using OutputSink = std::function<bool(const char*, std::size_t)>;

// Runs `name` with `arg` as RunCommand says, each chunk of its combined
// output handed to `sink` as soon as it arrives.
ProgramResult RunRelayed(const std::string& name, const std::vector<std::string>& arg, const OutputSink& sink,
                         const Stopping& stopping, const Environment* environment);

}  // namespace kestrix::util
