#include "db/page/pager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "db/page/change_locks.h"
#include "db/page/data_page.h"

namespace jet {
namespace {

// A memory file that records the order of page writes.
class LoggingFile : public MemoryPageFile {
 public:
  using MemoryPageFile::MemoryPageFile;
  Status Write(uint32_t n, const PageBytes& page) override {
    Status s = MemoryPageFile::Write(n, page);
    if (s.ok()) log.push_back(n);
    return s;
  }
  // A batch of runs: its pages between two kBatch marks.
  Status WriteRuns(const PageRun* runs, size_t count) override {
    log.push_back(kBatch);
    Status s = MemoryPageFile::WriteRuns(runs, count);
    log.push_back(kBatch);
    return s;
  }
  static constexpr uint32_t kBatch = UINT32_MAX - 1;
  Status Sync() override {
    log.push_back(UINT32_MAX);
    if (syncs_after_end) ++*syncs_after_end;
    return Status::OK();
  }
  std::vector<uint32_t> log;
  int* syncs_after_end = nullptr;  // outlives the file: counts syncs to the end
};

// Page n of a test file: its type byte and a marker byte at 100.
std::string Page(uint8_t type, uint8_t marker, uint32_t owner = 5) {
  std::string p(kPageSize, '\0');
  p[0] = static_cast<char>(type);
  p[1] = 1;
  PutU32(reinterpret_cast<uint8_t*>(p.data()) + 4, owner);
  p[100] = static_cast<char>(marker);
  return p;
}

std::unique_ptr<LoggingFile> TestFile(LoggingFile** raw) {
  std::string bytes = Page(0, 0) + Page(kPageTypeData, 1, 1) + Page(kPageTypeTdef, 2) +
                      Page(kPageTypeData, 3, 0) + Page(kPageTypeIndexLeaf, 4) +
                      Page(kPageTypeData, 5, 2) + Page(kPageTypeIndexNode, 6);
  auto f = std::make_unique<LoggingFile>("t.mdb", bytes);
  *raw = f.get();
  return f;
}

// A file whose reads fail while `fail` is set, leaving the buffer as a read
// cut short might.
class FlakyFile : public MemoryPageFile {
 public:
  using MemoryPageFile::MemoryPageFile;
  Status Read(uint32_t n, PageBytes* out) override {
    if (fail) {
      out->fill(0xEE);
      return Status::Error(err::kDiskIo, "read failed");
    }
    return MemoryPageFile::Read(n, out);
  }
  bool fail = false;
};

TEST(PagerTest, PagePastTheEndIsCorruptNamingFileAndPage) {
  LoggingFile* raw;
  Pager pager(TestFile(&raw));
  std::shared_ptr<const PageBytes> p;
  Status s = pager.Get(7, &p);
  EXPECT_EQ(s.number(), err::kCorrupt);
  EXPECT_NE(s.description().find("t.mdb"), std::string::npos);
  EXPECT_NE(s.description().find("page 7"), std::string::npos);
  ASSERT_TRUE(pager.Get(6, &p).ok());
  EXPECT_EQ((*p)[100], 6);
}

TEST(PagerTest, CacheStaysWithinItsLimit) {
  std::string bytes(200 * kPageSize, '\0');
  Pager pager(std::make_unique<MemoryPageFile>("big", bytes), 16);
  std::shared_ptr<const PageBytes> p;
  for (uint32_t round = 0; round < 3; ++round) {
    for (uint32_t n = 0; n < 200; ++n) ASSERT_TRUE(pager.Get(n, &p).ok());
  }
  EXPECT_LE(pager.cached_pages(), 16u);
}

// Pages marked 0..n-1 at byte 100 (wrapping past 255).
std::unique_ptr<MemoryPageFile> MarkedFile(uint32_t pages) {
  std::string bytes;
  for (uint32_t n = 0; n < pages; ++n) bytes += Page(kPageTypeData, static_cast<uint8_t>(n));
  return std::make_unique<MemoryPageFile>("marked", bytes);
}

// A memory file counting read calls, runs as one.
class CountingFile : public MemoryPageFile {
 public:
  using MemoryPageFile::MemoryPageFile;
  Status Read(uint32_t n, PageBytes* out) override {
    ++reads;
    return MemoryPageFile::Read(n, out);
  }
  Status ReadRun(uint32_t first, uint32_t count, PageBytes* const* out) override {
    ++reads;
    for (uint32_t i = 0; i < count; ++i)
      if (out[i] != nullptr) JET_RETURN_IF_ERROR(MemoryPageFile::Read(first + i, out[i]));
    return Status::OK();
  }
  int reads = 0;
};

// A pager over `count` data pages, page n's byte 100 being n, that has read
// page 12 and whose open change holds page 14 with byte 100 set to 0xAB.
template <typename File>
std::unique_ptr<Pager> PagerWithCachedAndChangedPage(const char* name, uint32_t count,
                                                     File** raw) {
  std::string bytes;
  for (uint32_t n = 0; n < count; ++n) bytes += Page(kPageTypeData, static_cast<uint8_t>(n));
  auto file = std::make_unique<File>(name, bytes);
  *raw = file.get();
  auto pager = std::make_unique<Pager>(std::move(file));
  std::shared_ptr<const PageBytes> p;
  EXPECT_TRUE(pager->Get(12, &p).ok());
  EXPECT_TRUE(pager->BeginChange().ok());
  PageBytes* mine;
  EXPECT_TRUE(pager->GetMutable(14, &mine).ok());
  (*mine)[100] = 0xAB;
  return pager;
}

// Reading ahead reads only what is neither cached nor held by the change,
// in one call, and Get then finds it without reading again; a page of the
// open change is its own, not the file's.
TEST(PagerTest, ReadAheadReadsWhatIsMissingInOneCallAndGetFindsIt) {
  CountingFile* raw;
  std::unique_ptr<Pager> held = PagerWithCachedAndChangedPage<CountingFile>("ahead", 40, &raw);
  Pager& pager = *held;
  std::shared_ptr<const PageBytes> p;
  const uint32_t pages[] = {10, 12, 13, 14, 20, 30};
  uint64_t read = 0;
  raw->reads = 0;
  ASSERT_TRUE(pager.ReadAhead(pages, 6, &read).ok());
  EXPECT_EQ(read, 0b110101u);  // not 12 (cached) nor 14 (the change's)
  EXPECT_EQ(raw->reads, 1);
  for (uint32_t n : pages) {
    ASSERT_TRUE(pager.Get(n, &p).ok());
    EXPECT_EQ((*p)[100], n == 14 ? 0xAB : n);
  }
  EXPECT_EQ(raw->reads, 1);
  pager.Rollback();
  const uint32_t far[] = {1, 1 + Pager::kReadAheadSpan};  // too far apart: nothing read
  ASSERT_TRUE(pager.ReadAhead(far, 2, &read).ok());
  EXPECT_EQ(read, 0u);
  const uint32_t past[] = {38, 40};
  EXPECT_EQ(pager.ReadAhead(past, 2, &read).number(), err::kCorrupt);
}

// A CountingFile that counts a batch of scattered pages as one read.
class BatchCountingFile : public CountingFile {
 public:
  using CountingFile::CountingFile;
  Status ReadPages(const uint32_t* pages, size_t count, PageBytes* const* out) override {
    ++reads;
    asked.assign(pages, pages + count);
    for (size_t i = 0; i < count; ++i) JET_RETURN_IF_ERROR(MemoryPageFile::Read(pages[i], out[i]));
    return Status::OK();
  }
  std::vector<uint32_t> asked;
};

// A seek's prefetch reads the pages it is given that are neither cached nor
// the change's, each once and in one call, and leaves pages past the end
// for Get to refuse; Get then reads nothing. A failed batch caches nothing.
TEST(PagerTest, PrefetchReadsWhatIsMissingInOneCallAndGetFindsIt) {
  BatchCountingFile* raw;
  std::unique_ptr<Pager> held =
      PagerWithCachedAndChangedPage<BatchCountingFile>("seek", 200, &raw);
  Pager& pager = *held;
  std::shared_ptr<const PageBytes> p;
  const uint32_t pages[] = {150, 12, 3, 14, 150, 230, 90};
  raw->reads = 0;
  ASSERT_TRUE(pager.Prefetch(pages, 7).ok());
  EXPECT_EQ(raw->reads, 1);
  EXPECT_EQ(raw->asked, (std::vector<uint32_t>{3, 90, 150}));
  for (uint32_t n : {150u, 12u, 3u, 14u, 90u}) {
    ASSERT_TRUE(pager.Get(n, &p).ok());
    EXPECT_EQ((*p)[100], n == 14 ? 0xAB : n);
  }
  EXPECT_EQ(raw->reads, 1);
  EXPECT_EQ(pager.Get(230, &p).number(), err::kCorrupt);
  pager.Rollback();

  const uint32_t again[] = {3, 90, 150};  // all cached: no call
  ASSERT_TRUE(pager.Prefetch(again, 3).ok());
  EXPECT_EQ(raw->reads, 1);
}

TEST(PagerTest, FailedPrefetchLeavesNothingCached) {
  std::string bytes;
  for (uint32_t n = 0; n < 20; ++n) bytes += Page(kPageTypeData, static_cast<uint8_t>(n));
  auto file = std::make_unique<FlakyFile>("flaky", bytes);
  FlakyFile* raw = file.get();
  Pager pager(std::move(file));
  raw->fail = true;
  const uint32_t pages[] = {4, 9, 17};
  EXPECT_EQ(pager.Prefetch(pages, 3).number(), err::kDiskIo);
  raw->fail = false;
  std::shared_ptr<const PageBytes> p;
  for (uint32_t n : pages) {
    ASSERT_TRUE(pager.Get(n, &p).ok());
    EXPECT_EQ((*p)[100], n);
  }
}

// A scan reading ahead through a file, letting each page go when done,
// leaves the pages used before it cached and keeps only its own few: with a
// cache smaller than the file, and with one that could hold it all.
void ScanLettingGo(size_t cache_pages);

TEST(PagerTest, PagesLetGoAfterReadingAheadPushOutNoOthers) {
  for (size_t limit : {256u, 4096u}) {
    SCOPED_TRACE("a cache of " + std::to_string(limit) + " pages");
    ScanLettingGo(limit);
  }
}

void ScanLettingGo(size_t cache_pages) {
  Pager pager(MarkedFile(2000), cache_pages);
  std::shared_ptr<const PageBytes> p;
  for (uint32_t n = 0; n < 100; ++n) ASSERT_TRUE(pager.Get(n, &p).ok());
  for (uint32_t first = 100; first + 32 <= 2000; first += 32) {
    uint32_t pages[32];
    for (uint32_t i = 0; i < 32; ++i) pages[i] = first + i;
    uint64_t read = 0;
    ASSERT_TRUE(pager.ReadAhead(pages, 32, &read).ok());
    EXPECT_EQ(read, 0xFFFFFFFFu);
    for (uint32_t n : pages) {
      ASSERT_TRUE(pager.Get(n, &p).ok());
      ASSERT_EQ((*p)[100], static_cast<uint8_t>(n));
      pager.LetGo(n);
    }
  }
  EXPECT_LE(pager.cached_pages(), 100u + 32u) << "the scan grew the cache";
  for (uint32_t n = 0; n < 100; ++n) {
    uint64_t read = 0;
    ASSERT_TRUE(pager.ReadAhead(&n, 1, &read).ok());
    EXPECT_EQ(read, 0u) << "page " << n << " was pushed out";
  }
}

TEST(PagerTest, ChangeIsInvisibleToTheFileUntilCommitAndSeenByReads) {
  LoggingFile* raw;
  Pager pager(TestFile(&raw));
  ASSERT_TRUE(pager.BeginChange().ok());
  PageBytes* m;
  ASSERT_TRUE(pager.GetMutable(3, &m).ok());
  (*m)[100] = 33;
  uint32_t n;
  ASSERT_TRUE(pager.Append(&n, &m).ok());
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(pager.page_count(), 8u);
  std::shared_ptr<const PageBytes> p;
  ASSERT_TRUE(pager.Get(3, &p).ok());
  EXPECT_EQ((*p)[100], 33);
  EXPECT_EQ(raw->bytes()[3 * kPageSize + 100], 3);
  EXPECT_TRUE(raw->log.empty());
  ASSERT_TRUE(pager.Commit().ok());
  EXPECT_EQ(raw->bytes()[3 * kPageSize + 100], 33);
  EXPECT_EQ(raw->page_count(), 8u);
}

TEST(PagerTest, RollbackLeavesFileAndCacheAsBefore) {
  LoggingFile* raw;
  Pager pager(TestFile(&raw));
  std::shared_ptr<const PageBytes> before;
  ASSERT_TRUE(pager.Get(2, &before).ok());
  ASSERT_TRUE(pager.BeginChange().ok());
  PageBytes* m;
  ASSERT_TRUE(pager.GetMutable(2, &m).ok());
  (*m)[100] = 99;
  uint32_t n;
  ASSERT_TRUE(pager.Append(&n, &m).ok());
  pager.Rollback();
  EXPECT_FALSE(pager.in_change());
  EXPECT_EQ(pager.page_count(), 7u);
  std::shared_ptr<const PageBytes> after;
  ASSERT_TRUE(pager.Get(2, &after).ok());
  EXPECT_EQ((*after)[100], 2);
  EXPECT_EQ((*before)[100], 2);  // snapshots handed out earlier never change
  EXPECT_TRUE(raw->log.empty());
  EXPECT_EQ(pager.GetMutable(2, &m).number(), err::kInternal);  // no change open
}

TEST(PagerTest, CommitWritesNewPagesFirstThenRowsIndexesTdefMapsHeader) {
  LoggingFile* raw;
  Pager pager(TestFile(&raw));
  pager.set_sync_each_change(true);
  ASSERT_TRUE(pager.BeginChange().ok());
  PageBytes* m;
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) ASSERT_TRUE(pager.GetMutable(n, &m).ok());
  uint32_t a, b;
  ASSERT_TRUE(pager.Append(&a, &m).ok());
  ASSERT_TRUE(pager.Append(&b, &m).ok());
  ASSERT_TRUE(pager.Commit().ok());
  const uint32_t kSync = UINT32_MAX;
  // appended 7, 8; data page 5; leaf 4; node 6; TDEF 2; map page 3 and page 1; header.
  // Each rank one batch, the ones that may go together (1, 3) together.
  const uint32_t B = LoggingFile::kBatch;
  std::vector<uint32_t> want = {B, 7, 8, B, kSync, B, 5, B, B, 4, B, B, 6, B,
                                B, 2, B, B, 1, 3, B, B, 0, B, kSync};
  EXPECT_EQ(raw->log, want);
}

TEST(PagerTest, ChangesOutsideTransactionsAreSyncedByFlushAndAtTheEnd) {
  LoggingFile* raw;
  const uint32_t kSync = UINT32_MAX;
  int syncs = 0;
  {
    Pager pager(TestFile(&raw));
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pager.BeginChange().ok());
      PageBytes* m;
      ASSERT_TRUE(pager.GetMutable(5, &m).ok());
      ASSERT_TRUE(pager.Commit().ok());
    }
    const uint32_t B = LoggingFile::kBatch;
    // written at once, not waited for
    EXPECT_EQ(raw->log, (std::vector<uint32_t>{B, 5, B, B, 5, B}));
    ASSERT_TRUE(pager.Flush().ok());
    EXPECT_EQ(raw->log, (std::vector<uint32_t>{B, 5, B, B, 5, B, kSync}));
    ASSERT_TRUE(pager.BeginChange().ok());
    PageBytes* m;
    ASSERT_TRUE(pager.GetMutable(4, &m).ok());
    ASSERT_TRUE(pager.Commit().ok());
    raw->syncs_after_end = &syncs;
  }
  EXPECT_EQ(syncs, 1);  // the pager's end syncs what is not yet on disk
}

TEST(PagerTest, FailedCommitReportsTheErrorAndReadsComeFromTheFile) {
  LoggingFile* raw;
  Pager pager(TestFile(&raw));
  ASSERT_TRUE(pager.BeginChange().ok());
  PageBytes* m;
  ASSERT_TRUE(pager.GetMutable(5, &m).ok());
  (*m)[100] = 55;
  ASSERT_TRUE(pager.GetMutable(2, &m).ok());
  (*m)[100] = 22;
  raw->FailWritesAfter(1);
  Status s = pager.Commit();
  EXPECT_EQ(s.number(), err::kDiskIo);
  EXPECT_FALSE(pager.in_change());
  std::shared_ptr<const PageBytes> p;
  ASSERT_TRUE(pager.Get(5, &p).ok());
  EXPECT_EQ((*p)[100], 55);  // written before the failure
  ASSERT_TRUE(pager.Get(2, &p).ok());
  EXPECT_EQ((*p)[100], 2);  // not written: the file's page, not the change's
}

// Locks as another user's presence makes them: user 1, with others in or
// not.
class SharedLocks : public NoLocks {
 public:
  explicit SharedLocks(bool others) : others_(others) {}
  int user() const override { return 1; }
  bool OthersConnected() override { return others_; }

 private:
  bool others_;
};

// A change starts from the file's current pages where another user may have
// written them since they were cached: while others are in, or when the
// header's commit slots moved; a page handed out before stays the snapshot
// it was. Alone with slots as we left them, the cache is kept.
TEST(PagerTest, ChangeReadsPagesWrittenElsewhereSinceTheyWereCached) {
  struct Case {
    const char* what;
    bool others;
    bool slot_moved;
    bool reread;
  } cases[] = {{"another user in", true, false, true},
               {"alone, a commit slot moved", false, true, true},
               {"alone, slots as left", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggingFile* raw = nullptr;
    Pager pager(TestFile(&raw));
    SharedLocks locks(c.others);
    pager.set_locks(&locks);
    ASSERT_TRUE(pager.BeginChange().ok());  // the header as we leave it
    pager.Rollback();
    std::shared_ptr<const PageBytes> before, cached_other;
    ASSERT_TRUE(pager.Get(3, &before).ok());
    ASSERT_TRUE(pager.Get(5, &cached_other).ok());
    cached_other.reset();  // only the cache holds page 5 now
    PageBytes elsewhere;
    std::string b3 = Page(kPageTypeData, 33, 0), b5 = Page(kPageTypeData, 55, 2);
    std::memcpy(elsewhere.data(), b3.data(), kPageSize);
    ASSERT_TRUE(raw->MemoryPageFile::Write(3, elsewhere).ok());
    std::memcpy(elsewhere.data(), b5.data(), kPageSize);
    ASSERT_TRUE(raw->MemoryPageFile::Write(5, elsewhere).ok());
    if (c.slot_moved) {
      PageBytes page0;
      ASSERT_TRUE(raw->Read(0, &page0).ok());
      page0[0x604] ^= 1;  // user 2's counter
      ASSERT_TRUE(raw->MemoryPageFile::Write(0, page0).ok());
    }

    ASSERT_TRUE(pager.BeginChange().ok());
    std::shared_ptr<const PageBytes> now;
    ASSERT_TRUE(pager.Get(3, &now).ok());
    EXPECT_EQ((*now)[100], c.reread ? 33 : 3);
    EXPECT_EQ((*before)[100], 3);
    ASSERT_TRUE(pager.Get(5, &now).ok());
    EXPECT_EQ((*now)[100], c.reread ? 55 : 5);
    pager.Rollback();
  }
}

// A stale page whose reading again fails gives the error and leaves no entry:
// neither the old bytes nor a half-read buffer come back, and a snapshot a
// caller holds stays as it was.
TEST(PagerTest, FailedReadOfAStalePageLeavesNothingCached) {
  std::string bytes = Page(0, 0) + Page(kPageTypeData, 1, 1) + Page(kPageTypeData, 2, 1);
  auto owned = std::make_unique<FlakyFile>("flaky", bytes);
  FlakyFile* file = owned.get();
  Pager pager(std::move(owned));
  std::shared_ptr<const PageBytes> held, p;
  ASSERT_TRUE(pager.Get(1, &held).ok());
  ASSERT_TRUE(pager.Get(2, &p).ok());
  p.reset();  // only the cache holds page 2: it is read over in place
  const size_t cached = pager.cached_pages();

  PageBytes elsewhere;
  std::string b2 = Page(kPageTypeData, 22, 1);
  std::memcpy(elsewhere.data(), b2.data(), kPageSize);
  ASSERT_TRUE(file->MemoryPageFile::Write(2, elsewhere).ok());
  pager.DropCache();
  file->fail = true;
  EXPECT_EQ(pager.Get(1, &p).number(), err::kDiskIo);
  EXPECT_EQ(pager.Get(2, &p).number(), err::kDiskIo);
  EXPECT_EQ(pager.cached_pages(), cached - 2);
  EXPECT_EQ((*held)[100], 1);

  file->fail = false;
  ASSERT_TRUE(pager.Get(2, &p).ok());
  EXPECT_EQ((*p)[100], 22);
  ASSERT_TRUE(pager.Get(1, &p).ok());
  EXPECT_EQ((*p)[100], 1);
  EXPECT_EQ(pager.cached_pages(), cached);
}

// Buffers the cache lets go (replaced by a change's pages, or evicted) are
// reused for later reads and copies: never one a caller still holds, and
// every read still gives the page's current bytes.
TEST(PagerTest, ReusedPageBuffersNeverChangeAHeldPage) {
  const uint32_t kPages = 40;
  std::string bytes;
  for (uint32_t n = 0; n < kPages; ++n) bytes += Page(kPageTypeData, static_cast<uint8_t>(n), 1);
  Pager pager(std::make_unique<MemoryPageFile>("reuse", bytes), 8);
  std::vector<uint8_t> now(kPages);
  for (uint32_t n = 0; n < kPages; ++n) now[n] = static_cast<uint8_t>(n);
  std::vector<std::pair<std::shared_ptr<const PageBytes>, uint8_t>> held;
  for (int round = 1; round <= 4; ++round) {
    for (uint32_t n = 0; n < kPages; ++n) {
      std::shared_ptr<const PageBytes> p;
      ASSERT_TRUE(pager.Get(n, &p).ok());
      ASSERT_EQ((*p)[100], now[n]) << "page " << n << " round " << round;
      if (n % 7 == 0) held.emplace_back(p, now[n]);
      ASSERT_TRUE(pager.BeginChange().ok());
      PageBytes* m = nullptr;
      ASSERT_TRUE(pager.GetMutable(n, &m).ok());
      (*m)[100] = static_cast<uint8_t>(n + 50 * round);
      if (n % 3 == 0) {
        pager.Rollback();
        continue;
      }
      ASSERT_TRUE(pager.Commit().ok());
      now[n] = static_cast<uint8_t>(n + 50 * round);
    }
  }
  for (const auto& [page, marker] : held) EXPECT_EQ((*page)[100], marker);
}

// Random reads, changes (committed or rolled back, with appends), writes by
// "another process" and failed reads over a cache much smaller than the file:
// every read gives the page's current bytes, a held page never changes, and
// the cache keeps within its limit.
TEST(PagerTest, CacheAgreesWithTheFileUnderRandomUse) {
  std::string bytes;
  std::vector<uint8_t> now;  // each page's marker byte, as the file has it
  for (uint32_t n = 0; n < 30; ++n) {
    bytes += Page(kPageTypeData, static_cast<uint8_t>(n), 1);
    now.push_back(static_cast<uint8_t>(n));
  }
  auto owned = std::make_unique<FlakyFile>("random", bytes);
  FlakyFile* file = owned.get();
  const size_t kLimit = 8;
  Pager pager(std::move(owned), kLimit);
  std::mt19937 rng(7);
  auto pick = [&](size_t count) { return static_cast<uint32_t>(rng() % count); };
  std::vector<std::pair<std::shared_ptr<const PageBytes>, uint8_t>> held;
  uint8_t next_marker = 100;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    switch (pick(6)) {
      case 0:
      case 1: {  // a read
        uint32_t n = pick(now.size());
        std::shared_ptr<const PageBytes> p;
        ASSERT_TRUE(pager.Get(n, &p).ok());
        ASSERT_EQ((*p)[100], now[n]) << "page " << n;
        if (pick(5) == 0) held.emplace_back(p, now[n]);
        break;
      }
      case 2: {  // another process writes a page; the next change must see it
        uint32_t n = pick(now.size());
        now[n] = next_marker++;
        std::string b = Page(kPageTypeData, now[n], 1);
        PageBytes page;
        std::memcpy(page.data(), b.data(), kPageSize);
        ASSERT_TRUE(file->MemoryPageFile::Write(n, page).ok());
        pager.DropCache();
        break;
      }
      case 3: {  // a read that fails, of a cached page or not
        pager.DropCache();
        file->fail = true;
        std::shared_ptr<const PageBytes> p;
        EXPECT_EQ(pager.Get(pick(now.size()), &p).number(), err::kDiskIo);
        file->fail = false;
        break;
      }
      default: {  // a change over a few pages, reading them as it goes
        ASSERT_TRUE(pager.BeginChange().ok());
        std::vector<uint8_t> after = now;
        for (uint32_t k = pick(4) + 1; k > 0; --k) {
          PageBytes* m = nullptr;
          uint32_t n = 0;
          if (pick(8) == 0 && after.size() < 60) {
            ASSERT_TRUE(pager.Append(&n, &m).ok());
            ASSERT_EQ(n, after.size());
            (*m)[0] = kPageTypeData;
            after.push_back(0);
          } else {
            n = pick(after.size());
            ASSERT_TRUE(pager.GetMutable(n, &m).ok());
            ASSERT_EQ((*m)[100], after[n]);
          }
          after[n] = next_marker++;
          (*m)[100] = after[n];
          std::shared_ptr<const PageBytes> p;
          uint32_t r = pick(after.size());
          ASSERT_TRUE(pager.Get(r, &p).ok());
          ASSERT_EQ((*p)[100], after[r]) << "page " << r << " inside the change";
        }
        if (pick(3) == 0) {
          pager.Rollback();
        } else {
          ASSERT_TRUE(pager.Commit().ok());
          now = after;
        }
        break;
      }
    }
    ASSERT_LE(pager.cached_pages(), kLimit);
    if (held.size() > 20) held.erase(held.begin(), held.begin() + 10);
  }
  for (const auto& [page, marker] : held) EXPECT_EQ((*page)[100], marker);
  for (uint32_t n = 0; n < now.size(); ++n) {
    std::shared_ptr<const PageBytes> p;
    ASSERT_TRUE(pager.Get(n, &p).ok());
    EXPECT_EQ((*p)[100], now[n]) << "page " << n;
  }
}

TEST(PagerTest, OneChangeAtATime) {
  LoggingFile* raw;
  Pager pager(TestFile(&raw));
  ASSERT_TRUE(pager.BeginChange().ok());
  EXPECT_EQ(pager.BeginChange().number(), err::kInternal);
  pager.Rollback();
  EXPECT_TRUE(pager.BeginChange().ok());
  EXPECT_TRUE(pager.Commit().ok());
}

}  // namespace
}  // namespace jet
