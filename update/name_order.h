// The order in which NTFS lists a folder's names: each name as UTF-16, each
// code unit upper-cased by Windows' own mapping (upcase_table.inc, made by
// tools/gen/upcase_table), the units compared as unsigned numbers. The run
// processes its reports in this order on every platform, so that one
// package gives the same rows, and the same Ids, everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace aggiornamento {

// The upper-cased UTF-16 form of UTF-8 `name`. A byte that does not begin
// a valid sequence stands for itself as a lone low surrogate (0xDC00 + byte),
// as no valid name gives one.
std::u16string NtfsSortKey(std::string_view name);

// Whether `a` comes before `b` in an NTFS listing.
bool NtfsNameLess(std::string_view a, std::string_view b);

// Sorts names into NTFS order; names equal ignoring case keep their order.
void SortInNtfsOrder(std::vector<std::string>* names);

}  // namespace aggiornamento
