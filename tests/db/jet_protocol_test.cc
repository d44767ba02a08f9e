// Our engine beside another user that follows Jet 3.5's locking protocol
// (tests/support/jet_peer, written from the protocol's description, not from
// the engine): first the peer against itself, so that its own reading of
// the protocol is checked; then what our engine does while the peer holds a
// lock, and what the peer sees of our engine's locks while it holds a change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/dao.h"
#include "db/schema/jet_file.h"
#include "tests/support/files.h"
#include "tests/support/jet_peer/jet_peer_client.h"
#include "tests/support/temp_dir.h"

namespace jet {
namespace {

using agg::testing::FileExists;
using agg::testing::JetPeer;
using agg::testing::LaterRelease;
using agg::testing::PeerOk;
using agg::testing::ReadFileBytes;
using agg::testing::TempDir;

std::string NewDatabase(const TempDir& dir, const std::string& name = "shared.mdb") {
  std::string path = dir.File(name);
  std::unique_ptr<Database> db;
  Status s = Database::Create(path, &db);
  EXPECT_TRUE(s.ok()) << s.ToString();
  if (db) db->Close();
  return path;
}

// ---- the peer against itself ----

TEST(JetPeerTest, TwoPeersTakeTheFirstFreeUserLocksAndSeeEachOthersNames) {
  if (!agg::testing::UseJetPeer()) return;
  TempDir dir;
  std::string mdb = NewDatabase(dir);
  std::string ldb = dir.File("shared.ldb");
  {
    JetPeer a(mdb, "PC-ROSSI", "Rossi");
    JetPeer b(mdb, "PC-BIANCHI", "Bianchi");
    ASSERT_EQ(a.Send("open"), "ok user 1");
    ASSERT_TRUE(FileExists(ldb)) << "a shared open creates the .ldb beside the database";
    ASSERT_EQ(b.Send("open"), "ok user 2");
    EXPECT_EQ(a.Send("users"), "ok 2:'PC-BIANCHI':'Bianchi'");
    EXPECT_EQ(b.Send("users"), "ok 1:'PC-ROSSI':'Rossi'");
    EXPECT_EQ(b.Send("ldb"), "ok 1:'PC-ROSSI':'Rossi' 2:'PC-BIANCHI':'Bianchi'");
    // Entry u at (u - 1) * 64: 32 bytes of computer name, 32 of user name, NUL-padded.
    std::string bytes = ReadFileBytes(ldb);
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(0, 9), std::string("PC-ROSSI\0", 9));
    EXPECT_EQ(bytes.substr(32, 6), std::string("Rossi\0", 6));
    EXPECT_EQ(bytes.substr(64, 10), "PC-BIANCHI");
    EXPECT_EQ(bytes.substr(96, 7), std::string("Bianchi", 7));
    EXPECT_EQ(bytes.substr(103, 25), std::string(25, '\0'));

    // A closing user who is not the last leaves the file, and its entry in it.
    EXPECT_EQ(a.Send("close"), "ok closed kept");
    EXPECT_EQ(b.Send("users"), "ok");
    EXPECT_EQ(b.Send("ldb"), "ok 1:'PC-ROSSI':'Rossi' 2:'PC-BIANCHI':'Bianchi'");
    // The freed user number is the next opener's.
    ASSERT_EQ(a.Send("open"), "ok user 1");
    EXPECT_EQ(a.Send("close"), "ok closed kept");
    EXPECT_EQ(b.Send("close"), "ok closed deleted");
  }
  EXPECT_FALSE(FileExists(ldb)) << "the last user out deletes the .ldb";
}

TEST(JetPeerTest, PageAndTableLocksSitWhereThePaperPutsThemAndNameTheirHolder) {
  if (!agg::testing::UseJetPeer()) return;
  TempDir dir;
  std::string mdb = NewDatabase(dir);
  JetPeer a(mdb, "PC-ROSSI", "Rossi");
  JetPeer b(mdb, "PC-BIANCHI", "Bianchi");
  JetPeer c(mdb, "PC-VERDI", "Verdi");
  ASSERT_EQ(a.Send("open"), "ok user 1");
  ASSERT_EQ(b.Send("open"), "ok user 2");
  ASSERT_EQ(c.Send("open"), "ok user 3");
  struct Case {
    const char* holder_command;  // sent to a (user 1)
    const char* expect_holder;   // its answer
    const char* other_command;   // then sent to b (user 2)
    const char* expect_other;
    const char* probe;  // then sent to c (user 3)
    const char* expect_probe;
  };
  const Case cases[] = {
      // The paper's write lock on Customers' data page 83 for user 1.
      {"lock-page 83", "ok 2000A601 2000A701", "lock-page 83",
       "err locked exclusive 1 'PC-ROSSI' 'Rossi'", "who page 83",
       "ok exclusive 1 'PC-ROSSI' 'Rossi'"},
      {"lock-page 83", "ok 2000A601 2000A701", "read-page 83",
       "err locked exclusive 1 'PC-ROSSI' 'Rossi'", "probe 2000A601 2000A701",
       "ok held exclusive 2000A601 2000A701 user 1"},
      // The paper's read lock on a long-value page: shared, so both hold it.
      {"read-page 796", "ok 20063801 20063801", "read-page 796", "ok 20063802 20063802",
       "who page 796", "ok shared 1 2"},
      {"read-page 796", "ok 20063801 20063801", "lock-page 796", "err locked shared 1",
       "who page 796", "ok shared 1"},
      // Table locks on the TDEF page (Employees' page 100 in the paper).
      {"table-lock read shared 100", "ok 4000C801 4000C801", "table-lock read shared 100",
       "ok 4000C802 4000C802", "who read 100", "ok shared 1 2"},
      {"table-lock write shared 100", "ok 5000C801 5000C801", "table-lock write exclusive 100",
       "err locked shared 1", "who write 100", "ok shared 1"},
      {"table-lock deny shared 100", "ok 6000C801 6000C801", "table-lock deny shared 100",
       "ok 6000C802 6000C802", "who deny 100", "ok shared 1 2"},
      {"table-lock read exclusive 81", "ok 4000A201 4000A301", "table-lock read shared 81",
       "err locked exclusive 1 'PC-ROSSI' 'Rossi'", "who read 81",
       "ok exclusive 1 'PC-ROSSI' 'Rossi'"},
      // A holder with no user tail cannot be named.
      {"lock-raw 2000A601 2000A700", "ok 2000A601 2000A700", "lock-page 83",
       "err locked exclusive-unnamed", "who page 83", "ok exclusive-unnamed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.holder_command) + " then " + k.other_command);
    EXPECT_EQ(a.Send(k.holder_command), k.expect_holder);
    std::string other = b.Send(k.other_command);
    EXPECT_EQ(other, k.expect_other);
    EXPECT_EQ(c.Send(k.probe), k.expect_probe);
    // Everyone lets go again (b too, where it got its lock).
    for (JetPeer* p : {&a, &b}) {
      for (const char* undo : {"unlock-page 83", "unread-page 83", "unlock-page 796",
                               "unread-page 796", "table-unlock read shared 100",
                               "table-unlock write shared 100", "table-unlock write exclusive 100",
                               "table-unlock deny shared 100", "table-unlock read exclusive 81",
                               "table-unlock read shared 81", "unlock-raw 2000A601 2000A700"})
        EXPECT_EQ(p->Send(undo), "ok");
    }
    EXPECT_EQ(c.Send("who page 83"), "ok free");
  }
}

TEST(JetPeerTest, AnExclusiveOpenKeepsSharedOpenersOutAndTheReverse) {
  if (!agg::testing::UseJetPeer()) return;
  TempDir dir;
  std::string mdb = NewDatabase(dir);
  std::string in_use = "err 3045 Couldn't use '" + mdb + "'; file already in use.";
  JetPeer a(mdb, "PC-ROSSI", "Rossi");
  JetPeer b(mdb, "PC-BIANCHI", "Bianchi");
  ASSERT_EQ(a.Send("open-exclusive"), "ok exclusive");
  EXPECT_EQ(b.Send("open"), in_use);
  EXPECT_EQ(b.Send("open-exclusive"), in_use);
  EXPECT_EQ(a.Send("close"), "ok closed deleted");
  EXPECT_FALSE(FileExists(dir.File("shared.ldb")));

  ASSERT_EQ(b.Send("open"), "ok user 1");
  EXPECT_EQ(a.Send("open-exclusive"), in_use);
  EXPECT_EQ(b.Send("close"), "ok closed deleted");
}

TEST(JetPeerTest, HeaderSlotsAreTwoBytesPerUserFrom600h) {
  if (!agg::testing::UseJetPeer()) return;
  TempDir dir;
  std::string mdb = NewDatabase(dir);
  std::string before = ReadFileBytes(mdb);
  JetPeer a(mdb, "PC-ROSSI", "Rossi");
  ASSERT_EQ(a.Send("slot 3 0000"), "ok");
  EXPECT_EQ(a.Send("read-slot 3"), "ok 0000");
  ASSERT_EQ(a.Send("slot 0 0100"), "ok");
  std::string after = ReadFileBytes(mdb);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0x606, 2), std::string("\0\0", 2));
  EXPECT_EQ(after.substr(0x600, 2), std::string("\x01\0", 2));
  // Nothing else changed.
  after.replace(0x606, 2, before.substr(0x606, 2));
  after.replace(0x600, 2, before.substr(0x600, 2));
  EXPECT_TRUE(after == before);
}

// ---- our engine beside the peer ----

// How long our engine waits for a busy lock: Jet's own wait (LockRetry 20 x
// LockDelay 100 ms), or a shorter one where the options let a caller say so.
constexpr int kJetLockWaitMs = 20 * 100;
constexpr int kShortLockRetries = 5;
constexpr int kLockDelayMs = 100;
template <typename Options>
constexpr bool kWaitCanBeShortened = requires(Options o) {
  o.lock_retry;
  o.lock_delay_ms;
};

int LockWaitMs() {
  return kWaitCanBeShortened<OpenOptions> ? kShortLockRetries * kLockDelayMs : kJetLockWaitMs;
}

template <typename Options>
void ShortLockWait(Options* o) {
  if constexpr (kWaitCanBeShortened<Options>) {
    o->lock_retry = kShortLockRetries;
    o->lock_delay_ms = kLockDelayMs;
  }
}

OpenOptions Shared() {
  OpenOptions o;
  ShortLockWait(&o);
  return o;
}

std::string ComputerName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return std::string(name).substr(0, 32);
}

// T with rows over several data pages, and U, another table, with one.
struct Tables {
  std::string mdb;
  uint32_t t_tdef = 0;
  uint32_t t_first_page = 0;  // row Id 1 is here
  uint32_t u_page = 0;        // a data page of U, none of T's
  std::set<uint32_t> t_pages;
};

Status PagesOf(const std::string& mdb, const std::string& table, uint32_t* tdef,
               std::vector<uint32_t>* pages) {
  FileOptions fo;
  fo.read_only = true;
  ShortLockWait(&fo);
  std::unique_ptr<JetFile> file;
  JET_RETURN_IF_ERROR(JetFile::Open(mdb, fo, &file));
  std::unique_ptr<Table> t;
  JET_RETURN_IF_ERROR(file->OpenTable(table, &t));
  *tdef = t->def().page;
  auto cursor = t->NewCursor();
  for (bool has = true;;) {
    JET_RETURN_IF_ERROR(cursor->Next(&has));
    if (!has) break;
    if (pages->empty() || pages->back() != cursor->row_id().page)
      pages->push_back(cursor->row_id().page);
  }
  return Status::OK();
}

Tables MakeTables(const TempDir& dir) {
  Tables t;
  t.mdb = dir.File("shared.mdb");
  std::unique_ptr<Database> db;
  EXPECT_TRUE(Database::Create(t.mdb, &db).ok());
  EXPECT_TRUE(
      db->Execute("Create table T (Id counter, Name text(250), constraint PK primary key (Id))")
          .ok());
  EXPECT_TRUE(db->Execute("Create table U (Id counter, Name text(50))").ok());
  EXPECT_TRUE(db->BeginTrans().ok());
  for (int i = 0; i < 40; ++i)
    EXPECT_TRUE(
        db->Execute("Insert into T (Name) values (?)", {std::string(200, 'a' + i % 26)}).ok());
  EXPECT_TRUE(db->Execute("Insert into U (Name) values ('u')").ok());
  EXPECT_TRUE(db->CommitTrans().ok());
  db->Close();
  std::vector<uint32_t> pages, u_pages;
  uint32_t u_tdef = 0;
  Status s = PagesOf(t.mdb, "T", &t.t_tdef, &pages);
  EXPECT_TRUE(s.ok()) << s.ToString();
  s = PagesOf(t.mdb, "U", &u_tdef, &u_pages);
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_GE(pages.size(), 3u) << "T should span several data pages";
  EXPECT_EQ(u_pages.size(), 1u);
  if (!pages.empty()) t.t_first_page = pages.front();
  if (!u_pages.empty()) t.u_page = u_pages.front();
  t.t_pages.insert(pages.begin(), pages.end());
  return t;
}

// "{data}", "{tdef}" and "{other}" in a peer command become T's first data
// page, T's TDEF page and U's data page; "{data-raw}" the first 256 bytes
// of T's first data page's write lock, with no user tail.
std::string Fill(std::string command, const Tables& t) {
  auto put = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = command.find(key)) != std::string::npos;)
      command.replace(at, key.size(), value);
  };
  char raw[64];
  std::snprintf(raw, sizeof raw, "%X %X", 0x20000000u + t.t_first_page * 0x200u + 1,
                0x20000000u + t.t_first_page * 0x200u + 0x100);
  put("{data-raw}", raw);
  put("{data}", std::to_string(t.t_first_page));
  put("{tdef}", std::to_string(t.t_tdef));
  put("{other}", std::to_string(t.u_page));
  return command;
}

using Action = std::function<Status(const std::string& mdb)>;

Status OpenShared(const std::string& mdb) {
  std::unique_ptr<Database> db;
  return Database::Open(mdb, Shared(), &db);
}

Status OpenExclusive(const std::string& mdb) {
  OpenOptions o = Shared();
  o.exclusive = true;
  std::unique_ptr<Database> db;
  return Database::Open(mdb, o, &db);
}

Status ExecuteIn(const std::string& mdb, const std::string& sql) {
  std::unique_ptr<Database> db;
  JET_RETURN_IF_ERROR(Database::Open(mdb, Shared(), &db));
  return db->Execute(sql);
}

// DAO's Edit and Update on row Id 1.
Status EditFirstRow(const std::string& mdb) {
  std::unique_ptr<Database> db;
  JET_RETURN_IF_ERROR(Database::Open(mdb, Shared(), &db));
  std::unique_ptr<Recordset> rs;
  JET_RETURN_IF_ERROR(db->OpenRecordset("Select * from T where Id = 1", &rs));
  JET_RETURN_IF_ERROR(rs->Edit());
  Field* name = nullptr;
  JET_RETURN_IF_ERROR(rs->Fields("Name", &name));
  JET_RETURN_IF_ERROR(name->SetValue(std::string("edited")));
  return rs->Update();
}

// Every row of T read; kCorrupt when not all 40 came back.
Status ReadAll(const std::string& mdb) {
  std::unique_ptr<Database> db;
  JET_RETURN_IF_ERROR(Database::Open(mdb, Shared(), &db));
  std::unique_ptr<Recordset> rs;
  JET_RETURN_IF_ERROR(db->OpenRecordset("Select * from T", &rs));
  int n = 0;
  while (!rs->Eof()) {
    ++n;
    JET_RETURN_IF_ERROR(rs->MoveNext());
  }
  if (n != 40) return Status::Error(err::kCorrupt, std::to_string(n) + " rows read");
  return Status::OK();
}

std::string LockedBy(const char* verb) {
  return std::string("Couldn't ") + verb +
         "; currently locked by user 'Rossi' on machine 'PC-ROSSI'.";
}

TEST(JetProtocolTest, OurEngineWaitsForThePeersLocksThenFailsAsJetDoesOrGoesOn) {
  if (!agg::testing::UseJetPeer()) return;
  struct Case {
    const char* name;
    std::vector<std::string> peer;  // commands, after its shared open (unless "open-exclusive")
    Action ours;
    int number;                             // 0: goes on
    std::vector<std::string> text;          // each in the description; "{mdb}" the database's path
    bool waits;                             // fails (or goes on) only after a wait for the lock
    std::vector<std::string> release = {};  // sent while we wait, LockWaitMs() / 4 in
  };
  const std::string update = "Update T set Name = 'changed' where Id = 1";
  const std::string insert = "Insert into T (Name) values ('new')";
  const std::string suspect =
      "Can't open database '{mdb}'. It may not be a database that your "
      "application recognizes, or the file may be corrupt.";
  const std::string in_use = "Couldn't use '{mdb}'; file already in use.";
  const Case cases[] = {
      // Write locks (exclusive, named by their tail byte).
      {"a write lock on the row's page stops an Update statement",
       {"lock-page {data}"},
       [&](auto& m) { return ExecuteIn(m, update); },
       3260,
       {LockedBy("update")},
       true},
      {"a write lock on the row's page stops DAO's Edit and Update",
       {"lock-page {data}"},
       EditFirstRow,
       3260,
       {LockedBy("update")},
       true},
      {"a write lock on the row's page stops a Delete",
       {"lock-page {data}"},
       [&](auto& m) { return ExecuteIn(m, "Delete from T where Id = 1"); },
       3260,
       {LockedBy("update")},
       true},
      {"a write lock on the usage map (page 1) stops our insert",
       {"lock-page 1"},
       [&](auto& m) { return ExecuteIn(m, insert); },
       3260,
       {LockedBy("update")},
       true},
      {"a holder that cannot be named: 3218",
       {"lock-raw {data-raw}"},
       [&](auto& m) { return ExecuteIn(m, update); },
       3218,
       {"Couldn't update; currently locked."},
       true},
      {"a holder whose .ldb entry is blank: 3218",
       {"blank-entry", "lock-page {data}"},
       [&](auto& m) { return ExecuteIn(m, update); },
       3218,
       {"Couldn't update; currently locked."},
       true},
      // Read locks (shared, one byte each).
      {"a read lock on the row's page stops our saving it: 3186",
       {"read-page {data}"},
       [&](auto& m) { return ExecuteIn(m, update); },
       3186,
       {LockedBy("save")},
       true},
      {"a reader of the header (page 0) holds back our commit: 3186",
       {"read-page 0"},
       [&](auto& m) { return ExecuteIn(m, update); },
       3186,
       {LockedBy("save")},
       true},
      {"a commit under way (page 0 write-locked) holds back our reads: 3187",
       {"lock-page 0"},
       ReadAll,
       3187,
       {LockedBy("read")},
       true},
      // Locks let go while we wait: we go on.
      {"a write lock on the row's page let go while we wait: the Update goes on",
       {"lock-page {data}"},
       [&](auto& m) { return ExecuteIn(m, update); },
       0,
       {},
       true,
       {"unlock-page {data}"}},
      {"a write lock on the usage map let go while we wait: the insert goes on",
       {"lock-page 1"},
       [&](auto& m) { return ExecuteIn(m, insert); },
       0,
       {},
       true,
       {"unlock-page 1"}},
      {"a commit lock let go while we wait: the reads go on",
       {"lock-page 0"},
       ReadAll,
       0,
       {},
       true,
       {"unlock-page 0"}},
      // Opening beside an exclusive user, or exclusively beside a shared one.
      {"an exclusive open keeps our shared open out",
       {"close", "open-exclusive"},
       OpenShared,
       3045,
       {in_use},
       false},
      {"an exclusive open keeps our exclusive open out",
       {"close", "open-exclusive"},
       OpenExclusive,
       3045,
       {in_use},
       false},
      {"a shared open keeps our exclusive open out", {}, OpenExclusive, 3045, {in_use}, false},
      // Header slots.
      {"a suspect slot (00 00, no user lock behind it) needs repair",
       {"slot 7 0000"},
       OpenShared,
       3049,
       {suspect},
       false},
      {"a slot saying a damaged page was met needs repair",
       {"slot 7 0100"},
       OpenShared,
       3049,
       {suspect},
       false},
      {"a suspect exclusive slot needs repair",
       {"slot 0 0000"},
       OpenShared,
       3049,
       {suspect},
       false},
      {"a writing slot with its user connected is no crash",
       {"slot 1 0000"},
       ReadAll,
       0,
       {},
       false},
      // Table locks.
      {"an exclusive table-read lock (deny read) on T stops our reading T",
       {"table-lock read exclusive {tdef}"},
       ReadAll,
       -1,
       {"T"},
       true},
      {"an exclusive table-write lock on T stops our statement on T",
       {"table-lock write exclusive {tdef}"},
       [&](auto& m) { return ExecuteIn(m, "Delete from T where Id = 40"); },
       -1,
       {"T"},
       true},
      // Locks that do not stand in our way.
      {"a shared read lock on a data page does not stop our reads",
       {"read-page {data}"},
       ReadAll,
       0,
       {},
       false},
      {"shared table locks do not stop our reads",
       {"table-lock read shared {tdef}", "table-lock write shared {tdef}"},
       ReadAll,
       0,
       {},
       false},
      {"a write lock on another table's page does not stop our insert",
       {"lock-page {other}"},
       [&](auto& m) { return ExecuteIn(m, insert); },
       0,
       {},
       false},
      {"a write lock on the row's page does not stop an Update of a row elsewhere",
       {"lock-page {data}"},
       [&](auto& m) { return ExecuteIn(m, "Update T set Name = 'x' where Id = 40"); },
       0,
       {},
       false},
  };
  const int release_after_ms = LockWaitMs() / 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tables t = MakeTables(dir);
    JetPeer peer(t.mdb, "PC-ROSSI", "Rossi");
    ASSERT_EQ(peer.Send("open"), "ok user 1");
    for (const std::string& command : c.peer) {
      std::string answer = peer.Send(Fill(command, t));
      ASSERT_TRUE(PeerOk(answer)) << command << ": " << answer;
    }
    const std::string before = ReadFileBytes(t.mdb);
    std::vector<std::string> release;
    for (const std::string& command : c.release) release.push_back(Fill(command, t));
    Status s;
    long waited = 0;
    {
      LaterRelease later(&peer, release, release_after_ms);
      auto start = std::chrono::steady_clock::now();
      s = c.ours(t.mdb);
      waited = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
      for (const std::string& answer : later.Join()) EXPECT_EQ(answer, "ok") << "the release";
    }
    if (c.number == 0) {
      EXPECT_TRUE(s.ok()) << s.ToString();
    } else if (c.number == -1) {  // a table lock error, in any of Jet's numbers for it
      const std::set<int> table_locked = {3008, 3009, 3189, 3211, 3212, 3262};
      EXPECT_TRUE(table_locked.count(s.number())) << s.ToString();
    } else {
      EXPECT_EQ(s.number(), c.number) << s.ToString();
    }
    for (const std::string& part : c.text) {
      std::string want = part;
      if (size_t at = want.find("{mdb}"); at != std::string::npos) want.replace(at, 5, t.mdb);
      EXPECT_NE(s.description().find(want), std::string::npos)
          << s.ToString() << "\nwanted: " << want;
    }
    if (c.waits && !c.release.empty()) {
      EXPECT_GE(waited, release_after_ms) << "went on before the lock was let go";
    } else if (c.waits) {
      EXPECT_GE(waited, LockWaitMs() / 2) << "failed without waiting for the lock";
    }
    EXPECT_LT(waited, 20000) << "waited far longer than the lock wait";
    // A refused change left the file as it was: nothing written under the
    // peer's lock, not even our header slot.
    if (c.number != 0) {
      EXPECT_TRUE(ReadFileBytes(t.mdb) == before) << "the database changed";
    }
    EXPECT_FALSE(FileExists(t.mdb + ".jnl")) << "a change was left unfinished";
    EXPECT_TRUE(PeerOk(peer.Send("close")));
    EXPECT_FALSE(FileExists(dir.File("shared.ldb"))) << "the last user out deletes the .ldb";
  }
}

TEST(JetProtocolTest, ThePeerSeesOurUserLockEntryAndTheLocksOfAChangeWhereThePaperPutsThem) {
  if (!agg::testing::UseJetPeer()) return;
  TempDir dir;
  Tables t = MakeTables(dir);
  const std::string us = "1 '" + ComputerName() + "' 'Admin'";
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(t.mdb, Shared(), &db).ok());
  JetPeer peer(t.mdb, "PC-ROSSI", "Rossi");
  ASSERT_EQ(peer.Send("open"), "ok user 2") << "our engine took user 1";
  EXPECT_EQ(peer.Send("users"), "ok 1:'" + ComputerName() + "':'Admin'");
  EXPECT_EQ(peer.Send("probe 10000001 10000001"), "ok held exclusive 10000001 10000001 user 1");
  EXPECT_EQ(peer.Send("ldb"), "ok 1:'" + ComputerName() + "':'Admin' 2:'PC-ROSSI':'Rossi'");
  EXPECT_EQ(peer.Send(Fill("who page {data}", t)), "ok free") << "no change open yet";

  // A transaction with writes holds its pages' write locks to its end.
  ASSERT_TRUE(db->BeginTrans().ok());
  ASSERT_TRUE(db->Execute("Update T set Name = 'changed' where Id = 1").ok());
  char range[64];
  uint32_t base = 0x20000000u + t.t_first_page * 0x200u;
  std::snprintf(range, sizeof range, "%X %X", base + 1, base + 0x101);
  EXPECT_EQ(peer.Send(Fill("who page {data}", t)), "ok exclusive " + us);
  EXPECT_EQ(peer.Send("probe " + std::string(range)),
            "ok held exclusive " + std::string(range) + " user 1");
  // The peer's own attempt on that page fails, naming us.
  EXPECT_EQ(peer.Send(Fill("lock-page {data}", t)), "err locked exclusive " + us);
  EXPECT_EQ(peer.Send("who page 1"), "ok exclusive " + us) << "the writer lock (usage map)";
  // Pages of T the change did not write stay free for others.
  for (uint32_t p : t.t_pages) {
    if (p == t.t_first_page) continue;
    EXPECT_EQ(peer.Send("who page " + std::to_string(p)), "ok free") << "page " << p;
  }
  ASSERT_TRUE(db->CommitTrans().ok());
  EXPECT_EQ(peer.Send(Fill("who page {data}", t)), "ok free") << "released at the commit";
  EXPECT_EQ(peer.Send("who page 1"), "ok free");

  // A table open for reading and writing: shared table-read and table-write
  // locks on its TDEF page.
  {
    std::unique_ptr<Recordset> rs;
    ASSERT_TRUE(db->OpenRecordset("Select * from T", &rs).ok());
    EXPECT_EQ(peer.Send(Fill("who read {tdef}", t)), "ok shared 1");
    EXPECT_EQ(peer.Send(Fill("who write {tdef}", t)), "ok shared 1");
    EXPECT_EQ(peer.Send(Fill("table-lock read exclusive {tdef}", t)), "err locked shared 1");
    // DAO's pessimistic Edit locks the row's page until Update.
    ASSERT_TRUE(rs->Edit().ok());
    EXPECT_EQ(peer.Send(Fill("who page {data}", t)), "ok exclusive " + us) << "Edit pending";
    rs->CancelUpdate();
  }
  EXPECT_EQ(peer.Send(Fill("who read {tdef}", t)), "ok free") << "released with the recordset";

  // Inside a transaction the table's locks, taken once, stay to its end:
  // holding them longer keeps no one out that the open recordsets did not.
  ASSERT_TRUE(db->BeginTrans().ok());
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<Recordset> rs;
    ASSERT_TRUE(db->OpenRecordset("Select * from T", &rs).ok());
  }
  EXPECT_EQ(peer.Send(Fill("who read {tdef}", t)), "ok shared 1") << "recordsets closed";
  EXPECT_EQ(peer.Send(Fill("who write {tdef}", t)), "ok shared 1");
  ASSERT_TRUE(db->CommitTrans().ok());
  EXPECT_EQ(peer.Send(Fill("who read {tdef}", t)), "ok free") << "released at the commit";
  EXPECT_EQ(peer.Send(Fill("who write {tdef}", t)), "ok free");
  ASSERT_TRUE(db->BeginTrans().ok());
  {
    std::unique_ptr<Recordset> rs;
    ASSERT_TRUE(db->OpenRecordset("Select * from T", &rs).ok());
  }
  ASSERT_TRUE(db->Rollback().ok());
  EXPECT_EQ(peer.Send(Fill("who read {tdef}", t)), "ok free") << "released at the rollback";

  // Our last close leaves the .ldb to the peer, still connected.
  db->Close();
  EXPECT_EQ(peer.Send("users"), "ok");
  EXPECT_EQ(peer.Send("close"), "ok closed deleted");
  EXPECT_FALSE(FileExists(dir.File("shared.ldb")));
}

// The peer's answer to `command` once it is other than `unwanted`, or the
// last answer when that takes longer than Jet's whole lock wait.
std::string AnswerOnceNot(JetPeer* peer, const std::string& command, const std::string& unwanted) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJetLockWaitMs);
  std::string answer;
  do {
    answer = peer->Send(command);
    if (answer != unwanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < give_up);
  return answer;
}

TEST(JetProtocolTest, WhileOurCommitWaitsForAReaderThePeerSeesTheChangesLocksThenItGoesOn) {
  if (!agg::testing::UseJetPeer()) return;
  TempDir dir;
  Tables t = MakeTables(dir);
  JetPeer peer(t.mdb, "PC-ROSSI", "Rossi");
  ASSERT_EQ(peer.Send("open"), "ok user 1");
  // A reader of ours would hold this byte for a batch of reads; our commit
  // must wait for it.
  ASSERT_EQ(peer.Send("read-page 0"), "ok 20000001 20000001");
  const std::string us = "2 '" + ComputerName() + "' 'Admin'";
  auto change = std::async(std::launch::async, [&] {
    std::unique_ptr<Database> db;
    JET_RETURN_IF_ERROR(Database::Open(t.mdb, &db));  // Jet's whole wait
    return db->Execute("Update T set Name = 'changed' where Id = 1");
  });
  // The writer lock first, then the row's page, both held while the commit
  // waits; the commit lock (page 0's write lock) is not ours yet, so no byte
  // of the file has been written.
  const std::string before = ReadFileBytes(t.mdb);
  EXPECT_EQ(AnswerOnceNot(&peer, "who page 1", "ok free"), "ok exclusive " + us);
  EXPECT_EQ(AnswerOnceNot(&peer, Fill("who page {data}", t), "ok free"), "ok exclusive " + us);
  // (The peer's probes never see its own read lock.)
  EXPECT_EQ(peer.Send("who page 0"), "ok free") << "our commit lock is not had yet";
  EXPECT_TRUE(ReadFileBytes(t.mdb) == before) << "written before the commit lock";
  ASSERT_EQ(peer.Send("unread-page 0"), "ok");
  Status s = change.get();
  EXPECT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(peer.Send(Fill("who page {data}", t)), "ok free");
  EXPECT_EQ(peer.Send("who page 1"), "ok free");
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(t.mdb, Shared(), &db).ok());
  std::unique_ptr<Recordset> rs;
  ASSERT_TRUE(db->OpenRecordset("Select Name from T where Id = 1", &rs).ok());
  Field* name = nullptr;
  ASSERT_TRUE(rs->Fields("Name", &name).ok());
  EXPECT_EQ(name->Value(), Variant(std::string("changed")));
}

TEST(JetProtocolTest, OurExclusiveOpenKeepsThePeerOutAndOurLastCloseDeletesTheLdb) {
  if (!agg::testing::UseJetPeer()) return;
  TempDir dir;
  Tables t = MakeTables(dir);
  const std::string in_use = "err 3045 Couldn't use '" + t.mdb + "'; file already in use.";
  JetPeer peer(t.mdb, "PC-ROSSI", "Rossi");
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(OpenExclusive(t.mdb).ok());  // opened and closed again
    OpenOptions o = Shared();
    o.exclusive = true;
    ASSERT_TRUE(Database::Open(t.mdb, o, &db).ok());
    EXPECT_EQ(peer.Send("open"), in_use);
    EXPECT_EQ(peer.Send("open-exclusive"), in_use);
  }
  EXPECT_FALSE(FileExists(dir.File("shared.ldb"))) << "our close was the last";
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Open(t.mdb, Shared(), &db).ok());
    EXPECT_TRUE(FileExists(dir.File("shared.ldb"))) << "a shared open makes the .ldb";
  }
  EXPECT_FALSE(FileExists(dir.File("shared.ldb"))) << "our close was the last";
  EXPECT_EQ(peer.Send("open"), "ok user 1");
}

}  // namespace
}  // namespace jet
