// Our engine beside another user that follows Jet 3.5's locking protocol
// (tests/support/jet_peer, written from the protocol's description, not from
// the engine): first the peer against itself, so that its own reading of
// the protocol is checked; then what our engine does while the peer holds a
// lock, and what the peer sees of our engine's locks while it holds a change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/dao.h"
#include "tests/support/files.h"
#include "tests/support/jet_peer/jet_peer_client.h"
#include "tests/support/temp_dir.h"

namespace jet {
namespace {

using agg::testing::FileExists;
using agg::testing::JetPeer;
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

}  // namespace
}  // namespace jet
