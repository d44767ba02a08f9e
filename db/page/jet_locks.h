// JetLocks: the pager's ChangeLocks as Jet 3.5 keeps them, on the .ldb
// (lock_file.h), so that our processes and Jet's exclude each other.
//
// What each lock stands for (ours: the sources give which pages a row
// change locks, not the engine's own bookkeeping):
//   LockWriter   exclusive lock on page 1, the global usage map every change
//                may allocate from: writers exclude each other.
//   LockCommit   exclusive lock on page 0, the header every commit marks;
//                then this user's commit slot (header.h) is set to 00 00
//                ("writing") in the file. UnlockCommit sets it back to
//                neutral, its counter one up, then drops the lock.
//   LockRead     shared lock on page 0 (20000000h + u); waits for another
//                user's commit.
//   LockPage(n)  exclusive lock on page n, held to the end of the change or
//                outermost transaction [JL95][PG6.40].
// A busy lock is retried LockRetry times, LockDelay apart (Jet's defaults 20
// and 100 ms [PGC][PG13.13]), then refused with Jet's error [DAOERR]: 3260
// naming the holder's user and computer from its .ldb entry [PG6.30], 3188
// when the holder is another open of this process, 3218 when no holder is
// found, 3186 for another user's read lock, 3187 for a read that waited on
// a commit.
//
// The slot writes go straight to the database file, not through the
// pager's change: page 0 is written first ("writing") and last (neutral),
// around the change's own pages. A journal that keeps page 0's image from
// before the commit undoes the slot with the rest; its recovery sets the
// recovering user's slot neutral once the file is whole (MarkSlotNeutral).
//
// An exclusive open (user 0) is alone with the file: every page and table
// lock is granted without touching the .ldb, as Jet locks nothing then
// [PG6.21]; its commits still mark slot 0 [PG6.14].
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/page/change_locks.h"
#include "db/page/header.h"
#include "db/page/lock_file.h"
#include "db/page/page_file.h"
#include "db/status.h"

namespace jet {

struct LockOptions {
  int retries = 20;    // LockRetry
  int delay_ms = 100;  // LockDelay
};

class JetLocks : public ChangeLocks {
 public:
  // `database` is the file the commit slots are written to; it outlives us.
  JetLocks(std::unique_ptr<LockFile> file, PageFile* database, const LockOptions& options)
      : file_(std::move(file)), database_(database), options_(options) {}
  ~JetLocks() override;

  Status LockWriter() override;
  void UnlockWriter() override;
  Status LockPage(uint32_t page) override;
  void ReleasePageLocks() override;
  Status LockCommit() override;
  void UnlockCommit() override;
  Status LockRead() override;
  void UnlockRead() override;
  int user() const override { return file_->user(); }
  bool UserConnected(int user) override { return file_->UserConnected(user); }
  bool OthersConnected() override { return file_->OthersConnected(); }

  // A shared table-read lock, and a shared table-write lock when `write`, on
  // the table whose TDEF is at `tdef_page`, for as long as *hold lives
  // [JL95][PG6.16][PG6.17]. Another user's exclusive table lock (deny-read)
  // is retried as a page lock is, then refused: 3189 naming the holder, else
  // 3008. `table` is for messages.
  Status LockTable(uint32_t tdef_page, bool write, const std::string& table,
                   std::shared_ptr<const void>* hold);

  LockFile& lock_file() { return *file_; }

 private:
  struct Lock {
    uint64_t region;
    uint32_t page;
    bool exclusive;
    bool operator<(const Lock& o) const {
      if (region != o.region) return region < o.region;
      if (page != o.page) return page < o.page;
      return exclusive < o.exclusive;
    }
  };
  enum class Refusal { kUpdate, kRead, kTable };
  // Takes (or counts once more) `lock`, retrying while it is busy; on
  // failure, Jet's error for `why` (`what` names a table).
  Status Hold(const Lock& lock, Refusal why, const std::string& what = "");
  void Drop(const Lock& lock);
  bool TryWithRetries(const Lock& lock);
  Status Refuse(const Lock& lock, Refusal why, const std::string& what);
  void ReleaseTable(uint32_t tdef_page, bool write);
  Status WriteSlot(bool writing);
  bool exclusive_open() const { return file_->user() == 0; }

  std::unique_ptr<LockFile> file_;
  PageFile* database_;
  LockOptions options_;
  std::map<Lock, int> held_;  // what this open holds, with its count
  // Page locks of the change, in the order taken, and the same by page
  // number; released together.
  std::vector<uint32_t> page_locks_;
  std::vector<bool> page_locked_;
  int reads_ = 0;             // LockRead calls not yet undone
  bool committing_ = false;   // the commit lock covers our read byte meanwhile
  uint8_t slot_counter_ = 0;  // our slot's counter before the commit
};

// Slots a repair is due for: slot u at 00 00 ("writing") or 01 00 ("met a
// damaged page") with no user lock behind it (slot 0's exclusive opener
// never has one) [PG6.14][PG6.18][JL95]. `connected(u)` tells whether user
// u's lock is held by another open. `page0` is the header as stored.
std::vector<int> SuspectSlots(const PageBytes& page0, const std::function<bool(int)>& connected);
// The same for a database on disk, probing its .ldb (without joining). A
// slot of the user number we were given counts too: its last holder left
// it so.
std::vector<int> SuspectSlotsOnDisk(const std::string& database_path, const PageBytes& page0);
// 3049, Jet's message for a database that needs repair [PG13.2][DAOERR].
Status SuspectError(const std::string& database_path);

}  // namespace jet
