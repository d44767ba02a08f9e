#include "db/page/jet_locks.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace jet {
namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

constexpr uint64_t kPages = ldb::kPageRegion;
constexpr int kPollMs = 2;

}  // namespace

// Closing the .ldb's handle drops what is still held; the counts go with us.
JetLocks::~JetLocks() = default;

// As long as Jet waits (LockRetry tries, LockDelay apart), but tried again
// every few milliseconds within it: a writer that makes change after change
// leaves its locks free only for moments, and a try each 100 ms would all
// but never meet one.
bool JetLocks::TryWithRetries(const Lock& lock) {
  if (file_->TryLock(lock.region, lock.page, lock.exclusive)) return true;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(int64_t{options_.retries} * options_.delay_ms);
  const int step = std::max(1, std::min(options_.delay_ms, kPollMs));
  while (std::chrono::steady_clock::now() < deadline) {
    Pause(step);
    if (file_->TryLock(lock.region, lock.page, lock.exclusive)) return true;
  }
  return false;
}

Status JetLocks::Hold(const Lock& lock, Refusal why, const std::string& what) {
  auto it = held_.find(lock);
  if (it != held_.end()) {
    ++it->second;
    return Status::OK();
  }
  if (!TryWithRetries(lock)) return Refuse(lock, why, what);
  held_.emplace(lock, 1);
  return Status::OK();
}

void JetLocks::Drop(const Lock& lock) {
  auto it = held_.find(lock);
  if (it == held_.end()) return;
  if (--it->second > 0) return;
  file_->Unlock(lock.region, lock.page, lock.exclusive);
  held_.erase(it);
}

// The holder is found by its lock's last byte (an exclusive lock) or, for
// an exclusive lock of ours, by the shared bytes in its way [JL95 3.3].
Status JetLocks::Refuse(const Lock& lock, Refusal why, const std::string& what) {
  int holder = file_->ExclusiveHolder(lock.region, lock.page);
  bool reader = false;
  if (holder == 0 && lock.exclusive) {
    holder = file_->SharedHolder(lock.region, lock.page);
    reader = holder != 0;
  }
  std::string computer, account;
  file_->EntryNames(holder, &computer, &account);
  const bool named = holder != 0 && !(computer.empty() && account.empty());
  const std::string by = "user '" + account + "' on machine '" + computer + "'";
  if (why == Refusal::kTable) {
    if (named) {
      return Status::Error(err::kTableLockedByUser,
                           "Table '" + what + "' is exclusively locked by " + by + ".");
    }
    return Status::Error(err::kTableExclusive, "Table '" + what + "' is exclusively locked.");
  }
  if (holder != 0 && file_->InThisProcess(holder)) {
    return Status::Error(err::kLockedBySession,
                         "Couldn't update; currently locked by another session on this machine.");
  }
  if (!named) return Status::Error(err::kCantLock, "Couldn't update; currently locked.");
  if (why == Refusal::kRead) {
    return Status::Error(err::kReadLockedByUser, "Couldn't read; currently locked by " + by + ".");
  }
  if (reader) {
    return Status::Error(err::kSaveLockedByUser, "Couldn't save; currently locked by " + by + ".");
  }
  return Status::Error(err::kLockedByUser, "Couldn't update; currently locked by " + by + ".");
}

Status JetLocks::LockWriter() {
  if (exclusive_open()) return Status::OK();
  return Hold({kPages, 1, true}, Refusal::kUpdate);
}

void JetLocks::UnlockWriter() {
  if (!exclusive_open()) Drop({kPages, 1, true});
}

// Page locks are held once each, so they are not counted as other locks are.
Status JetLocks::LockPage(uint32_t page) {
  // Pages 0 and 1 are the commit and writer locks' own.
  if (exclusive_open() || page < 2) return Status::OK();
  if (page < page_locked_.size() && page_locked_[page]) return Status::OK();
  const Lock lock{kPages, page, true};
  if (!TryWithRetries(lock)) return Refuse(lock, Refusal::kUpdate, "");
  if (page >= page_locked_.size()) page_locked_.resize(size_t{page} + 1);
  page_locked_[page] = true;
  page_locks_.push_back(page);
  return Status::OK();
}

// No other lock of ours lies among the page locks: pages 0 and 1 are below
// them, table locks in regions of their own.
void JetLocks::ReleasePageLocks() {
  std::sort(page_locks_.begin(), page_locks_.end());
  file_->UnlockPages(kPages, page_locks_);
  for (uint32_t page : page_locks_) page_locked_[page] = false;
  page_locks_.clear();
}

// The slot is set in the file itself, between the pages of one page 0
// read there: whatever the change writes to page 0 keeps its own bytes
// elsewhere on the page.
Status JetLocks::WriteSlot(bool writing) {
  PageBytes page0;
  JET_RETURN_IF_ERROR(database_->Read(0, &page0));
  if (writing) {
    slot_counter_ = MarkSlotWriting(&page0, user());
  } else {
    MarkSlotNeutral(&page0, user(), static_cast<uint8_t>(slot_counter_ + 1));
  }
  return database_->Write(0, page0);
}

// Our read byte lies inside our own commit range: it is given back while the
// commit lock is held (a lock of one open over its own would merge with it
// on Linux and be refused on Windows), and taken again after.
Status JetLocks::LockCommit() {
  const bool reading = reads_ > 0 && !committing_;
  if (!exclusive_open()) {
    if (reading) file_->Unlock(kPages, 0, false);
    Status s = Hold({kPages, 0, true}, Refusal::kUpdate);
    if (!s.ok()) {
      if (reading) TryWithRetries({kPages, 0, false});
      return s;
    }
  }
  committing_ = true;
  Status s = WriteSlot(/*writing=*/true);
  if (!s.ok()) UnlockCommit();
  return s;
}

// A failed neutral write leaves the slot at 00 00 while our user lock is
// held: other users see a commit under way, and once we are gone a file
// that needs repair, which is what it may be.
void JetLocks::UnlockCommit() {
  if (!committing_) return;
  (void)WriteSlot(/*writing=*/false);
  committing_ = false;
  if (exclusive_open()) return;
  Drop({kPages, 0, true});
  if (reads_ > 0) TryWithRetries({kPages, 0, false});
}

Status JetLocks::LockRead() {
  if (exclusive_open()) return Status::OK();
  if (reads_ == 0 && !committing_) {
    const Lock read{kPages, 0, false};
    if (!TryWithRetries(read)) return Refuse(read, Refusal::kRead, "");
  }
  ++reads_;
  return Status::OK();
}

void JetLocks::UnlockRead() {
  if (exclusive_open() || reads_ == 0) return;
  if (--reads_ == 0 && !committing_) file_->Unlock(kPages, 0, false);
}

Status JetLocks::LockTable(uint32_t tdef_page, bool write, const std::string& table,
                           std::shared_ptr<const void>* hold) {
  hold->reset();
  if (exclusive_open()) return Status::OK();
  JET_RETURN_IF_ERROR(Hold({ldb::kTableReadRegion, tdef_page, false}, Refusal::kTable, table));
  if (write) {
    Status s = Hold({ldb::kTableWriteRegion, tdef_page, false}, Refusal::kTable, table);
    if (!s.ok()) {
      Drop({ldb::kTableReadRegion, tdef_page, false});
      return s;
    }
  }
  *hold = std::shared_ptr<const void>(
      static_cast<const void*>(this),
      [this, tdef_page, write](const void*) { ReleaseTable(tdef_page, write); });
  return Status::OK();
}

void JetLocks::ReleaseTable(uint32_t tdef_page, bool write) {
  Drop({ldb::kTableReadRegion, tdef_page, false});
  if (write) Drop({ldb::kTableWriteRegion, tdef_page, false});
}

std::vector<int> SuspectSlots(const PageBytes& page0, const std::function<bool(int)>& connected) {
  std::vector<int> suspect;
  for (int u = 0; u < kCommitSlots; ++u) {
    const SlotState state = CommitSlotState(page0, u);
    if (state != SlotState::kWriting && state != SlotState::kDamaged) continue;
    if (u == 0 || !connected(u)) suspect.push_back(u);
  }
  return suspect;
}

std::vector<int> SuspectSlotsOnDisk(const std::string& database_path, const PageBytes& page0) {
  return SuspectSlots(page0,
                      [&](int u) { return LockFile::UserConnectedOnDisk(database_path, u); });
}

Status SuspectError(const std::string& database_path) {
  return Status::Error(err::kCorrupt,
                       "Can't open database '" + database_path +
                           "'. It may not be a database that your application recognizes, or the "
                           "file may be corrupt.");
}

}  // namespace jet
