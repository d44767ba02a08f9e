// Jet's locks on the .ldb as our processes take them: the file and its
// entries, exclusive opens, a writer, a committer or a reader in another
// process and the errors the others get, the header's commit slots.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "db/wide_text.h"
#endif

#include "db/check/check.h"
#include "db/dao.h"
#include "db/page/lock_file_os.h"
#include "db/page/header.h"
#include "db/page/jet_locks.h"
#include "db/page/lock_file.h"
#include "db/schema/jet_file.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace jet {
namespace {

using agg::testing::BackgroundProgram;
using agg::testing::ChildCommand;
using agg::testing::FileExists;
using agg::testing::ReadFileBytes;
using agg::testing::SignalFile;
using agg::testing::TempDir;
using agg::testing::WaitForFile;
using agg::testing::WriteFileBytes;

std::string MakeDatabase(const TempDir& dir) {
  std::string path = dir.File("locks.mdb");
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Create(path, &db).ok());
  EXPECT_TRUE(db->Execute("Create table T (Id counter, Name text(40), "
                          "constraint PK primary key (Id))")
                  .ok());
  EXPECT_TRUE(db->Execute("Insert into T (Name) values ('prima')").ok());
  return path;
}

// Waits a few retries only: a conflict is reported at once.
OpenOptions Impatient() {
  OpenOptions o;
  o.lock_retry = 2;
  o.lock_delay_ms = 10;
  return o;
}

std::string ByUs() { return "user 'Admin' on machine '" + ComputerName() + "'"; }

long Rows(Database* db) {
  std::unique_ptr<Recordset> rs;
  Status s = db->OpenRecordset("Select * from T", &rs);
  return s.ok() ? rs->RecordCount() : -1;
}

// A change (one row added) or a read of the table.
Status Touch(Database* db, bool write) {
  if (write) return db->Execute("Insert into T (Name) values ('altra')");
  std::unique_ptr<Recordset> rs;
  return db->OpenRecordset("Select * from T", &rs);
}

// A child (args: database, lock, held signal, release signal) holding one
// of the pager's locks, as another user in the middle of a change would.
int HoldLock(const std::vector<std::string>& args) {
  if (args.size() != 4) return 2;
  std::unique_ptr<JetFile> file;
  Status s = JetFile::Open(args[0], FileOptions(), &file);
  if (s.ok() && file->locks() == nullptr) s = Status::Error(err::kInternal, "no .ldb");
  if (s.ok()) {
    ChangeLocks* locks = file->locks();
    if (args[1] == "writer") s = locks->LockWriter();
    if (args[1] == "commit") s = locks->LockCommit();
    if (args[1] == "read") s = locks->LockRead();
  }
  SignalFile(args[2], s.ok() ? "y" : s.ToString());
  if (!s.ok()) return 3;
  if (!WaitForFile(args[3], nullptr)) return 4;
  if (args[1] == "commit") file->locks()->UnlockCommit();  // the slot back to neutral
  return 0;
}
const agg::testing::ChildMode kHoldLock("hold-lock", &HoldLock);

class OtherUser {
 public:
  OtherUser(const std::string& path, const std::string& lock) {
    program_ = std::make_unique<BackgroundProgram>(
        ChildCommand("hold-lock", {path, lock, signals_.File("held"), signals_.File("release")}));
    std::string said;
    holds_ = WaitForFile(signals_.File("held"), &said) && said == "y";
    why_not_ = said;
  }
  ~OtherUser() { Release(); }
  bool holds() const { return holds_; }
  const std::string& why_not() const { return why_not_; }
  int Release() {
    SignalFile(signals_.File("release"), "");
    const agg::testing::CommandResult& r = program_->Wait();
    return r.started ? r.exit_code : -1;
  }
  // Lets go from another thread after `ms`, while the test waits on the lock.
  std::thread ReleaseLater(int ms) {
    return std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      SignalFile(signals_.File("release"), "");
    });
  }

 private:
  TempDir signals_;
  std::unique_ptr<BackgroundProgram> program_;
  bool holds_ = false;
  std::string why_not_;
};

// The .ldb's bytes while users hold it: on Windows they keep it open with
// the right to delete it, which a reader must share.
std::string ReadLdb(const std::string& path) {
#ifdef _WIN32
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string bytes(ldb::kMaxUsers * ldb::kEntrySize, '\0');
  DWORD got = 0;
  if (!ReadFile(h, bytes.data(), DWORD(bytes.size()), &got, nullptr)) got = 0;
  CloseHandle(h);
  bytes.resize(got);
  return bytes;
#else
  return ReadFileBytes(path);
#endif
}

std::string Slot(const std::string& path, int user) {
  return ReadFileBytes(path).substr(kCommitSlotsOffset + 2 * user, 2);
}

void SetSlot(const std::string& path, int user, std::string bytes) {
  std::string file = ReadFileBytes(path);
  file.replace(kCommitSlotsOffset + 2 * user, 2, bytes);
  ASSERT_TRUE(WriteFileBytes(path, file));
}

TEST(LockTest, TheLdbHoldsAnEntryPerUserAndGoesWithTheLast) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  const std::string ldb = dir.File("locks.ldb");
  EXPECT_FALSE(FileExists(ldb));  // the creating session has gone
  std::unique_ptr<Database> a, b;
  ASSERT_TRUE(Database::Open(path, &a).ok());
  ASSERT_TRUE(Database::Open(path, &b).ok());
  std::string entries = ReadLdb(ldb);
  ASSERT_EQ(entries.size(), 128u);
  std::string computer = ComputerName().substr(0, 31);
  std::string want =
      computer + std::string(32 - computer.size(), '\0') + "Admin" + std::string(27, '\0');
  EXPECT_EQ(entries.substr(0, 64), want);
  EXPECT_EQ(entries.substr(64, 64), want);
  EXPECT_TRUE(LockFile::UserConnectedOnDisk(path, 1));
  EXPECT_TRUE(LockFile::UserConnectedOnDisk(path, 2));
  a->Close();
  EXPECT_TRUE(FileExists(ldb));
  EXPECT_FALSE(LockFile::UserConnectedOnDisk(path, 1));
  EXPECT_EQ(ReadLdb(ldb).size(), 128u);        // an entry stays after its user [JL95]
  ASSERT_TRUE(Database::Open(path, &a).ok());  // the first free user again
  EXPECT_TRUE(LockFile::UserConnectedOnDisk(path, 1));
  a->Close();
  b->Close();
  EXPECT_FALSE(FileExists(ldb));
}

TEST(LockTest, AnExclusiveOpenAndAnyOtherExcludeEachOther) {
  struct Case {
    bool first_exclusive, second_exclusive;
  } cases[] = {{false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_exclusive) + std::to_string(c.second_exclusive));
    TempDir dir;
    std::string path = MakeDatabase(dir);
    OpenOptions first, second;
    first.exclusive = c.first_exclusive;
    second.exclusive = c.second_exclusive;
    std::unique_ptr<Database> a, b;
    ASSERT_TRUE(Database::Open(path, first, &a).ok());
    Status s = Database::Open(path, second, &b);
    EXPECT_EQ(s.number(), err::kInUse);
    EXPECT_EQ(s.description(), "Couldn't use '" + path + "'; file already in use.");
    a->Close();
    EXPECT_TRUE(Database::Open(path, second, &b).ok());
  }
}

// Another process in the middle of a change holds one of the pager's
// locks; each of ours that meets it waits, then gives Jet's error naming
// the holder from its .ldb entry.
TEST(LockTest, AnotherProcesssLocksRefuseOursWithJetsErrors) {
  struct Case {
    const char* held;
    bool write;  // ours: a change, else a read
    int number;
    std::string says;
  } cases[] = {
      {"writer", true, err::kLockedByUser, "Couldn't update; currently locked by " + ByUs() + "."},
      {"commit", true, err::kLockedByUser, "Couldn't update; currently locked by " + ByUs() + "."},
      {"commit", false, err::kReadLockedByUser,
       "Couldn't read; currently locked by " + ByUs() + "."},
      {"read", true, err::kSaveLockedByUser, "Couldn't save; currently locked by " + ByUs() + "."},
  };
  TempDir dir;
  std::string path = MakeDatabase(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + (c.write ? " / write" : " / read"));
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, Impatient(), &db).ok());
    OtherUser other(path, c.held);
    ASSERT_TRUE(other.holds()) << other.why_not();
    Status s = Touch(db.get(), c.write);
    EXPECT_EQ(s.number(), c.number) << s.ToString();
    EXPECT_EQ(s.description().rfind(c.says, 0), 0u) << s.description();  // the file may follow
    EXPECT_EQ(other.Release(), 0);
    long before = Rows(db.get());
    EXPECT_TRUE(db->Execute("Insert into T (Name) values ('dopo')").ok());
    EXPECT_EQ(Rows(db.get()), before + 1);
  }
  std::vector<std::string> problems;
  ASSERT_TRUE(CheckDatabase(path, &problems).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  std::string verifier;
  EXPECT_EQ(agg::testing::RunVerifier(path, &verifier), 0) << verifier;
}

// With Jet's retries a lock let go within them is had: the writer waits for
// the other writer, the reader for the other's commit.
TEST(LockTest, OursWaitsForAnotherProcessToLetGo) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, &db).ok());
  for (const char* held : {"writer", "commit"}) {
    SCOPED_TRACE(held);
    OtherUser other(path, held);
    ASSERT_TRUE(other.holds()) << other.why_not();
    std::thread release = other.ReleaseLater(300);
    Status s = Touch(db.get(), /*write=*/std::string(held) == "writer");
    release.join();
    EXPECT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(other.Release(), 0);
  }
  EXPECT_EQ(Rows(db.get()), 2);
}

TEST(LockTest, ALockWithoutANameOrOfThisProcessSaysSo) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  std::unique_ptr<Database> db, other;
  ASSERT_TRUE(Database::Open(path, Impatient(), &db).ok());
  {
    // An exclusive lock on the writer's page (1) of a user with no entry.
    std::unique_ptr<LdbHandle> foreign;
    bool unwritable = false;
    ASSERT_TRUE(LdbHandle::Open(LockFile::PathFor(path), &foreign, &unwritable).ok());
    ASSERT_TRUE(foreign->TryLock(ldb::PageBase(ldb::kPageRegion, 1) + 1, 0x100 + 9, true));
    Status s = db->Execute("Insert into T (Name) values ('x')");
    EXPECT_EQ(s.number(), err::kCantLock) << s.ToString();
    EXPECT_EQ(s.description(), "Couldn't update; currently locked.");
  }
  ASSERT_TRUE(Database::Open(path, Impatient(), &other).ok());
  ASSERT_TRUE(other->BeginTrans().ok());
  ASSERT_TRUE(other->Execute("Insert into T (Name) values ('y')").ok());
  Status s = db->Execute("Insert into T (Name) values ('x')");
  EXPECT_EQ(s.number(), err::kLockedBySession) << s.ToString();
  ASSERT_TRUE(other->CommitTrans().ok());
  EXPECT_TRUE(db->Execute("Insert into T (Name) values ('x')").ok());
}

// Each commit sets its user's slot to 00 00 first and to neutral, its
// counter one up, last; an exclusive user's is slot 0. (Read once the
// database is closed: on Windows an exclusive open shares it with no one.)
TEST(LockTest, EachCommitCountsInItsUsersHeaderSlot) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    const int user = exclusive ? 0 : 1;
    const std::string before = Slot(path, user);
    ASSERT_EQ(before[1], '\x01');
    OpenOptions o;
    o.exclusive = exclusive;
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(path, o, &db).ok());
    ASSERT_TRUE(db->Execute("Insert into T (Name) values ('a')").ok());
    ASSERT_TRUE(db->Execute("Insert into T (Name) values ('b')").ok());
    db->Close();
    EXPECT_EQ(Slot(path, user), std::string({char(before[0] + 2), '\x01'}));
  }
}

TEST(LockTest, AReaderSeesAnotherUsersCommitWithoutBeingAsked) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  std::unique_ptr<Database> reader, writer;
  ASSERT_TRUE(Database::Open(path, &reader).ok());
  ASSERT_TRUE(Database::Open(path, &writer).ok());
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(Rows(reader.get()), i);
    ASSERT_TRUE(writer->Execute("Insert into T (Name) values (?)", {std::string(30, 'a')}).ok());
  }
}

// A slot at 00 00 (writing) or 01 00 (a damaged page met) whose user is
// not connected: a writer stopped, Jet demands a repair, and so do we.
TEST(LockTest, ASlotAStoppedWriterLeftRefusesTheOpenAndTheCheckSaysRepair) {
  struct Case {
    int user;
    std::string bytes;
    bool suspect;
  } cases[] = {{1, {'\0', '\0'}, true},
               {1, {'\x01', '\0'}, true},
               {0, {'\0', '\0'}, true},
               {255, {'\0', '\0'}, true},
               {5, {'\x07', '\x01'}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    TempDir dir;
    std::string path = MakeDatabase(dir);
    SetSlot(path, c.user, c.bytes);
    std::unique_ptr<Database> db;
    Status s = Database::Open(path, &db);
    std::vector<std::string> problems;
    ASSERT_TRUE(CheckDatabase(path, &problems).ok());
    if (!c.suspect) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_TRUE(problems.empty()) << problems.front();
      continue;
    }
    EXPECT_EQ(s.number(), err::kCorrupt);
    EXPECT_EQ(s.description(), "Can't open database '" + path +
                                   "'. It may not be a database that your application "
                                   "recognizes, or the file may be corrupt.");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("needs repair"), std::string::npos) << problems[0];
    EXPECT_FALSE(FileExists(dir.File("locks.ldb")));
  }
}

// A slot at 00 00 whose user is connected is that user's commit under way.
TEST(LockTest, AWritingSlotOfAConnectedUserIsNoDamage) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  OtherUser other(path, "commit");  // user 1, its slot at 00 00
  ASSERT_TRUE(other.holds()) << other.why_not();
  EXPECT_EQ(Slot(path, 1), std::string(2, '\0'));
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Open(path, &db).ok());
  // The check waits for the commit, as every reader does, and says so.
  std::vector<std::string> problems;
  Status s = CheckDatabase(path, &problems);
  EXPECT_EQ(s.number(), err::kReadLockedByUser) << s.ToString();
  EXPECT_EQ(other.Release(), 0);
  EXPECT_EQ(Slot(path, 1)[1], '\x01');
  ASSERT_TRUE(CheckDatabase(path, &problems).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
}

// Shared table locks on a TDEF page stand beside each other; another
// user's exclusive one (deny-read) refuses them, naming it when it can.
TEST(LockTest, TableLocksAreSharedUntilSomeoneDeniesReading) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  LockOptions impatient{2, 10};
  std::unique_ptr<JetFile> a, b;
  ASSERT_TRUE(JetFile::Open(path, FileOptions(), &a, impatient).ok());
  ASSERT_TRUE(JetFile::Open(path, FileOptions(), &b, impatient).ok());
  const uint32_t tdef = 2;
  std::shared_ptr<const void> held_a, held_b;
  ASSERT_TRUE(a->locks()->LockTable(tdef, true, "T", &held_a).ok());
  ASSERT_TRUE(b->locks()->LockTable(tdef, false, "T", &held_b).ok());
  std::unique_ptr<LdbHandle> foreign;
  bool unwritable = false;
  ASSERT_TRUE(LdbHandle::Open(LockFile::PathFor(path), &foreign, &unwritable).ok());
  const uint64_t base = ldb::PageBase(ldb::kTableReadRegion, tdef);
  EXPECT_FALSE(foreign->TryLock(base + 1, 0x100 + 9, true));  // a and b hold theirs
  held_a.reset();
  held_b.reset();
  ASSERT_TRUE(foreign->TryLock(base + 1, 0x100 + 9, true));
  Status s = a->locks()->LockTable(tdef, false, "T", &held_a);
  EXPECT_EQ(s.number(), err::kTableExclusive) << s.ToString();
  EXPECT_EQ(s.description(), "Table 'T' is exclusively locked.");
}

// The page locks of a change go together, in one call where the system
// allows it, and take nothing else of ours with them: the writer lock and
// table locks stay, and each page is free to another user after.
TEST(LockTest, ReleasingPageLocksFreesEveryPageAndKeepsTheOtherLocks) {
  TempDir dir;
  std::string path = MakeDatabase(dir);
  std::unique_ptr<JetFile> a;
  ASSERT_TRUE(JetFile::Open(path, FileOptions(), &a, LockOptions{2, 10}).ok());
  JetLocks* locks = a->locks();
  ASSERT_TRUE(locks->LockWriter().ok());
  std::shared_ptr<const void> table;
  ASSERT_TRUE(locks->LockTable(2, true, "T", &table).ok());
  const std::vector<uint32_t> pages{900, 7, 3, 41, 8, 7, 3};  // out of order, twice
  for (uint32_t page : pages) ASSERT_TRUE(locks->LockPage(page).ok()) << page;
  std::unique_ptr<LdbHandle> other;
  bool unwritable = false;
  ASSERT_TRUE(LdbHandle::Open(LockFile::PathFor(path), &other, &unwritable).ok());
  auto free_to_other = [&](uint64_t region, uint32_t page) {
    const uint64_t base = ldb::PageBase(region, page);
    if (!other->TryLock(base + 1, 0x100 + 9, true)) return false;
    other->Unlock(base + 1, 0x100 + 9);
    return true;
  };
  for (uint32_t page : pages) EXPECT_FALSE(free_to_other(ldb::kPageRegion, page)) << page;
  locks->ReleasePageLocks();
  for (uint32_t page : pages) EXPECT_TRUE(free_to_other(ldb::kPageRegion, page)) << page;
  EXPECT_FALSE(free_to_other(ldb::kPageRegion, 1));  // the writer lock
  EXPECT_FALSE(free_to_other(ldb::kTableReadRegion, 2));
  EXPECT_FALSE(free_to_other(ldb::kTableWriteRegion, 2));
  // Taken again after the release, a page is ours again.
  ASSERT_TRUE(locks->LockPage(41).ok());
  EXPECT_FALSE(free_to_other(ldb::kPageRegion, 41));
  locks->ReleasePageLocks();
  EXPECT_TRUE(free_to_other(ldb::kPageRegion, 41));
  locks->UnlockWriter();
}

}  // namespace
}  // namespace jet
