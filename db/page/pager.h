// Pager: cached page reads and one change at a time over a PageFile.
//
// Reads go through a bounded LRU cache (pages are shared, immutable
// snapshots). A change collects copies of the pages it modifies and the pages
// it appends; nothing reaches the file before Commit, and Rollback leaves the
// file and the cache as they were. Reads during a change see its pages.
//
//   BeginChange()   takes the writer lock (ChangeLocks), re-reads the file
//                   length and drops the cache, so the change works on
//                   current pages.
//   GetMutable(n)   the change's own copy of page n (copied on first use).
//   Append(&n)      a zeroed page past the end of the file.
//   Commit()        writes the change's pages in a fixed, crash-aware order
//                   (see pager.cc) under the commit lock, journaled, and
//                   releases the locks.
//   Rollback()      forgets the change and releases the lock.
//
// Journal (set_journal; see journal.h). Before a commit overwrites a page of
// the file, the change's segment of before-images is in the journal; after
// its writes, a commit record. The journal is synced only when a segment
// holds a page's first image since the epoch began (and its folder when it
// is created), so the whole epoch can always be undone. The database file
// is not synced between durable points: Flush(), the pager's end, the
// outermost CommitTransaction, and every change when set_sync_each_change
// is on, other users are connected or the journal passed kMaxJournalBytes.
// There the file is synced and the journal deleted.
//
// Without a journal (in-memory files, benchmarks) a change made outside a
// transaction is written at once but not waited for on disk, as Jet 3.5 by
// default (ImplicitCommitSync = No); the durable points sync.
//
// Locks (set_locks; see change_locks.h): LockWriter from the outermost
// level's begin to its end, LockPage before a page is first written, and
// LockCommit while a commit writes the file.
//
// Transactions group changes so that they reach the file together:
//
//   BeginTransaction()   takes the write lock as BeginChange does; nothing is
//                        written until the outermost CommitTransaction.
//   BeginChange()        inside a transaction opens a savepoint: Commit keeps
//                        its pages in the transaction (no write, no sync),
//                        Rollback restores the pages as they were when it
//                        began. So each change stays all-or-nothing.
//   CommitTransaction()  outermost: writes every page of the transaction as one
//                        change (same order, synced) and releases the lock;
//                        nested: keeps its pages in the enclosing transaction.
//   RollbackTransaction() forgets everything since its BeginTransaction.
// Savepoints are copy-on-write: a page already held when a savepoint begins
// is copied on its first write inside it, and the held copy is kept for the
// savepoint's Rollback. A pager destroyed with a transaction open rolls it
// back, so a stop before the outermost commit leaves the file as it was.
//
// Readers outside a change read in batches (BeginRead/EndRead, or a
// ReadBatch): each batch holds the read lock, so no other user's commit is
// written meanwhile, and at its start the header's commit slots and the
// file's length are compared with what was seen last: when another user
// wrote, the cache is dropped.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/page/change_locks.h"
#include "db/page/journal.h"
#include "db/page/page_file.h"
#include "db/status.h"

namespace jet {

class PageArena;

// err::kDatabaseFull naming the file, for a change that would grow it past
// `max_pages`.
Status DatabaseFull(const std::string& file, uint32_t max_pages);

class Pager {
 public:
  // The cache's default bound: a quarter of the machine's memory, as Jet's
  // own default (MaxBufferSize), between 4 MiB and 256 MiB (Jet's cap of
  // 13.5 MB dates from machines of 32 MB). It fills only with pages read
  // again or looked up; a scan's pages pass through without staying.
  static size_t DefaultCachePages();
  // A journal past this ends its epoch at the next commit.
  static constexpr uint64_t kMaxJournalBytes = 64u << 20;

  explicit Pager(std::unique_ptr<PageFile> file, size_t cache_pages = DefaultCachePages());
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  PageFile* file() { return file_.get(); }
  // Not owned; nullptr: the no-op kind (nobody else sees the file).
  void set_locks(ChangeLocks* locks) { locks_ = locks ? locks : &no_locks_; }
  ChangeLocks* locks() { return locks_; }
  // Not owned; nullptr (the default): no journal. Set before the first change.
  void set_journal(JournalFs* fs) { journal_fs_ = fs; }
  JournalFs* journal_fs() { return journal_fs_; }
  // The journal of the epoch under way, if any (for tests).
  bool journal_open() const { return journal_ != nullptr; }
  const std::string& name() const { return file_->name(); }
  bool read_only() const { return file_->read_only(); }
  // Includes pages appended by the open change.
  uint32_t page_count() const {
    const uint32_t n = file_->page_count();
    return changed_.empty() ? n : std::max(n, changed_.back().first + 1);
  }

  // Append refuses a page past this many with err::kDatabaseFull, and the
  // change that asked fails whole. Lowered only by tests.
  uint32_t max_pages() const { return max_pages_; }
  void set_max_pages(uint32_t n) { max_pages_ = std::min(n, kMaxPages); }

  // Page n, or err::kCorrupt naming the file and page when n >= page_count().
  Status Get(uint32_t n, std::shared_ptr<const PageBytes>* out);

  // Reading ahead, for scans: of pages[0 .. count - 1] (ascending, at most
  // kReadAheadSpan apart), those neither held by the open change nor current
  // in the cache are read with one call, and cached; bit i of *read is set
  // when pages[i] was. Get takes them as it takes any. A scan lets a page it
  // read ahead go when done with it (LetGo: it leaves the cache, and its
  // entry serves the next page read), so that a long scan keeps only its
  // few pages, grows the cache no further and pushes out none of the pages
  // others use.
  static constexpr uint32_t kReadAheadSpan = 64;
  Status ReadAhead(const uint32_t* pages, uint32_t count, uint64_t* read);
  void LetGo(uint32_t n);
  // Reading ahead, for a seek about to read rows in index order: of
  // pages[0 .. count - 1] (any order, repeats allowed), those neither held
  // by the open change nor current in the cache are read with one call and
  // cached, for Get to take in the same read batch. Pages past the end are
  // left to Get to refuse. At most kPrefetchPages (and a quarter of the
  // cache) of them are looked at.
  static constexpr uint32_t kPrefetchPages = 64;
  Status Prefetch(const uint32_t* pages, size_t count);
  // A page the caller holds alone, no longer needed (a scan's rows handed
  // on in their pages): its buffer serves a later read.
  void GiveBack(std::shared_ptr<const PageBytes> page);

  // A change is open: pages may be written.
  bool in_change() const { return !levels_.empty() && !levels_.back().transaction; }
  Status BeginChange();
  Status GetMutable(uint32_t n, PageBytes** out);
  Status Append(uint32_t* n, PageBytes** out);
  Status Commit();
  // A durable point: everything written so far is on disk (and the journal
  // gone).
  Status Flush();
  void set_sync_each_change(bool sync) { sync_each_change_ = sync; }
  void Rollback();

  // A transaction is open (changes inside it are savepoints).
  bool in_transaction() const { return transaction_depth() > 0; }
  int transaction_depth() const;
  // err::kInternal inside an open change.
  Status BeginTransaction();
  // A statement's group: a transaction for what it writes (its changes are
  // savepoints, its outermost commit one change), but not a durable point and
  // not counted by transaction_depth(). Ended by CommitTransaction or
  // RollbackTransaction.
  Status BeginStatement();
  // err::kInternal when a change is open or no transaction is.
  Status CommitTransaction();
  Status RollbackTransaction();

  // Forgets every cached page (another process may have written the file).
  void DropCache();
  // Drops the cache when another user wrote since we last looked (the
  // header's commit slots or the length moved); re-reads the length.
  Status DropCacheIfOthersWrote();
  // Moves on each DropCache: a reader holding pages across read batches
  // takes them again when it moved.
  uint64_t cache_epoch() const { return epoch_; }

  // A batch of reads outside a change (inside one both do nothing): the
  // read lock, and the cache dropped when another user wrote since the
  // last batch. Batches nest.
  Status BeginRead();
  void EndRead();

  // Pages held in the cache, stale ones included.
  size_t cached_pages() const { return cached_; }

 private:
  // An entry read before the current epoch began is stale: it is read again
  // on its next use (into the same buffer when no one else holds it). So a
  // change starts from current pages without the cost of emptying the cache.
  // Entries live in one array of at most cache_limit_, chained by index in
  // order of use, so a read allocates nothing; a free entry (no page) sits
  // at the old end, to be taken first.
  static constexpr uint32_t kNone = UINT32_MAX;
  struct CacheEntry {
    std::shared_ptr<PageBytes> page;
    uint64_t epoch = 0;
    uint32_t n = 0;
    uint32_t newer = kNone;
    uint32_t older = kNone;
  };
  // The entry holding page n, or kNone.
  uint32_t Find(uint32_t n) const { return n < entry_of_.size() ? entry_of_[n] : kNone; }
  // Inline (defined in pager.cc, their only user) for the hot paths of Get.
  inline void Unlink(uint32_t e);
  void LinkNewest(uint32_t e);
  void LinkOldest(uint32_t e);
  void MoveToNewest(uint32_t e);
  // Frees entry e (its page failed to read).
  void Forget(uint32_t e);
  // For a page n past page_count(): err::kCorrupt unless it lies within the
  // file once its length is looked at again (outside a change).
  Status CheckPastEnd(uint32_t n);
  // Neither the open change's nor cached and current: a batched read fetches it.
  bool NotHereYet(uint32_t n);
  // ReadAhead's one call: the pages of `pages` that *read marks.
  Status ReadMarked(const uint32_t* pages, uint32_t count, uint64_t read);
  // Prefetch's pages to read: sorted, each once, none cached or held.
  void PagesToPrefetch(const uint32_t* pages, size_t count);
  std::vector<uint32_t> prefetch_;
  std::vector<std::shared_ptr<PageBytes>> prefetch_pages_;
  std::vector<PageBytes*> prefetch_out_;
  // Reads page n, not cached, into a new entry.
  Status ReadThrough(uint32_t n, std::shared_ptr<const PageBytes>* out);
  // Reads a stale entry's page n again and makes it current.
  Status ReadAgain(uint32_t n, CacheEntry* entry);
  void Remember(uint32_t n, std::shared_ptr<PageBytes> page);
  // A page buffer for a read or a change's copy (its bytes are to be
  // overwritten whole), reusing one the cache let go.
  std::shared_ptr<PageBytes> NewPage();
  void KeepSpare(std::shared_ptr<PageBytes> page);
  // One page held by the open change or transaction, and the level that
  // copied it (levels nested later have larger ids).
  struct Held {
    std::shared_ptr<PageBytes> page;
    uint64_t level = 0;
    // The page as the file held it when the change first copied it (null
    // for an appended page): the journal's before-image, without a read.
    std::shared_ptr<const PageBytes> before;
  };
  // A transaction or a change. `undo` maps each page first written inside it
  // to what was held before (nullopt: nothing, the page was not held).
  struct Level {
    bool transaction = false;
    bool statement = false;  // a statement's group (BeginStatement)
    uint64_t id = 0;
    std::map<uint32_t, std::optional<Held>> undo;
  };
  Status Open(bool transaction, bool statement = false);
  bool sync_each_change_ = false;
  uint32_t max_pages_ = kMaxPages;
  bool unsynced_ = false;  // written since the last sync
  Status CloseLevel();     // commit of the innermost level
  void RollbackLevel();
  void NoteUndo(uint32_t n);
  Status WriteChange(bool durable);
  Status WriteUnjournaled(bool durable);
  Status WriteJournaled(bool durable);
  // The change's segment of before-images (kept in before_ for an undo).
  Status JournalSegment();
  Status WritePages(std::vector<std::pair<uint32_t, uint32_t>>* checksums);
  void OrderWrites();
  size_t RunEnd(size_t at) const;
  size_t RankEnd(size_t at) const;
  Status WriteRank(size_t at, size_t end);
  // After a failed page write: the file as it was before the change.
  Status UndoFailedChange();
  // Syncs the file and deletes the journal.
  Status EndEpoch();
  void EndChange();

  NoLocks no_locks_;
  ChangeLocks* locks_ = &no_locks_;
  JournalFs* journal_fs_ = nullptr;
  std::unique_ptr<JournalWriter> journal_;
  std::string journal_room_;       // the last journal's buffer, for the next
  uint32_t epoch_base_pages_ = 0;  // the file's length when the epoch began
  std::vector<bool> imaged_;       // pages below it with an image in the epoch
  uint32_t sequence_ = 0;
  // A failed commit could not be undone: the journal must be left for the
  // next open, and no change may follow it.
  bool unfinished_ = false;
  // The change's images. Page 0's is read from the file: the commit slots
  // are written there around each commit, past the cache.
  std::vector<std::pair<uint32_t, std::shared_ptr<const PageBytes>>> before_;

  // What tells another user's write: the header's commit slots and the
  // length in pages.
  struct WriteStamp {
    std::array<uint8_t, kPageSize - 0x600> slots{};
    uint32_t pages = 0;
    bool operator==(const WriteStamp&) const = default;
  };
  Status ReadStamp(WriteStamp* out);

  std::unique_ptr<PageFile> file_;
  int reads_open_ = 0;               // BeginRead calls not yet ended, outside a change
  std::optional<WriteStamp> stamp_;  // as of the last batch or our commit
  size_t cache_limit_;
  std::vector<CacheEntry> entries_;
  // Page number -> entry, kNone where not cached; no longer than the file
  // (only pages read or written are entered).
  std::vector<uint32_t> entry_of_;
  uint32_t newest_ = kNone;
  uint32_t oldest_ = kNone;
  size_t cached_ = 0;  // entries holding a page
  uint64_t epoch_ = 1;
  std::vector<std::shared_ptr<PageBytes>> spare_;  // buffers no one holds
  std::shared_ptr<PageArena> arena_;               // where new buffers come from

  std::vector<Level> levels_;  // outermost first; empty = nothing open
  uint64_t next_level_id_ = 1;
  uint32_t change_base_count_ = 0;  // page_count() when the outermost level began
  // Modified and appended pages, in page order, each with its entry in
  // held_pool_. A sorted array finds them faster than a tree and, kept from
  // one change to the next, allocates nothing; small entries keep an insert
  // among a transaction's thousand pages cheap.
  std::vector<std::pair<uint32_t, uint32_t>> changed_;
  std::vector<Held> held_pool_;
  std::vector<uint32_t> free_held_;  // entries of held_pool_ let go
  std::vector<uint32_t> held_of_;    // page number -> entry of held_pool_, or kNone
  Held& HeldAt(size_t i) { return held_pool_[changed_[i].second]; }
  // Commit's write order, (rank, index into changed_); kept for the same reason.
  std::vector<std::pair<int, size_t>> write_order_;
  std::vector<const PageBytes*> run_pages_;  // one rank of it
  std::vector<PageRun> runs_;                // its runs
  struct PageBefore;
  inline Held* FindHeld(uint32_t n);
  Held& HoldFor(uint32_t n);  // the entry for n, added empty when absent
  void ForgetHeld(uint32_t n);
};

}  // namespace jet

namespace jet {

// A read batch for a scope; its status says whether the read lock was had.
class ReadBatch {
 public:
  explicit ReadBatch(Pager* pager) : pager_(pager), status_(pager->BeginRead()) {}
  ~ReadBatch() {
    if (status_.ok()) pager_->EndRead();
  }
  ReadBatch(const ReadBatch&) = delete;
  ReadBatch& operator=(const ReadBatch&) = delete;
  const Status& status() const { return status_; }

 private:
  Pager* pager_;
  Status status_;
};

}  // namespace jet
