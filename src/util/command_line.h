#pragma once
// The command line of a Windows program: one text that the program splits
// into its arguments again (CommandLineToArgvW and the Microsoft C runtime
// read it by the same rules).
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::util {

// `word` as one argument of a command line, read back exactly as it is: as
// is when it is not empty and holds no space, tab, line break or quote, else
// in quotes, each quote preceded by a backslash and the backslashes before a
// quote or the closing quote doubled (others are read as they are).
std::string QuoteArgument(std::string_view word);

// `words` quoted, separated by one space each.
std::string CommandLineOf(const std::vector<std::string>& words);

}  // namespace kestrix::util
