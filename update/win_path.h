// Windows path texts taken apart, and Windows name matching, without any disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace aggiornamento {

// The names are views into the parsed text: valid while it lives.
struct WindowsPathView {
  char drive = 0;       // lower-case drive letter, 0 when the path has none
  bool rooted = false;  // starts at a root: of its drive, or of the host
  bool unc = false;     // \\server\share\...: no local meaning
  // Names between separators. Empty names (doubled separators) and "." are
  // dropped and ".." takes away the name before it, as Windows normalizes a
  // path; a ".." that has nothing to take stays only in a relative path.
  std::vector<std::string_view> parts;
};

// Backslash and slash both separate names. "X:" at the start is a drive; a
// path on a drive always starts at its root ("C:Dati" is "C:\Dati"), since
// the program keeps no current folder per drive.
WindowsPathView ParseWindowsPathView(std::string_view text);

// Windows' equality of names: letter case ignored (Unicode upper case of
// each character of the UTF-8 texts), nothing else.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

// A form of the name that two names share exactly when they are equal
// ignoring case: for indexes of a folder's names.
std::string NameKey(std::string_view name);

// Windows wildcards: '*' any run of characters (none included), '?' exactly
// one character, everything else itself with letter case ignored. Short
// (8.3) names are not generated, so "3*.rpt" does not match "3a.rptx".
bool MatchesWildcard(std::string_view name, std::string_view pattern);

}  // namespace aggiornamento
