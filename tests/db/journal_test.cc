// The rollback journal: what recovery undoes for each shape of journal, a
// journal a killed process left on disk, read-only opens that find one, and a
// statement that fails halfway leaving nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "db/dao.h"
#include "db/page/journal.h"
#include "db/schema/jet_file.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace jet {
namespace {

PageBytes Filled(uint8_t b) {
  PageBytes p;
  p.fill(b);
  return p;
}

// A journal over pages 0..3 of a 4-page file: segment 1 changes page 2 from
// 'a' to 'b' and appends page 4 ('n'), committed; segment 2 changes page 2
// to 'c' and page 3 from 'x' to 'y', committed or not.
std::string TwoSegments(bool second_committed) {
  MemoryJournalFs fs;
  std::unique_ptr<JournalWriter> w;
  EXPECT_TRUE(JournalWriter::Create(&fs, "j", 1, &w).ok());
  w->BeginSegment(1, 4, 1);
  w->AddImage(2, Filled('a'));
  EXPECT_TRUE(w->WriteSegment().ok());
  EXPECT_TRUE(w->WriteCommit(1, 5, {{2, PageChecksum(2, Filled('b'))},
                                    {4, PageChecksum(4, Filled('n'))}}).ok());
  w->BeginSegment(2, 5, 2);
  w->AddImage(2, Filled('b'));
  w->AddImage(3, Filled('x'));
  EXPECT_TRUE(w->WriteSegment().ok());
  if (second_committed) {
    EXPECT_TRUE(w->WriteCommit(2, 5, {{2, PageChecksum(2, Filled('c'))},
                                      {3, PageChecksum(3, Filled('y'))}}).ok());
  }
  return *fs.files()["j"];
}

TEST(JournalTest, RecoveryUndoesTheChangeInFlightOrTheWholeEpoch) {
  struct Case {
    const char* what;
    bool second_committed;
    size_t cut_tail;  // bytes cut off the journal's end
    std::vector<uint8_t> file;  // first byte of each page of the file found
    bool whole;
    uint32_t pages;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
  };
  const Case cases[] = {
      {"in flight, the committed pages whole", false, 0, {0, 0, 'c', 'y', 'n'}, false, 5,
       {{2, 'b'}, {3, 'x'}}},
      {"in flight, its page 3 not yet written", false, 0, {0, 0, 'b', 'x', 'n'}, false, 5,
       {{2, 'b'}, {3, 'x'}}},
      {"in flight, a committed page it also imaged lost", false, 0, {0, 0, 'a', 'y', 'n'},
       false, 5, {{2, 'b'}, {3, 'x'}}},
      {"in flight, a committed page lost", false, 0, {0, 0, 'c', 'y', 'x'}, true, 4,
       {{2, 'a'}, {3, 'x'}}},
      {"in flight, the appended page lost", false, 0, {0, 0, 'c', 'y'}, true, 4,
       {{2, 'a'}, {3, 'x'}}},
      {"all committed and whole", true, 0, {0, 0, 'c', 'y', 'n'}, false, 5, {}},
      {"all committed, the last write lost", true, 0, {0, 0, 'c', 'x', 'n'}, true, 4,
       {{2, 'a'}, {3, 'x'}}},
      {"the commit record torn off", true, 5, {0, 0, 'c', 'y', 'n'}, false, 5,
       {{2, 'b'}, {3, 'x'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = TwoSegments(c.second_committed);
    bytes.resize(bytes.size() - c.cut_tail);
    ParsedJournal journal;
    ParseJournal(bytes, &journal);
    ASSERT_EQ(journal.segments.size(), 2u) << journal.stopped;
    UndoPlan plan;
    PlanUndo(journal, static_cast<uint32_t>(c.file.size()),
             [&](uint32_t n, uint32_t* crc) {
               if (n >= c.file.size()) return false;
               *crc = PageChecksum(n, Filled(c.file[n]));
               return true;
             },
             &plan);
    EXPECT_EQ(plan.whole_epoch, c.whole);
    EXPECT_EQ(plan.pages, c.pages);
    std::vector<std::pair<uint32_t, uint8_t>> writes;
    for (const auto& [n, image] : plan.images) writes.emplace_back(n, (*image)[0]);
    EXPECT_EQ(writes, c.writes);
  }
}

TEST(JournalTest, ATornOrForeignJournalUndoesNothingItCannotTrust) {
  std::string bytes = TwoSegments(true);
  bytes[40] ^= 1;  // the first segment's record: nothing after it is read
  ParsedJournal journal;
  ParseJournal(bytes, &journal);
  EXPECT_TRUE(journal.segments.empty());
  EXPECT_NE(journal.stopped.find("checksum"), std::string::npos) << journal.stopped;
  ParseJournal("not a journal at all, but longer than a header", &journal);
  EXPECT_FALSE(journal.header_valid);
  UndoPlan plan;
  PlanUndo(journal, 7, [](uint32_t, uint32_t*) { return true; }, &plan);
  EXPECT_EQ(plan.pages, 7u);
  EXPECT_TRUE(plan.images.empty());
}

// A journal seen, then gone before it is read: its owner ended the epoch
// (which takes no writer lock), so there is nothing to undo and no error.
class VanishingJournalFs : public MemoryJournalFs {
 public:
  Status Open(const std::string& path, std::unique_ptr<JournalFile>* out) override {
    if (++opens == vanish_at) files().erase(path);
    return MemoryJournalFs::Open(path, out);
  }
  int opens = 0;
  int vanish_at = 0;  // the open that finds it gone
};

TEST(JournalTest, AJournalGoneBeforeItIsReadIsNoneToUndo) {
  VanishingJournalFs fs;
  std::unique_ptr<PageFile> file;
  ASSERT_TRUE(PageFileFromBytes("db", std::string(5 * kPageSize, 'c'), &file).ok());
  fs.files()[JournalPathFor("db")] = std::make_shared<std::string>(TwoSegments(false));
  NoLocks locks;
  fs.vanish_at = 1;
  EXPECT_FALSE(JournalIsHot(*file, &fs, &locks)) << "gone before the owner is read";
  // Hot when judged (as an open judges it before taking the writer lock),
  // gone when read again for the undo.
  fs.files()[JournalPathFor("db")] = std::make_shared<std::string>(TwoSegments(false));
  fs.opens = 0;
  fs.vanish_at = 2;
  EXPECT_TRUE(JournalIsHot(*file, &fs, &locks));
  bool recovered = true;
  Status s = RecoverJournal(file.get(), &fs, &locks, &recovered);
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_FALSE(recovered);
  EXPECT_EQ(fs.opens, 2);
  EXPECT_EQ(file->page_count(), 5u) << "nothing undone";
}

// A child process (args: the database) that adds rows in one epoch (an
// exclusive open) and ends without Close: its journal stays on disk.
int AddAndDie(const std::vector<std::string>& args) {
  std::unique_ptr<Database> db;
  OpenOptions exclusive;
  exclusive.exclusive = true;
  if (!Database::Open(args.at(0), exclusive, &db).ok()) return 2;
  for (int id = 2; id <= 4; ++id) {
    if (!db->Execute("Insert into Items (Id, Name) values (" + std::to_string(id) + ", 'n')").ok())
      return 3;
  }
  std::_Exit(0);  // no destructor runs
}
const agg::testing::ChildMode kAddAndDie("add-and-die", &AddAndDie);

long Rows(const std::string& path, bool read_only, Status* status) {
  std::unique_ptr<Database> db;
  OpenOptions options;
  options.read_only = read_only;
  *status = Database::Open(path, options, &db);
  if (!status->ok()) return -1;
  std::unique_ptr<Recordset> rs;
  *status = db->OpenRecordset("Select * from Items", &rs);
  return status->ok() ? rs->RecordCount() : -1;
}

TEST(JournalTest, AJournalAKilledProcessLeftIsUndoneByTheNextOpenEvenReadOnly) {
  agg::testing::TempDir dir;
  const std::string path = dir.File("Impostazioni.mdb");
  const std::string jnl = JournalPathFor(path);
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Create(path, &db).ok());
    ASSERT_TRUE(db->Execute("Create table Items (Id long primary key, Name text(20))").ok());
    ASSERT_TRUE(db->Execute("Insert into Items (Id, Name) values (1, 'one')").ok());
  }
  agg::testing::CommandResult r = agg::testing::RunChild("add-and-die", {path});
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_TRUE(agg::testing::FileExists(jnl)) << "the epoch's journal was left behind";

  // No write access: the journal cannot be undone, and says so.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  Status s;
  EXPECT_EQ(Rows(path, /*read_only=*/true, &s), -1);
  EXPECT_EQ(s.description(), "'" + path + "' has an unfinished change in '" + jnl +
                                 "' that needs write access to undo.");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  // Every change was written before the kill: nothing needs undoing, and a
  // read-only open removes the journal through a handle of its own.
  EXPECT_EQ(Rows(path, /*read_only=*/true, &s), 4) << s.ToString();
  EXPECT_FALSE(agg::testing::FileExists(jnl));
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
}

TEST(JournalTest, AStatementThatFailsHalfwayChangesNoRow) {
  agg::testing::TempDir dir;
  const std::string path = dir.File("t.mdb");
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Create(path, &db).ok());
  ASSERT_TRUE(db->Execute("Create table T (Id long, U long)").ok());
  ASSERT_TRUE(db->Execute("Create unique index ByU on T (U)").ok());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(db->Execute("Insert into T (Id, U) values (?, ?)", {int32_t{i}, int32_t{i}}).ok());
  }
  long affected = -1;
  Status s = db->Execute("Update T set U = 7", {}, &affected);
  EXPECT_EQ(s.number(), err::kDuplicateKey) << s.ToString();
  EXPECT_EQ(affected, 0);
  std::unique_ptr<Recordset> rs;
  ASSERT_TRUE(db->OpenRecordset("Select * from T where U = 7", &rs).ok());
  EXPECT_EQ(rs->RecordCount(), 0);
  rs.reset();
  db.reset();
  EXPECT_FALSE(agg::testing::FileExists(JournalPathFor(path)));
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
}

}  // namespace
}  // namespace jet
