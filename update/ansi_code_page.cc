/*
 * Finds the ANSI code page number: from Windows itself where there is one, elsewhere by looking up
 * the language of the first locale variable that is set. AnsiCodePage picks the source and
 * AnsiCodePageForLocale does the lookup, which ends in 1252 for whatever the table lacks.
 */
#include "update/ansi_code_page.h"

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace aggiornamento {

namespace {

struct LanguageCodePage {
  const char* language;  // ISO 639 code, or language_TERRITORY where that decides
  int code_page;
};

// The Windows ANSI code page of each language that does not use 1252.
constexpr LanguageCodePage kCodePages[] = {
    {"cs", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250},   {"hr", 1250},   {"sk", 1250},
    {"sl", 1250}, {"sq", 1250}, {"bs", 1250}, {"ru", 1251},   {"uk", 1251},   {"be", 1251},
    {"bg", 1251}, {"mk", 1251}, {"sr", 1251}, {"kk", 1251},   {"ky", 1251},   {"tt", 1251},
    {"mn", 1251}, {"el", 1253}, {"tr", 1254}, {"az", 1254},   {"he", 1255},   {"ar", 1256},
    {"fa", 1256}, {"ur", 1256}, {"et", 1257}, {"lv", 1257},   {"lt", 1257},   {"vi", 1258},
    {"th", 874},  {"ja", 932},  {"ko", 949},  {"zh_TW", 950}, {"zh_HK", 950}, {"zh", 936},
};

}  // namespace

int AnsiCodePageForLocale(std::string_view locale) {
  // "it_IT.UTF-8@euro" → "it_IT"
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  // The first match wins, so zh_TW and zh_HK must stay ahead of zh: "zh_TW" gives 950, while
  // "zh_SG" falls through to zh and gives 936.
  for (const LanguageCodePage& entry : kCodePages) {
    std::string_view language = entry.language;
    if (name == language) return entry.code_page;
    // The underscore test stops a longer language code from matching a shorter one: "csb_PL" is
    // not "cs".
    bool prefix = name.size() > language.size() && name.substr(0, language.size()) == language &&
                  name[language.size()] == '_';
    if (prefix && language.find('_') == std::string_view::npos) return entry.code_page;
  }
  return 1252;
}

int AnsiCodePage() {
#ifdef _WIN32
  return static_cast<int>(GetACP());
#else
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty variable counts as unset, but the first one with a value decides alone: LC_ALL=C
    // gives 1252 even when LANG is pl_PL.
    if (value != nullptr && *value != '\0') return AnsiCodePageForLocale(value);
  }
  return 1252;
#endif
}

}  // namespace aggiornamento
