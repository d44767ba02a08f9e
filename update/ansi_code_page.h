// The system's ANSI code page, in which Workspace.set is written.
#pragma once

#include <string_view>

namespace aggiornamento {

// On Windows the system's own (GetACP). Elsewhere the one Wine gives a
// process of that locale (LC_ALL, else LC_CTYPE, else LANG): chosen by the
// locale's language (and, for Chinese, its territory); 1252 for C, POSIX,
// unset and every Western language.
int AnsiCodePage();
int AnsiCodePageForLocale(std::string_view locale);

}  // namespace aggiornamento
