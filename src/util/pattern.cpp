/*
 * Compiles a pattern once with PCRE2 and shares the code between copies of a LinePattern, while
 * each search makes its own match data.
 */
#include "util/pattern.h"

// Must precede pcre2.h, which maps its unsuffixed names by this width.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kestrix::util {

// Frees the code exactly once; a copy would free it again.
struct LinePattern::Compiled {
  explicit Compiled(pcre2_code* compiled) : code(compiled) {}
  ~Compiled() { pcre2_code_free(code); }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  pcre2_code* code;
};

Result<LinePattern> LinePattern::Compile(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Invalid UTF-8 in a searched text matches nothing instead of failing the search.
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_MULTILINE | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR reason[256];
    pcre2_get_error_message(error, reason, sizeof reason);
    return Failed(std::string(reinterpret_cast<const char*>(reason)) + " at offset " +
                  std::to_string(offset));
  }
  return LinePattern(std::make_shared<const Compiled>(code));
}

bool LinePattern::FoundIn(std::string_view text) const {
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
  if (match == nullptr) return false;
  const int found = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                match, nullptr);
  pcre2_match_data_free(match);
  // Errors are negative too, so they count as no match.
  return found >= 0;
}

}  // namespace kestrix::util
