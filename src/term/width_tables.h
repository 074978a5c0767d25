#pragma once
// Character classes of the Unicode Character Database that decide display
// widths. The ranges live in width_tables.cpp, which scripts/gen_width_tables.py
// writes; each table is sorted, its ranges disjoint and inclusive.
#include <span>

namespace kestrix::term {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// General categories Mn (non-spacing mark) and Me (enclosing mark).
extern const std::span<const CodeRange> COMBINING_MARKS;
// East Asian Width class Ambiguous.
extern const std::span<const CodeRange> EAST_ASIAN_AMBIGUOUS;
// East Asian Width classes Wide and Fullwidth.
extern const std::span<const CodeRange> EAST_ASIAN_WIDE;

}  // namespace kestrix::term
