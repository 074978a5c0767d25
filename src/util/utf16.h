#pragma once
// UTF-8, the tool's text everywhere, to and from UTF-16, Windows' own: the
// Windows variants of the platform jobs convert at the system's edge.
#include <string>
#include <string_view>

namespace kestrix::util {

// `text` as UTF-16; a byte that is not UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);

// `text` as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

}  // namespace kestrix::util
