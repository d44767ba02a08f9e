/*
 * Converts strings with two API calls each: the first, given no buffer, returns the length needed,
 * and the second fills a string of that length.
 */
#include "db/wide_text.h"

#ifdef _WIN32

#include <windows.h>

namespace jet {

std::wstring WideFromUtf8(std::string_view utf8) {
  // The API treats a zero input length as an error, so empty text returns early.
  if (utf8.empty()) return std::wstring();
  const int n = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), n, out.data(), size);
  return out;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int n = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace jet

#endif  // _WIN32
