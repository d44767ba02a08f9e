// FileSystem: the few file operations the update run needs, on Windows paths.
//
// Every path is a Windows path as the run builds it (backslashes, an optional
// drive "X:"). The host implementation gives them Windows meaning: on Windows
// they are used as they are; elsewhere a drive is a folder of the Wine prefix
// and names are matched ignoring letter case (see wine_file_system.cc).
// Failures are jet::Status values numbered as in file_status.h, whose
// descriptions name the path as given. Tests wrap an implementation to make
// any single operation fail.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "db/status.h"

namespace aggiornamento {

// A file open for sequential reading.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Up to `max` next bytes into *chunk; an empty chunk means end of file.
  virtual jet::Status Read(size_t max, std::string* chunk) = 0;
};

struct DirEntry {
  std::string name;  // without any folder part
  bool is_folder = false;
};

// One pass over the entries of a folder that match a wildcard.
class Listing {
 public:
  virtual ~Listing() = default;
  // The next entry, or *done = true once there is none.
  virtual jet::Status Next(DirEntry* entry, bool* done) = 0;
};

// An exclusive lock of a folder between processes (LockFolder), held until
// it is destroyed or the process ends, however it ends.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The path to hand to other libraries (the database engine) for `path`.
  // A missing last part is not a failure: the result names where it would be.
  // Fails with "path not found" when a folder on the way does not exist.
  virtual jet::Status HostPath(const std::string& path, std::string* host) = 0;

  // OK when `path` is a regular file (links followed) or names nothing; a
  // folder, FIFO, device or socket there is refused, without opening it.
  // For paths another library opens (the databases).
  virtual jet::Status CheckRegularOrAbsent(const std::string& path) = 0;

  // Opens an existing regular file for reading only, without waiting: a
  // missing file is not created, and a FIFO, device or socket is refused.
  virtual jet::Status OpenForReading(const std::string& path, std::unique_ptr<InputFile>* out) = 0;

  // Lists the entries of a folder matching the wildcard after the last
  // backslash of `pattern` (Windows rules, letter case ignored), folders
  // included, hidden entries left out. No match is an empty listing.
  virtual jet::Status StartListing(const std::string& pattern, std::unique_ptr<Listing>* out) = 0;

  // Deletes a file. A read-only file or a folder is refused.
  virtual jet::Status DeleteFile(const std::string& path) = 0;

  // Deletes a file the program made itself (a temporary copy), read-only
  // or not. A folder is refused.
  virtual jet::Status DeleteTemporary(const std::string& path) = 0;

  // Copies the regular file `from` to `to`, overwriting a regular file
  // already there: as many bytes as `from` held when it was opened, never
  // more. On failure `to` may hold part of the copy.
  virtual jet::Status CopyFile(const std::string& from, const std::string& to) = 0;

  // Takes the exclusive lock of the folder `path` that other processes
  // taking it wait for, waiting up to `wait_ms` while another holds it
  // (then "permission denied", saying the folder is in use). Where the
  // file system has no such locks (some network shares) or the folder may
  // not be read, none is taken and the call succeeds. The folder itself is
  // not changed.
  virtual jet::Status LockFolder(const std::string& path, int wait_ms,
                                 std::unique_ptr<FolderLock>* out) = 0;

  // Puts the file `from` in the place of `to` in one step: afterwards `to`
  // is either the old file (on failure) or the new one, never missing, and
  // the new one carries the last name of `to` as written (its letter case
  // included). A read-only or folder `to` is refused. Both lie in the same
  // folder.
  virtual jet::Status ReplaceFile(const std::string& from, const std::string& to) = 0;
};

// The file system of the machine the program runs on. Elsewhere than on
// Windows, drives are those of $WINEPREFIX ($HOME/.wine when unset).
std::unique_ptr<FileSystem> NewHostFileSystem();

#ifndef _WIN32
// Drives are the folders `prefix`/dosdevices/x: of the given Wine prefix.
std::unique_ptr<FileSystem> NewWineFileSystem(const std::string& prefix);
#endif

}  // namespace aggiornamento
