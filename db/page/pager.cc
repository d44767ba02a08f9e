#include "db/page/pager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "db/page/data_page.h"
#include "db/page/page_arena.h"

namespace jet {
namespace {

// Commit writes a change's pages in this order:
//
//   1. pages appended by the change, in ascending order (the file grows one
//      page at a time), then a sync. Nothing on disk refers to them yet, so a
//      stop here leaves only unreferenced pages past the old end.
//   2. existing data pages that hold rows or long values;
//   3. index leaves, then index intermediate pages;
//   4. table definitions;
//   5. usage maps: owner-0 map pages, bitmap pages, the global map (page 1);
//   6. the header (page 0); then a sync.
//
// Each step makes the previous ones reachable: rows before the index entries
// that name them, index pages before the TDEF that records their roots and
// counts, and the maps that list new pages and the global map that marks them
// in use last, so a stop in between leaves pages written but not yet claimed
// rather than claimed pages holding nothing. With a journal the order is no
// longer needed for safety (a stop is undone), but a file left without one
// (OpenOptions::journal off) still gains from it.
int CommitRank(uint32_t n, const PageBytes& page, uint32_t base_count) {
  if (n >= base_count) return 0;
  if (n == 0) return 6;
  if (n == 1) return 5;
  switch (page[0]) {
    case kPageTypeData: return GetU32(&page[4]) == 0 ? 5 : 1;
    case kPageTypeIndexLeaf: return 2;
    case kPageTypeIndexNode: return 3;
    case kPageTypeTdef: return 4;
    case kPageTypeMapBitmap: return 5;
    default: return 1;
  }
}

// A journal buffer kept for the next epoch: a transaction of a few thousand
// pages' images; a larger one gives its memory back.
constexpr size_t kMaxJournalRoom = 16u << 20;

}  // namespace

size_t Pager::DefaultCachePages() {
  constexpr uint64_t kFloor = uint64_t{4} << 20, kCeiling = uint64_t{256} << 20;
  const uint64_t bytes = std::clamp(PhysicalMemoryBytes() / 4, kFloor, kCeiling);
  return static_cast<size_t>(bytes / kPageSize);
}

Pager::Pager(std::unique_ptr<PageFile> file, size_t cache_pages)
    : file_(std::move(file)), cache_limit_(std::max<size_t>(cache_pages, 8)) {}

Pager::~Pager() {
  while (!levels_.empty()) RollbackLevel();
  (void)Flush();
}

Status Pager::Get(uint32_t n, std::shared_ptr<const PageBytes>* out) {
  if (!changed_.empty()) {  // nothing is held outside a change
    if (const Held* held = FindHeld(n)) {
      *out = held->page;
      return Status::OK();
    }
  }
  const uint32_t e = Find(n);
  if (e == kNone) return ReadThrough(n, out);
  CacheEntry& entry = entries_[e];
  if (entry.epoch != epoch_) {
    Status s = ReadAgain(n, &entry);
    if (!s.ok()) {
      Forget(e);
      return s;
    }
  }
  MoveToNewest(e);
  *out = entry.page;
  return Status::OK();
}

Status Pager::CheckPastEnd(uint32_t n) {
  // Another process may have grown the file since we last looked.
  if (levels_.empty()) JET_RETURN_IF_ERROR(file_->Refresh());
  if (n < page_count()) return Status::OK();
  return Status::Error(err::kCorrupt, "'" + name() + "' is damaged: page " + std::to_string(n) +
                                          " is past the end of the file (" +
                                          std::to_string(page_count()) + " pages).");
}

// A stale copy no one else holds is read over; one still held elsewhere
// stays as it is, a snapshot, and the entry takes a new buffer.
Status Pager::ReadAgain(uint32_t n, CacheEntry* entry) {
  if (n >= page_count()) JET_RETURN_IF_ERROR(CheckPastEnd(n));
  if (entry->page.use_count() != 1) entry->page = NewPage();
  JET_RETURN_IF_ERROR(file_->Read(n, entry->page.get()));
  entry->epoch = epoch_;
  return Status::OK();
}

Status Pager::ReadThrough(uint32_t n, std::shared_ptr<const PageBytes>* out) {
  if (n >= page_count()) JET_RETURN_IF_ERROR(CheckPastEnd(n));
  std::shared_ptr<PageBytes> page = NewPage();
  Status s = file_->Read(n, page.get());
  if (!s.ok()) {
    KeepSpare(std::move(page));
    return s;
  }
  Remember(n, page);
  *out = std::move(page);
  return Status::OK();
}

// At most a quarter of the cache, so that a small cache does not drop the
// pages read ahead before the scan reaches them.
// Neither held by the open change nor cached since another user last wrote:
// a page a batched read must fetch.
bool Pager::NotHereYet(uint32_t n) {
  if (!changed_.empty() && FindHeld(n) != nullptr) return false;
  const uint32_t e = Find(n);
  return e == kNone || entries_[e].epoch != epoch_;
}

Status Pager::ReadAhead(const uint32_t* pages, uint32_t count, uint64_t* read) {
  *read = 0;
  count = std::min<uint32_t>({count, kReadAheadSpan, static_cast<uint32_t>(cache_limit_ / 4)});
  if (count == 0 || pages[count - 1] - pages[0] >= kReadAheadSpan) return Status::OK();
  if (pages[count - 1] >= page_count()) JET_RETURN_IF_ERROR(CheckPastEnd(pages[count - 1]));
  for (uint32_t i = 0; i < count; ++i)
    if (NotHereYet(pages[i])) *read |= uint64_t{1} << i;
  if (*read == 0) return Status::OK();
  return ReadMarked(pages, count, *read);
}

Status Pager::ReadMarked(const uint32_t* pages, uint32_t count, uint64_t read) {
  uint32_t low = 0, high = count - 1;
  while (!(read >> low & 1)) ++low;
  while (!(read >> high & 1)) --high;
  const uint32_t first = pages[low];
  const uint32_t span = pages[high] - first + 1;
  PageBytes* buffers[kReadAheadSpan] = {};
  std::shared_ptr<PageBytes> held[kReadAheadSpan];
  for (uint32_t i = low; i <= high; ++i) {
    if (!(read >> i & 1)) continue;
    held[i] = NewPage();
    buffers[pages[i] - first] = held[i].get();
  }
  Status s = file_->ReadRun(first, span, buffers);
  for (uint32_t i = low; i <= high; ++i) {
    if (!held[i]) continue;
    if (s.ok())
      Remember(pages[i], std::move(held[i]));
    else
      KeepSpare(std::move(held[i]));
  }
  return s;
}

void Pager::PagesToPrefetch(const uint32_t* pages, size_t count) {
  prefetch_.clear();
  const uint32_t end = page_count();
  for (size_t i = 0; i < count; ++i)
    if (pages[i] < end && NotHereYet(pages[i])) prefetch_.push_back(pages[i]);
  std::sort(prefetch_.begin(), prefetch_.end());
  prefetch_.erase(std::unique(prefetch_.begin(), prefetch_.end()), prefetch_.end());
}

Status Pager::Prefetch(const uint32_t* pages, size_t count) {
  count = std::min<size_t>({count, kPrefetchPages, cache_limit_ / 4});
  PagesToPrefetch(pages, count);
  if (prefetch_.size() < 2) return Status::OK();  // Get reads one as well
  prefetch_pages_.clear();
  prefetch_out_.clear();
  for (size_t i = 0; i < prefetch_.size(); ++i) {
    prefetch_pages_.push_back(NewPage());
    prefetch_out_.push_back(prefetch_pages_.back().get());
  }
  Status s = file_->ReadPages(prefetch_.data(), prefetch_.size(), prefetch_out_.data());
  for (size_t i = 0; i < prefetch_.size(); ++i) {
    if (s.ok())
      Remember(prefetch_[i], std::move(prefetch_pages_[i]));
    else
      KeepSpare(std::move(prefetch_pages_[i]));
  }
  prefetch_pages_.clear();
  return s;
}

void Pager::GiveBack(std::shared_ptr<const PageBytes> page) {
  // Not cached, not held by a change: no one else can see it.
  if (page.use_count() == 1) KeepSpare(std::const_pointer_cast<PageBytes>(std::move(page)));
}

void Pager::LetGo(uint32_t n) {
  const uint32_t e = Find(n);
  if (e != kNone) Forget(e);
}

// Every change's pages replace cached ones: their buffers serve the next
// change's copies instead of going back to the heap.
constexpr size_t kMaxSparePages = 32;

std::shared_ptr<PageBytes> Pager::NewPage() {
  if (spare_.empty()) {
    if (!arena_) arena_ = PageArena::Create();
    if (std::shared_ptr<PageBytes> page = arena_->Take()) return page;
    return std::make_shared<PageBytes>();
  }
  std::shared_ptr<PageBytes> page = std::move(spare_.back());
  spare_.pop_back();
  return page;
}

// Only a buffer no one else holds: a page handed out stays its snapshot.
void Pager::KeepSpare(std::shared_ptr<PageBytes> page) {
  if (page && page.use_count() == 1 && spare_.size() < kMaxSparePages)
    spare_.push_back(std::move(page));
}

void Pager::Remember(uint32_t n, std::shared_ptr<PageBytes> page) {
  uint32_t e = Find(n);
  const bool entered = e != kNone;
  if (entered) {
    KeepSpare(std::move(entries_[e].page));
  } else if (oldest_ != kNone && !entries_[oldest_].page) {
    e = oldest_;  // a free entry (a page let go): the cache grows only when none is
  } else if (entries_.size() < cache_limit_) {
    e = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
    LinkNewest(e);
  } else {
    e = oldest_;  // a free entry, or the one used longest ago
    if (entries_[e].page) {
      entry_of_[entries_[e].n] = kNone;
      KeepSpare(std::move(entries_[e].page));
      --cached_;
    }
  }
  CacheEntry& entry = entries_[e];
  if (!entered) {
    if (n >= entry_of_.size()) entry_of_.resize(size_t{n} + 1, kNone);
    entry_of_[n] = e;
    ++cached_;
  }
  entry.page = std::move(page);
  entry.n = n;
  entry.epoch = epoch_;
  MoveToNewest(e);
}

void Pager::Unlink(uint32_t e) {
  CacheEntry& entry = entries_[e];
  (entry.newer == kNone ? newest_ : entries_[entry.newer].older) = entry.older;
  (entry.older == kNone ? oldest_ : entries_[entry.older].newer) = entry.newer;
  entry.newer = entry.older = kNone;
}

void Pager::LinkNewest(uint32_t e) {
  entries_[e].older = newest_;
  (newest_ == kNone ? oldest_ : entries_[newest_].newer) = e;
  newest_ = e;
}

void Pager::LinkOldest(uint32_t e) {
  entries_[e].newer = oldest_;
  (oldest_ == kNone ? newest_ : entries_[oldest_].older) = e;
  oldest_ = e;
}

void Pager::MoveToNewest(uint32_t e) {
  if (newest_ == e) return;
  Unlink(e);
  LinkNewest(e);
}

void Pager::Forget(uint32_t e) {
  CacheEntry& entry = entries_[e];
  entry_of_[entry.n] = kNone;
  KeepSpare(std::move(entry.page));
  --cached_;
  Unlink(e);
  LinkOldest(e);
}

void Pager::DropCache() { ++epoch_; }

Status Pager::ReadStamp(WriteStamp* out) {
  JET_RETURN_IF_ERROR(file_->Refresh());
  PageBytes page0;
  JET_RETURN_IF_ERROR(file_->Read(0, &page0));
  std::copy(page0.begin() + 0x600, page0.end(), out->slots.begin());
  out->pages = file_->page_count();
  return Status::OK();
}

// An exclusive open (user 0) is alone: no one else writes.
Status Pager::DropCacheIfOthersWrote() {
  if (locks_->user() == 0) return Status::OK();
  WriteStamp now;
  JET_RETURN_IF_ERROR(ReadStamp(&now));
  if (stamp_ && *stamp_ == now) return Status::OK();
  DropCache();
  stamp_ = now;
  return Status::OK();
}

Status Pager::BeginRead() {
  if (!levels_.empty()) return Status::OK();
  if (reads_open_ > 0) {
    ++reads_open_;
    return Status::OK();
  }
  JET_RETURN_IF_ERROR(locks_->LockRead());
  Status s = DropCacheIfOthersWrote();
  if (!s.ok()) {
    locks_->UnlockRead();
    return s;
  }
  ++reads_open_;
  return Status::OK();
}

void Pager::EndRead() {
  if (reads_open_ == 0) return;  // begun inside a change
  if (--reads_open_ == 0) locks_->UnlockRead();
}

Status Pager::BeginChange() {
  if (in_change()) {
    return Status::Error(err::kInternal, "'" + name() + "': a change is already open.");
  }
  return Open(/*transaction=*/false);
}

int Pager::transaction_depth() const {
  return static_cast<int>(std::count_if(levels_.begin(), levels_.end(), [](const Level& l) {
    return l.transaction && !l.statement;
  }));
}

Status Pager::BeginTransaction() {
  if (in_change()) {
    return Status::Error(err::kInternal,
                         "'" + name() + "': a transaction cannot begin inside a change.");
  }
  return Open(/*transaction=*/true);
}

Status Pager::BeginStatement() {
  if (in_change()) {
    return Status::Error(err::kInternal,
                         "'" + name() + "': a statement cannot begin inside a change.");
  }
  return Open(/*transaction=*/true, /*statement=*/true);
}

// The outermost level takes the write lock and starts from current pages;
// inner levels are savepoints over what is held already.
Status Pager::Open(bool transaction, bool statement) {
  if (levels_.empty()) {
    if (file_->read_only()) {
      return Status::Error(err::kReadOnly,
                           "Cannot update. Database or object is read-only: '" + name() + "'.");
    }
    if (unfinished_) {
      return Status::Error(err::kDiskIo, "'" + name() + "' holds a change that could not be " +
                                             "undone; open it again to undo it.");
    }
    JET_RETURN_IF_ERROR(locks_->LockWriter());
    Status s = file_->Refresh();
    if (!s.ok()) {
      locks_->UnlockWriter();
      return s;
    }
    // Pages cached since our last change are kept only while no one else
    // is in and the header's commit slots and the length are as we left
    // them; with another user in, each change starts from the file.
    if (locks_->OthersConnected()) {
      DropCache();
    } else {
      s = DropCacheIfOthersWrote();
    }
    if (!s.ok()) {
      locks_->UnlockWriter();
      return s;
    }
    change_base_count_ = file_->page_count();
  }
  Level level;
  level.transaction = transaction;
  level.statement = statement;
  level.id = next_level_id_++;
  levels_.push_back(std::move(level));
  return Status::OK();
}

// Before the innermost level first writes page n, remembers what was held.
// The outermost level needs no record: its rollback forgets everything.
void Pager::NoteUndo(uint32_t n) {
  if (levels_.size() < 2) return;
  Level& top = levels_.back();
  if (top.undo.count(n)) return;
  if (const Held* held = FindHeld(n)) {
    top.undo.emplace(n, *held);
  } else {
    top.undo.emplace(n, std::nullopt);
  }
}

Status Pager::GetMutable(uint32_t n, PageBytes** out) {
  if (!in_change()) {
    return Status::Error(err::kInternal, "'" + name() + "': page write outside a change.");
  }
  const uint64_t level = levels_.back().id;
  const Held* held = FindHeld(n);
  if (held != nullptr && held->level >= level) {
    *out = held->page.get();  // copied inside this level already
    return Status::OK();
  }
  if (held == nullptr) JET_RETURN_IF_ERROR(locks_->LockPage(n));
  std::shared_ptr<const PageBytes> page;
  JET_RETURN_IF_ERROR(Get(n, &page));
  NoteUndo(n);
  std::shared_ptr<PageBytes> copy = NewPage();
  *copy = *page;
  *out = copy.get();
  // Not yet held: `page` is the file's, as cached under the writer lock.
  std::shared_ptr<const PageBytes> before = held != nullptr ? held->before : std::move(page);
  HoldFor(n) = Held{std::move(copy), level, std::move(before)};
  return Status::OK();
}

struct Pager::PageBefore {
  bool operator()(const std::pair<uint32_t, uint32_t>& held, uint32_t n) const {
    return held.first < n;
  }
};

// Every read of a change asks: by page number, not a search.
Pager::Held* Pager::FindHeld(uint32_t n) {
  const uint32_t slot = n < held_of_.size() ? held_of_[n] : kNone;
  return slot == kNone ? nullptr : &held_pool_[slot];
}

Pager::Held& Pager::HoldFor(uint32_t n) {
  auto it = std::lower_bound(changed_.begin(), changed_.end(), n, PageBefore());
  if (it == changed_.end() || it->first != n) {
    uint32_t slot = 0;
    if (free_held_.empty()) {
      slot = static_cast<uint32_t>(held_pool_.size());
      held_pool_.emplace_back();
    } else {
      slot = free_held_.back();
      free_held_.pop_back();
    }
    it = changed_.emplace(it, n, slot);
    if (n >= held_of_.size()) held_of_.resize(size_t{n} + 1, kNone);
    held_of_[n] = slot;
  }
  return held_pool_[it->second];
}

void Pager::ForgetHeld(uint32_t n) {
  auto it = std::lower_bound(changed_.begin(), changed_.end(), n, PageBefore());
  if (it == changed_.end() || it->first != n) return;
  held_pool_[it->second] = Held{};
  free_held_.push_back(it->second);
  held_of_[n] = kNone;
  changed_.erase(it);
}

Status DatabaseFull(const std::string& file, uint32_t max_pages) {
  return Status::Error(err::kDatabaseFull,
                       "The database '" + file + "' is full: it cannot grow past " +
                           std::to_string(uint64_t{max_pages} * kPageSize) + " bytes (" +
                           std::to_string(max_pages) + " pages).");
}

Status Pager::Append(uint32_t* n, PageBytes** out) {
  if (!in_change()) {
    return Status::Error(err::kInternal, "'" + name() + "': page append outside a change.");
  }
  *n = page_count();
  if (*n >= max_pages_) return DatabaseFull(name(), max_pages_);
  JET_RETURN_IF_ERROR(locks_->LockPage(*n));
  std::shared_ptr<PageBytes> page = NewPage();
  page->fill(0);
  *out = page.get();
  NoteUndo(*n);
  HoldFor(*n) = Held{std::move(page), levels_.back().id};
  return Status::OK();
}

Status Pager::WriteChange(bool durable) {
  if (journal_fs_) return WriteJournaled(durable);
  JET_RETURN_IF_ERROR(locks_->LockCommit());
  Status s = WriteUnjournaled(durable);
  locks_->UnlockCommit();
  return s;
}

// (rank, index into changed_): changed_ is in page order, so within a rank
// pages are written in page order.
void Pager::OrderWrites() {
  std::vector<std::pair<int, size_t>>& order = write_order_;
  order.clear();
  for (size_t i = 0; i < changed_.size(); ++i) {
    order.emplace_back(CommitRank(changed_[i].first, *HeldAt(i).page, change_base_count_), i);
  }
  std::sort(order.begin(), order.end());
}

// The end of the run of write_order_ from `at`: pages of one rank, each the
// one after the last in the file.
size_t Pager::RunEnd(size_t at) const {
  size_t end = at + 1;
  while (end < write_order_.size() && write_order_[end].first == write_order_[at].first &&
         changed_[write_order_[end].second].first ==
             changed_[write_order_[end - 1].second].first + 1)
    ++end;
  return end;
}

// The end of the pages of write_order_ from `at` that share its rank.
size_t Pager::RankEnd(size_t at) const {
  size_t end = at + 1;
  while (end < write_order_.size() && write_order_[end].first == write_order_[at].first) ++end;
  return end;
}

// A rank's pages in one batch (each run one request): they may reach the
// file in any order among themselves, never before a rank written earlier.
Status Pager::WriteRank(size_t at, size_t end) {
  run_pages_.clear();
  for (size_t k = at; k < end; ++k) run_pages_.push_back(HeldAt(write_order_[k].second).page.get());
  runs_.clear();
  for (size_t k = at; k < end;) {
    const size_t run_end = RunEnd(k);
    runs_.push_back(PageRun{changed_[write_order_[k].second].first, &run_pages_[k - at], run_end - k});
    k = run_end;
  }
  return file_->WriteRuns(runs_.data(), runs_.size());
}

Status Pager::WriteUnjournaled(bool durable) {
  OrderWrites();
  bool synced_appends = false;
  for (size_t at = 0; at < write_order_.size();) {
    if (write_order_[at].first > 0 && !synced_appends) {
      if (durable && change_base_count_ < page_count()) JET_RETURN_IF_ERROR(file_->Sync());
      synced_appends = true;
    }
    const size_t end = RankEnd(at);
    JET_RETURN_IF_ERROR(WriteRank(at, end));
    at = end;
  }
  if (!durable) {
    unsynced_ = true;
    return Status::OK();
  }
  unsynced_ = false;
  return file_->Sync();
}

// Order of one change: segment (synced when it holds an epoch-first image),
// commit lock, the pages, the commit record; then, at a durable point, the
// file synced and the journal deleted.
Status Pager::WriteJournaled(bool durable) {
  Status s = JournalSegment();
  if (!s.ok()) {
    // Nothing of the change is in the file; a journal with a bad tail would
    // hide later segments, so the epoch ends here.
    (void)EndEpoch();
    return s;
  }
  s = locks_->LockCommit();
  if (!s.ok()) {
    // Refused before any page was written: the segment has no commit and
    // would hide the ones after it, so the epoch ends here too.
    (void)EndEpoch();
    return s;
  }
  std::vector<std::pair<uint32_t, uint32_t>> checksums;
  s = WritePages(&checksums);
  if (s.ok()) s = journal_->WriteCommit(sequence_, page_count(), checksums);
  if (!s.ok()) {
    // A commit record that did not go out leaves the change in flight:
    // undone now, or by the next open when this fails too.
    Status undone = UndoFailedChange();
    if (undone.ok()) undone = EndEpoch();
    if (!undone.ok()) unfinished_ = true;
    locks_->UnlockCommit();
    return s;
  }
  locks_->UnlockCommit();
  unsynced_ = true;
  if (durable || locks_->OthersConnected() || journal_->size() > kMaxJournalBytes) {
    return EndEpoch();
  }
  return Status::OK();
}

Status Pager::JournalSegment() {
  if (!journal_) {
    JET_RETURN_IF_ERROR(JournalWriter::Create(journal_fs_, JournalPathFor(name()),
                                              static_cast<uint32_t>(locks_->user()), &journal_,
                                              std::move(journal_room_)));
    epoch_base_pages_ = change_base_count_;
    imaged_.assign(epoch_base_pages_, false);
  }
  // Page 0 always: the locking protocol marks its header slot inside the
  // commit, and an undo puts the slot back with the page.
  before_.clear();
  if (change_base_count_ > 0) {
    std::shared_ptr<PageBytes> page0 = NewPage();
    JET_RETURN_IF_ERROR(file_->Read(0, page0.get()));
    before_.emplace_back(0, std::move(page0));
  }
  for (const auto& [n, slot] : changed_) {
    if (n == 0 || n >= change_base_count_) continue;
    const Held& held = held_pool_[slot];
    std::shared_ptr<const PageBytes> image = held.before;
    if (!image) {
      std::shared_ptr<PageBytes> read = NewPage();
      JET_RETURN_IF_ERROR(file_->Read(n, read.get()));
      image = std::move(read);
    }
    before_.emplace_back(n, std::move(image));
  }
  journal_->BeginSegment(++sequence_, change_base_count_, static_cast<uint32_t>(before_.size()));
  bool epoch_first = false;
  for (const auto& [n, image] : before_) {
    journal_->AddImage(n, *image);
    epoch_first = epoch_first || (n < epoch_base_pages_ && !imaged_[n]);
  }
  JET_RETURN_IF_ERROR(journal_->WriteSegment());
  if (!epoch_first) return Status::OK();
  JET_RETURN_IF_ERROR(journal_->Sync());
  for (const auto& [n, image] : before_) {
    if (n < epoch_base_pages_) imaged_[n] = true;
  }
  return Status::OK();
}

Status Pager::WritePages(std::vector<std::pair<uint32_t, uint32_t>>* checksums) {
  OrderWrites();
  for (size_t at = 0; at < write_order_.size();) {
    const size_t end = RankEnd(at);
    JET_RETURN_IF_ERROR(WriteRank(at, end));
    for (; at < end; ++at) {
      const size_t i = write_order_[at].second;
      checksums->emplace_back(changed_[i].first, PageChecksum(changed_[i].first, *HeldAt(i).page));
    }
  }
  return Status::OK();
}

Status Pager::UndoFailedChange() {
  for (const auto& [n, image] : before_) JET_RETURN_IF_ERROR(file_->Write(n, *image));
  if (file_->page_count() > change_base_count_) {
    JET_RETURN_IF_ERROR(file_->Truncate(change_base_count_));
  }
  return Status::OK();
}

Status Pager::EndEpoch() {
  if (!journal_) {
    if (!unsynced_) return Status::OK();
    unsynced_ = false;
    return file_->Sync();
  }
  JET_RETURN_IF_ERROR(file_->Sync());
  unsynced_ = false;
  // A journal that came back after a power cut (its delete not yet on disk)
  // would undo the epoch it recorded: it is emptied, durably, first.
  JET_RETURN_IF_ERROR(journal_->Empty());
  JET_RETURN_IF_ERROR(journal_->Delete());
  journal_room_ = journal_->ReleaseBuffer();
  if (journal_room_.capacity() > kMaxJournalRoom) journal_room_ = std::string();
  journal_.reset();
  imaged_.clear();
  return Status::OK();
}

Status Pager::Flush() { return EndEpoch(); }

Status Pager::Commit() {
  if (!in_change()) {
    return Status::Error(err::kInternal, "'" + name() + "': commit without a change.");
  }
  return CloseLevel();
}

void Pager::Rollback() {
  if (in_change()) RollbackLevel();
}

Status Pager::CommitTransaction() {
  if (in_change() || levels_.empty()) {
    return Status::Error(err::kInternal, "'" + name() + "': commit without an open transaction" +
                                             (in_change() ? " (a change is open)." : "."));
  }
  return CloseLevel();
}

Status Pager::RollbackTransaction() {
  if (in_change() || levels_.empty()) {
    return Status::Error(err::kInternal, "'" + name() + "': rollback without an open transaction" +
                                             (in_change() ? " (a change is open)." : "."));
  }
  RollbackLevel();
  return Status::OK();
}

// The outermost level writes the file; an inner one hands its pages and
// their undo records to the level around it (the older record wins).
Status Pager::CloseLevel() {
  if (levels_.size() > 1) {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    Level& parent = levels_.back();
    if (levels_.size() > 1) {
      for (auto& [n, held] : done.undo) parent.undo.emplace(n, std::move(held));
    }
    return Status::OK();
  }
  const Level& outer = levels_.front();
  Status s = WriteChange((outer.transaction && !outer.statement) || sync_each_change_);
  if (s.ok()) {
    for (const auto& [n, slot] : changed_) Remember(n, std::move(held_pool_[slot].page));
  } else {
    DropCache();  // the file may hold part of the change
  }
  EndChange();
  return s;
}

void Pager::RollbackLevel() {
  if (levels_.size() <= 1) {
    if (!levels_.empty()) EndChange();
    return;
  }
  Level& top = levels_.back();
  for (auto& [n, held] : top.undo) {
    if (held) {
      HoldFor(n) = std::move(*held);
    } else {
      ForgetHeld(n);
    }
  }
  levels_.pop_back();
}

// Our own commit is no other user's write: the stamp is read again while
// the writer lock still keeps other writers out.
void Pager::EndChange() {
  for (const auto& [n, slot] : changed_) held_of_[n] = kNone;
  changed_.clear();
  held_pool_.clear();
  free_held_.clear();
  levels_.clear();
  before_.clear();
  if (stamp_ && !ReadStamp(&*stamp_).ok()) stamp_.reset();
  locks_->ReleasePageLocks();
  locks_->UnlockWriter();
}

}  // namespace jet
