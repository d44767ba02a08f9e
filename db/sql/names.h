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

// True when the two UTF-8 names are the same but for letter case (ASCII
// and Latin-1 letters alike).
bool NamesEqual(std::string_view a, std::string_view b);

// The index of the column called `name`, letter case ignored.
std::optional<size_t> FindColumn(const std::vector<ColumnInfo>& columns, std::string_view name);

}  // namespace jet::sql
