// A drive C: of the test's own, on which the update tests lay out an
// installation: the same cases on Linux and on Windows.
//
// On Linux it is a Wine prefix in a temporary folder, whose drive_c is what
// the Wine file system calls C:\. On Windows it is a folder of the test
// program's own under the real C:\ (under Wine: in the prefix's drive_c),
// C:\aggtest-XXXXXX, which OnDrive puts into each C:\ path the tests give
// the run, so that no test touches anything of the machine's own and test
// programs running at once do not meet.
#pragma once

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"
#include "update/file_system.h"

namespace agg::testing {

class TestDrive {
 public:
  // An empty drive.
  TestDrive();
  // Empties it again.
  ~TestDrive();
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  // WINEPREFIX on Linux; "" on Windows.
  const std::string& prefix() const { return prefix_; }
  // The host folder of OnDrive("C:\\"), with "/" between names.
  const std::string& c() const { return c_; }
  // The file system the update run uses on this drive.
  std::unique_ptr<aggiornamento::FileSystem> NewFileSystem() const;

 private:
  std::unique_ptr<TempDir> tmp_;  // Linux: the prefix's folder
  std::string prefix_, c_;
};

// `path` as given to the run for the test's drive: on Windows a path on
// drive C: (either letter case) gets the test program's folder after "C:\";
// any other path, and every path on Linux, is returned unchanged.
std::string OnDrive(const std::string& path);
// Whether a rename that changes only a name's letter case takes effect on
// the drive: it does on Windows and through the Wine file system on Linux;
// Wine's own Windows calls keep the old name, since Wine finds a name on a
// case-sensitive host by ignoring case and so renames the file onto itself.
bool RenamesByLetterCase();
// The same for every C:\ path within a text (a message naming paths).
std::string OnDriveInText(const std::string& text);

}  // namespace agg::testing
