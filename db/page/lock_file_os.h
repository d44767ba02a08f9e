// LdbHandle: the operating system's side of the locking information file:
// one open of the file, its byte-range locks and its bytes.
//
// Locks belong to the open, not to the process: Linux open-file-description
// locks (F_OFD_SETLK / F_OFD_GETLK), Windows LockFileEx / UnlockFileEx on the
// handle. So two opens in one process are two users, and closing one of them
// leaves the other's locks alone. Nothing here waits: a busy lock is
// reported at once and the caller decides how long to retry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/status.h"

namespace jet {

class LdbHandle {
 public:
  // Opens `path` for reading and writing, creating it (empty) when absent.
  // *unwritable is set when the file or its folder may not be written (it
  // then stays closed), so that a read-only open can go on without it.
  static Status Open(const std::string& path, std::unique_ptr<LdbHandle>* out, bool* unwritable);
  // Opens an existing `path` only to look at its locks; false when absent.
  static bool OpenToProbe(const std::string& path, std::unique_ptr<LdbHandle>* out);
  ~LdbHandle();
  LdbHandle(const LdbHandle&) = delete;
  LdbHandle& operator=(const LdbHandle&) = delete;

  // Locks [start, start + length); false when another open holds a
  // conflicting lock. This open may hold no lock inside the range.
  bool TryLock(uint64_t start, uint64_t length, bool exclusive);
  void Unlock(uint64_t start, uint64_t length);
  // Drops the locks this open holds on `ranges` (by start, not overlapping).
  // Linux does it in one call over the span from the first to the last,
  // where this open may hold no lock but these; Windows unlocks exactly the
  // ranges it locked, one by one.
  void UnlockEach(const std::vector<std::pair<uint64_t, uint64_t>>& ranges);
  // Whether another open holds any lock on a byte of the range (this open
  // holds none there).
  bool HeldByOther(uint64_t start, uint64_t length);

  // Bytes at `offset`; fewer (or none) past the end of the file.
  Status ReadAt(uint64_t offset, size_t length, std::string* out);
  Status WriteAt(uint64_t offset, std::string_view bytes);

  // Whether the path still names the file this handle has open (a last user
  // may have deleted it between our open and our lock).
  bool StillNamed();
  // Removes the file from its folder; this handle stays usable until closed.
  void Remove();

  const std::string& path() const { return path_; }

 private:
  LdbHandle(std::string path, intptr_t os) : path_(std::move(path)), os_(os) {}
  std::string path_;
  intptr_t os_;  // a file descriptor, or a HANDLE
};

// The computer's name as the system gives it (host name; on Windows the
// NetBIOS name), for the .ldb entry.
std::string ComputerName();

}  // namespace jet
