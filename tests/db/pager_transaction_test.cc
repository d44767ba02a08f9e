// Transactions and savepoints in the pager: what reaches the file, and when.
#include <gtest/gtest.h>

#include "db/page/data_page.h"
#include "db/page/pager.h"

namespace jet {
namespace {

// A memory file that counts writes and syncs.
class CountingFile : public MemoryPageFile {
 public:
  using MemoryPageFile::MemoryPageFile;
  // Counted before the write is passed on, so a failed write counts too. Pages written as a batch
  // must also come through here one by one for the totals below to hold.
  Status Write(uint32_t n, const PageBytes& page) override {
    ++writes;
    return MemoryPageFile::Write(n, page);
  }
  Status Sync() override {
    ++syncs;
    return Status::OK();
  }
  int writes = 0;
  int syncs = 0;
};

// A handle on a file the test owns, so the file outlives the pager.
class Handle : public PageFile {
 public:
  // Keeps a plain pointer and never frees it, so the file must outlive this handle and the pager
  // that owns the handle.
  explicit Handle(PageFile* f) : f_(f) {}
  const std::string& name() const override { return f_->name(); }
  bool read_only() const override { return false; }
  uint32_t page_count() const override { return f_->page_count(); }
  Status Read(uint32_t n, PageBytes* out) override { return f_->Read(n, out); }
  Status Write(uint32_t n, const PageBytes& page) override { return f_->Write(n, page); }
  Status Sync() override { return f_->Sync(); }
  Status Refresh() override { return Status::OK(); }

 private:
  PageFile* f_;
};

constexpr uint32_t kPages = 6;

// Pages 0..5, each with its number as the marker at byte 100.
std::unique_ptr<CountingFile> TestFile(CountingFile** raw) {
  std::string bytes;
  for (uint32_t n = 0; n < kPages; ++n) {
    std::string p(kPageSize, '\0');
    p[0] = static_cast<char>(kPageTypeData);
    p[100] = static_cast<char>(n);
    bytes += p;
  }
  auto f = std::make_unique<CountingFile>("t.mdb", bytes);
  *raw = f.get();
  return f;
}

// Reads through the pager, so it sees an open transaction's pages as well as the file's. A failed
// read is recorded and gives 0xFF instead of dereferencing a null page; ASSERT_TRUE cannot be used
// in a function that returns a value.
uint8_t Marker(Pager& pager, uint32_t n) {
  std::shared_ptr<const PageBytes> p;
  EXPECT_TRUE(pager.Get(n, &p).ok());
  return p ? (*p)[100] : 0xFF;
}

// Goes round the pager to the file's own bytes. The cast matters where char is signed: marker 148
// would otherwise compare as -108.
uint8_t FileMarker(const CountingFile& f, uint32_t n) {
  return static_cast<uint8_t>(f.bytes()[n * kPageSize + 100]);
}

// One change that sets page n's marker.
Status Mark(Pager& pager, uint32_t n, uint8_t marker) {
  JET_RETURN_IF_ERROR(pager.BeginChange());
  PageBytes* m;
  Status s = pager.GetMutable(n, &m);
  // Without the rollback the change would stay open, and the next BeginChange would be refused
  // with kInternal.
  if (!s.ok()) {
    pager.Rollback();
    return s;
  }
  (*m)[100] = marker;
  // Inside a transaction this ends only the change, and the file is untouched until the outermost
  // CommitTransaction.
  return pager.Commit();
}

TEST(PagerTransactionTest, ChangesReachTheFileTogetherAtCommitWithOneFinalSync) {
  CountingFile* raw;
  Pager pager(TestFile(&raw));
  ASSERT_TRUE(pager.BeginTransaction().ok());
  EXPECT_TRUE(pager.in_transaction());
  EXPECT_FALSE(pager.in_change());
  // Fifty changes fall on pages 1 to 4 in turn, so each page is changed many times. Page 4 is last
  // set at i = 47 (marker 147) and page 1 at i = 48 (marker 148).
  for (uint8_t i = 0; i < 50; ++i) ASSERT_TRUE(Mark(pager, 1 + i % 4, 100 + i).ok());
  ASSERT_TRUE(pager.BeginChange().ok());
  uint32_t n;
  PageBytes* m;
  ASSERT_TRUE(pager.Append(&n, &m).ok());
  (*m)[100] = 77;
  ASSERT_TRUE(pager.Commit().ok());
  EXPECT_EQ(Marker(pager, 4), 100 + 47);  // reads see the transaction
  EXPECT_EQ(raw->writes, 0);
  EXPECT_EQ(raw->syncs, 0);
  ASSERT_TRUE(pager.CommitTransaction().ok());
  EXPECT_FALSE(pager.in_transaction());
  EXPECT_EQ(raw->writes, 5);  // four pages and the appended one, once each
  EXPECT_EQ(raw->syncs, 2);   // after the appended page, and at the end
  EXPECT_EQ(FileMarker(*raw, 1), 100 + 48);
  EXPECT_EQ(FileMarker(*raw, n), 77);
}

TEST(PagerTransactionTest, RolledBackChangeRestoresItsSavepointAndKeepsEarlierChanges) {
  CountingFile* raw;
  Pager pager(TestFile(&raw));
  ASSERT_TRUE(pager.BeginTransaction().ok());
  ASSERT_TRUE(Mark(pager, 2, 20).ok());
  // Holds the page as the transaction has it, to show that a later change works on a copy.
  std::shared_ptr<const PageBytes> held;
  ASSERT_TRUE(pager.Get(2, &held).ok());

  ASSERT_TRUE(pager.BeginChange().ok());
  PageBytes* m;
  ASSERT_TRUE(pager.GetMutable(2, &m).ok());  // held by the transaction: copied
  (*m)[100] = 21;
  ASSERT_TRUE(pager.GetMutable(3, &m).ok());  // not held yet
  (*m)[100] = 31;
  uint32_t n;
  ASSERT_TRUE(pager.Append(&n, &m).ok());
  EXPECT_EQ(pager.page_count(), kPages + 1);
  EXPECT_EQ((*held)[100], 20);  // the savepoint's page is frozen
  // Must undo three things: page 2 goes back to the transaction's 20, not the file's 2; page 3,
  // new to the transaction, reads as the file's 3 again; and the page count drops from 7 to 6.
  pager.Rollback();

  EXPECT_TRUE(pager.in_transaction());
  EXPECT_EQ(pager.page_count(), kPages);
  EXPECT_EQ(Marker(pager, 2), 20);
  EXPECT_EQ(Marker(pager, 3), 3);
  ASSERT_TRUE(pager.CommitTransaction().ok());
  EXPECT_EQ(FileMarker(*raw, 2), 20);
  EXPECT_EQ(FileMarker(*raw, 3), 3);
  EXPECT_EQ(raw->page_count(), kPages);
}

TEST(PagerTransactionTest, RollbackTransactionAndDestructionLeaveTheFileAsItWas) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "pager destroyed" : "RollbackTransaction");
    CountingFile* raw;
    // Declared before the pager so that it is destroyed after it; the test can then still read the
    // file once the pager is gone.
    auto file = TestFile(&raw);
    const std::string before = file->bytes();
    auto pager = std::make_unique<Pager>(std::make_unique<Handle>(file.get()));
    ASSERT_TRUE(pager->BeginTransaction().ok());
    ASSERT_TRUE(Mark(*pager, 1, 11).ok());
    ASSERT_TRUE(pager->BeginChange().ok());
    uint32_t n;
    PageBytes* m;
    ASSERT_TRUE(pager->Append(&n, &m).ok());
    ASSERT_TRUE(pager->Commit().ok());
    if (destroy) {
      // The transaction is still open here, so the destructor has to drop its pages, not commit
      // them.
      pager.reset();
    } else {
      ASSERT_TRUE(pager->RollbackTransaction().ok());
      EXPECT_FALSE(pager->in_transaction());
      EXPECT_EQ(Marker(*pager, 1), 1);
      EXPECT_EQ(pager->page_count(), kPages);
    }
    EXPECT_EQ(file->bytes(), before);
    // Equal bytes alone would not show a page rewritten with its old contents; the count does.
    EXPECT_EQ(file->writes, 0);
  }
}

TEST(PagerTransactionTest, NestedTransactionRollsBackToItsBeginning) {
  CountingFile* raw;
  Pager pager(TestFile(&raw));
  ASSERT_TRUE(pager.BeginTransaction().ok());
  ASSERT_TRUE(Mark(pager, 1, 11).ok());
  ASSERT_TRUE(pager.BeginTransaction().ok());
  EXPECT_EQ(pager.transaction_depth(), 2);
  ASSERT_TRUE(Mark(pager, 1, 12).ok());
  ASSERT_TRUE(Mark(pager, 2, 22).ok());
  ASSERT_TRUE(pager.BeginTransaction().ok());
  ASSERT_TRUE(Mark(pager, 3, 33).ok());
  ASSERT_TRUE(pager.CommitTransaction().ok());  // into the second level
  // Discards 12 and 22 from the second level and also page 3's 33, although the third level was
  // committed: that commit only merged it into the level now rolled back. Page 1 returns to the
  // first level's 11.
  ASSERT_TRUE(pager.RollbackTransaction().ok());
  EXPECT_EQ(pager.transaction_depth(), 1);
  EXPECT_EQ(Marker(pager, 1), 11);
  EXPECT_EQ(Marker(pager, 2), 2);
  EXPECT_EQ(Marker(pager, 3), 3);
  ASSERT_TRUE(pager.CommitTransaction().ok());
  EXPECT_EQ(FileMarker(*raw, 1), 11);
  EXPECT_EQ(FileMarker(*raw, 2), 2);
  EXPECT_EQ(FileMarker(*raw, 3), 3);
}

TEST(PagerTransactionTest, MisuseIsRefused) {
  CountingFile* raw;
  Pager pager(TestFile(&raw));
  EXPECT_EQ(pager.CommitTransaction().number(), err::kInternal);
  EXPECT_EQ(pager.RollbackTransaction().number(), err::kInternal);
  ASSERT_TRUE(pager.BeginChange().ok());
  EXPECT_EQ(pager.BeginTransaction().number(), err::kInternal);
  pager.Rollback();
  ASSERT_TRUE(pager.BeginTransaction().ok());
  ASSERT_TRUE(pager.BeginChange().ok());
  EXPECT_EQ(pager.CommitTransaction().number(), err::kInternal);  // a change is open
  // Shows that the refused CommitTransaction left the change open. The transaction survives as
  // well, since it commits once the change is rolled back.
  EXPECT_EQ(pager.BeginChange().number(), err::kInternal);
  pager.Rollback();
  EXPECT_TRUE(pager.CommitTransaction().ok());
}

}  // namespace
}  // namespace jet
