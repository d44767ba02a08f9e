// UTF-8 (the program's text) to and from UTF-16 (the wide Windows API).
#pragma once

#include <string>
#include <string_view>

namespace aggiornamento::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

}  // namespace aggiornamento::win32
