// LdbFile: one open of a locking information file, with the byte-range
// locks a Jet user places on it. Linux only: open-file-description locks
// (F_OFD_SETLK / F_OFD_GETLK), which belong to this open, not to the
// process, so two opens in one process conflict as two users would, and a
// probe never sees this open's own locks.
#pragma once

#include <string>
#include <vector>

#include "tests/support/jet_peer/lock_map.h"

namespace jet_peer {

// What a probe found over a range: nothing, or one conflicting lock of
// another open (its bytes and whether it is shared).
struct Probe {
  bool held = false;
  bool shared = false;
  Range range;
};

struct Entry {
  int user = 0;
  std::string computer;
  std::string name;
};

class LdbFile {
 public:
  LdbFile() = default;
  ~LdbFile();
  LdbFile(const LdbFile&) = delete;
  LdbFile& operator=(const LdbFile&) = delete;

  // Opens `path`, creating it (empty) when absent. False with *why on failure.
  bool Open(const std::string& path, std::string* why);
  bool is_open() const { return fd_ >= 0; }
  // Closing drops every lock of this open.
  void Close();
  const std::string& path() const { return path_; }

  // One attempt, no waiting: false when another open holds a conflicting lock.
  bool TryLock(Range r, bool exclusive);
  void Unlock(Range r);
  // Whether another open holds a lock that conflicts with an exclusive lock
  // over `r` (any lock at all there).
  Probe Test(Range r);

  bool WriteEntry(int user, const std::string& computer, const std::string& name);
  // The entry of `user` as stored (names up to their first NUL).
  Entry ReadEntry(int user);
  // Every entry that holds a name, in user order.
  std::vector<Entry> Entries();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace jet_peer
