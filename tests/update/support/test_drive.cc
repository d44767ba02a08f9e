/*
 * Gives a test an empty drive C: in one of two ways chosen at compile time. On Windows the drives
 * share one folder for the whole program, emptied when a TestDrive is made and again when it goes,
 * so two alive at once would wipe each other's files. Elsewhere each drive has its own temporary
 * Wine prefix, and the path functions return their argument as it is.
 */
#include "update/support/test_drive.h"

#include <filesystem>
#include <stdexcept>

#include "update/support/wine_prefix.h"

namespace agg::testing {

namespace fs = std::filesystem;

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32

namespace {

// The test program's folder under C:\, made at first use, removed (read-only
// files too) when the program ends.
const TempDir& ProgramFolder() {
  static std::unique_ptr<TempDir> folder = TempDir::Under("C:/");
  if (!folder) throw std::runtime_error("cannot make a folder under C:\\");
  return *folder;
}

// "aggtest-XXXXXX": the folder's name under C:\.
std::string ProgramFolderName() { return fs::path(ProgramFolder().path()).filename().string(); }

// Permissions are widened first because Windows refuses to delete a read-only file. The folder
// itself stays, since later drives use the same path.
void Empty(const std::string& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

}  // namespace

TestDrive::TestDrive() : c_(ProgramFolder().path()) { Empty(c_); }

TestDrive::~TestDrive() { Empty(c_); }

std::unique_ptr<aggiornamento::FileSystem> TestDrive::NewFileSystem() const {
  return aggiornamento::NewHostFileSystem();
}

std::string OnDrive(const std::string& path) {
  bool on_c =
      path.size() >= 3 && (path[0] == 'C' || path[0] == 'c') && path[1] == ':' && path[2] == '\\';
  if (!on_c) return path;
  return path.substr(0, 3) + ProgramFolderName() + (path.size() > 3 ? "\\" + path.substr(3) : "");
}

bool RenamesByLetterCase() {
  // Wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

std::string OnDriveInText(const std::string& text) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find("C:\\", from)) != std::string::npos; from = at + 3)
    out += text.substr(from, at - from) + OnDrive("C:\\") + "\\";
  return out + text.substr(from);
}

#else

TestDrive::TestDrive() : tmp_(std::make_unique<TempDir>()) {
  prefix_ = MakeWinePrefix(tmp_->path(), "wine");
  c_ = prefix_ + "/drive_c";
}

TestDrive::~TestDrive() = default;

std::unique_ptr<aggiornamento::FileSystem> TestDrive::NewFileSystem() const {
  return aggiornamento::NewWineFileSystem(prefix_);
}

std::string OnDrive(const std::string& path) { return path; }
std::string OnDriveInText(const std::string& text) { return text; }
bool RenamesByLetterCase() { return true; }

#endif

}  // namespace agg::testing
