// LockFile: our place among Jet's users of one database, through the
// locking information file `<name>.ldb` beside it, and Jet's locks on it.
//
// Jet never locks the database file itself: every lock is a byte-range lock
// on the .ldb, far past its few bytes, and each stands for a user or one
// page of the database [JL95][PG6.15]. Source tags are those of the locking
// notes kept with the test fixtures; "ours" marks a decision the sources
// leave open.
//
// The .ldb (name: the database's, its extension replaced by `.ldb`, in the
// same folder, created by a shared open when absent [PG6.13][JL95]):
//
//   offset (u - 1) * 64, 64 bytes, for user u = 1..255 [PG6.13][PG6.18]:
//     0   32  computer name, as the system gives it [PG6.13]
//     32  32  account name, `Admin` (the default account) [PG6.13]
//   ANSI, NUL-padded, at most 31 characters each (ours: the sources give no
//   padding [JET notes 7.5]). At most 255 entries, 16,320 bytes [PG6.13].
//   The entry stays after its user leaves [JL95]; the file goes with the
//   last user [PG6.13][JL95].
//
// Lock map (u: our user number; R + p * 200h addresses page p of region R):
//   user lock       1 byte at 10000000h + u, the first free from
//                   10000001h up, held from open to close [PG6.18][JL95].
//   shared lock     1 byte at R + p * 200h + u [JL95][PG6.15]; never
//                   conflicts with another shared lock.
//   exclusive lock  R + p * 200h + 01h .. R + p * 200h + 100h + u, 256 + u
//                   bytes [JL95][PG6.15]: it covers every user's shared byte,
//                   and its last byte names the holder (the highest held
//                   byte of +101h..+1FFh is +100h + holder [JL95 3.3]). The
//                   start at +01h for every user is our reading of the
//                   user-1 examples (2000A601 ~ 2000A701) [JL95].
//   regions         20000000h page write locks and Jet 3 read locks,
//                   40000000h table-read, 50000000h table-write, 60000000h
//                   deny-write, on a table's TDEF page [JL95][PG6.16].
//   exclusive open  (ours; undocumented [JET notes 7.2]) an exclusive lock on
//                   the whole user range 10000001h..100000FFh: any connected
//                   user makes it fail, and while it is held no shared opener
//                   finds a free user lock. On Windows the database file is
//                   also opened without sharing (page_file.cc), which keeps
//                   out openers that know nothing of the .ldb.
//
// What each lock stands for in a change, the retries and Jet's errors are
// JetLocks' (jet_locks.h); this file holds only the .ldb and its ranges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/page/lock_file_os.h"
#include "db/status.h"

namespace jet {

// Lock addresses, for the protocol's tests and for probes.
namespace ldb {
inline constexpr uint64_t kUserBase = 0x10000000;
inline constexpr uint64_t kPageRegion = 0x20000000;
inline constexpr uint64_t kTableReadRegion = 0x40000000;
inline constexpr uint64_t kTableWriteRegion = 0x50000000;
inline constexpr uint64_t kDenyWriteRegion = 0x60000000;
inline constexpr int kMaxUsers = 255;
inline constexpr size_t kEntrySize = 64;
inline constexpr size_t kNameSize = 32;
inline constexpr uint64_t PageBase(uint64_t region, uint32_t page) {
  return region + uint64_t{page} * 0x200;
}
inline constexpr uint64_t EntryOffset(int user) { return uint64_t(user - 1) * kEntrySize; }
}  // namespace ldb

class LockFile {
 public:
  // `<folder>/<name>.ldb` for `<folder>/<name>.<ext>` (no extension: `.ldb`
  // added).
  static std::string PathFor(const std::string& database_path);

  // Joins the users of `database_path`: opens or creates its .ldb and takes
  // the first free user lock (shared) or the whole user range (exclusive).
  // 3045 "Couldn't use '<path>'; file already in use." when an exclusive
  // user holds the file or no user lock is free, or, for an exclusive open,
  // when any user is connected. *out stays null for a read-only open whose
  // .ldb cannot be made or written (a folder no one may write): no one can
  // take part in the protocol there (ours; Jet needs the file too [PG6.13]).
  static Status Open(const std::string& database_path, bool exclusive, bool read_only,
                     std::unique_ptr<LockFile>* out);
  // Leaves: drops every lock and, when no other user is connected, deletes
  // the .ldb [PG6.13][JL95].
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // 1..255; 0 for an exclusive open.
  int user() const { return user_; }
  const std::string& path() const { return handle_->path(); }

  // Writes this user's entry (computer name, `Admin`) [PG6.18]. Nothing for
  // an exclusive open, which has no entry.
  Status WriteEntry();
  // The names in user u's entry ("" where the file has none).
  void EntryNames(int user, std::string* computer, std::string* account);

  // This user's shared or exclusive lock on page `page` of `region`, without
  // waiting: false when another open holds a conflicting lock. A lock held
  // already must not be taken again (Windows refuses what Linux merges).
  bool TryLock(uint64_t region, uint32_t page, bool exclusive);
  void Unlock(uint64_t region, uint32_t page, bool exclusive);
  // Unlock of each of `pages` (ascending, each locked exclusively); this
  // open holds no other lock in `region` between the first and the last.
  void UnlockPages(uint64_t region, const std::vector<uint32_t>& pages);
  // The user whose exclusive lock covers page `page` of `region`, or 0.
  int ExclusiveHolder(uint64_t region, uint32_t page);
  // A user other than us holding a shared lock on the page, or 0.
  int SharedHolder(uint64_t region, uint32_t page);
  // Whether user u is another open of this process (its locks are "another
  // session on this machine" [DAOERR 3188]).
  bool InThisProcess(int user);

  // Another open holds user u's lock.
  bool UserConnected(int user);
  bool OthersConnected();
  // The same for a database on disk, probing its .ldb without joining.
  static bool UserConnectedOnDisk(const std::string& database_path, int user);

 private:
  LockFile(std::unique_ptr<LdbHandle> handle, int user) : handle_(std::move(handle)), user_(user) {}

  std::unique_ptr<LdbHandle> handle_;
  int user_;  // 0: exclusive
};

}  // namespace jet
