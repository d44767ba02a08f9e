// UTF-8, the text of the engine and of the programs, to and from UTF-16, the
// text of the Windows API's wide-character calls (paths, arguments, window
// texts). Windows only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace jet {

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace jet

#endif  // _WIN32
