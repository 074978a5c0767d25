#pragma once
// The program's arguments and environment as the system hands them over,
// in UTF-8 on every platform (Windows keeps them in UTF-16). Only main() and
// the environment's one reader (run/runtime.cpp) use this.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::util {

// The program's arguments, its name first: argv on POSIX; on Windows the
// UTF-16 command line as CommandLineToArgvW splits it (argc and argv, in the
// code page, only when that fails).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The value of the environment variable `name`; none when it is unset.
std::optional<std::string> EnvironmentVariable(const char* name);

// Whether two variable names name the same variable: byte for byte on
// POSIX; without regard to ASCII case on Windows, as the system compares them.
bool SameVariableName(std::string_view a, std::string_view b);

// Every entry of the environment, NAME=VALUE, in the system's order.
std::vector<std::string> EnvironmentEntries();

}  // namespace kestrix::util
