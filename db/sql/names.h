// Names of tables and columns as Jet matches them: letter case ignored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/variant.h"

namespace jet::sql {

// A column as the evaluator sees it: its name, type and, for Text, its
// width in characters (0: no limit).
struct ColumnInfo {
  std::string name;
  ColumnType type = ColumnType::kText;
  int max_chars = 0;
};

// NamesEqual's whole comparison, without its shortcuts.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

// True when the two UTF-8 names are the same but for letter case (ASCII
// and Latin-1 letters alike). Inline for the common outcomes: a name
// spelled as stored, and names whose first ASCII characters differ (a field
// looked up among a recordset's is compared with each before it).
inline bool NamesEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (!a.empty() && !b.empty()) {
    const unsigned char x = static_cast<unsigned char>(a[0]), y = static_cast<unsigned char>(b[0]);
    // ASCII case pairs differ only in bit 0x20.
    if ((x | y) < 0x80 && (x | 0x20) != (y | 0x20)) return false;
  }
  return NamesEqualIgnoringCase(a, b);
}

// The index of the column called `name`, letter case ignored.
std::optional<size_t> FindColumn(const std::vector<ColumnInfo>& columns, std::string_view name);

}  // namespace jet::sql
