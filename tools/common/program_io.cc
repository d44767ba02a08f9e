#include "tools/common/program_io.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "db/wide_text.h"
#endif

namespace agg {

#ifdef _WIN32

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(jet::Utf8FromWide(wide[i]));
  LocalFree(wide);
  return out;
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

#else

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseBinaryStandardStreams() {}

#endif

void OpenForReading(const std::string& path, std::ifstream* in) {
  // A path made from UTF-8 text: on Windows it holds UTF-16 and the file is
  // opened through the wide call; elsewhere it is the same bytes.
  std::u8string text(path.begin(), path.end());
  in->open(std::filesystem::path(text), std::ios::binary);
}

}  // namespace agg
