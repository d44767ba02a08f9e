// The system tables are the engine's own: statements and recordsets may read
// them, never write them (Jet's 3027), while schema changes go on writing
// them.
#include <gtest/gtest.h>

#include "db/dao.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

using agg::testing::ReadFileBytes;
using agg::testing::TempDir;

// A database the engine made, with a user table and a row in it.
std::string MakeDatabase(const TempDir& dir) {
  const std::string path = dir.File("Impostazioni.mdb");
  std::unique_ptr<Database> db;
  Status s = Database::Create(path, &db);
  EXPECT_TRUE(s.ok()) << s.ToString();
  if (!s.ok()) return "";
  for (const char* sql :
       {"Create table Clienti (Id counter, Nome text(50), constraint PK primary key (Id))",
        "Insert into Clienti (Nome) values ('Rossi')"}) {
    s = db->Execute(sql);
    EXPECT_TRUE(s.ok()) << sql << ": " << s.ToString();
  }
  return path;
}

struct StatementCase {
  const char* sql;
  std::vector<Variant> params;
  int number;  // the error expected
};

const StatementCase kStatements[] = {
    {"Delete from MSysObjects where Name = 'Clienti'", {}, err::kReadOnly},
    {"Delete * from MSysObjects", {}, err::kReadOnly},
    {"delete from msysobjects where Name = ?", {std::string("Clienti")}, err::kReadOnly},
    // Refused whether or not a row matches.
    {"Delete from MSysObjects where Name = 'Nessuno'", {}, err::kReadOnly},
    {"Update MSysObjects set Name = 'Altro' where Name = 'Clienti'", {}, err::kReadOnly},
    {"Update [MSysObjects] set Flags = 0", {}, err::kReadOnly},
    {"Insert into MSysObjects (Id, ParentId, Name, Type, Flags) "
     "values (999, 251658241, 'Finta', 1, 0)",
     {},
     err::kReadOnly},
    {"Delete from MSysRelationships", {}, err::kReadOnly},
    {"Delete from MSysACEs", {}, err::kReadOnly},
    {"Update MSysACEs set ACM = 0", {}, err::kReadOnly},
    {"Insert into MSysQueries (Attribute) values (0)", {}, err::kReadOnly},
    {"Delete from MSYSQUERIES", {}, err::kReadOnly},
    {"Create index Nomi on MSysObjects (Name)", {}, err::kReadOnly},
    // A table that is not there is reported as such, system name or not.
    {"Delete from MSysNessuna", {}, err::kTableNotFound},
    {"Insert into MSysNessuna (A) values (1)", {}, err::kTableNotFound},
};

enum class Write { kEdit, kAddNew, kDelete };

struct RecordsetCase {
  const char* sql;
  Write write;
};

const RecordsetCase kRecordsets[] = {
    {"Select * from MSysObjects", Write::kEdit},
    {"Select * from MSysObjects", Write::kAddNew},
    {"Select * from MSysObjects where Name = 'Clienti'", Write::kDelete},
    {"Select * from msysaces", Write::kEdit},
    {"Select * from MSysACEs", Write::kDelete},
    {"Select * from MSysRelationships", Write::kAddNew},
    {"Select Attribute from MSysQueries", Write::kAddNew},
};

Status Attempt(Recordset* rs, Write write) {
  switch (write) {
    case Write::kEdit: return rs->Edit();
    case Write::kAddNew: return rs->AddNew();
    case Write::kDelete: return rs->Delete();
  }
  return Status::OK();
}

// Every case on the database at `path`, which must come out byte for byte
// as it went in.
void ExpectEveryWriteRefused(const std::string& path) {
  const std::string before = ReadFileBytes(path);
  ASSERT_FALSE(before.empty());
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, &db).ok());
  for (const StatementCase& c : kStatements) {
    long affected = -1;
    Status s = db->Execute(c.sql, c.params, &affected);
    EXPECT_EQ(s.number(), c.number) << c.sql << ": " << s.ToString();
    EXPECT_EQ(affected, 0) << c.sql;
    if (c.number == err::kReadOnly) {
      EXPECT_NE(s.description().find("Couldn't update; database or object is read-only."),
                std::string::npos)
          << c.sql << ": " << s.ToString();
      EXPECT_NE(s.description().find("' is a system table"), std::string::npos) << s.ToString();
    }
  }
  for (const RecordsetCase& c : kRecordsets) {
    std::unique_ptr<Recordset> rs;
    Status s = db->OpenRecordset(c.sql, &rs);
    ASSERT_TRUE(s.ok()) << c.sql << ": " << s.ToString();  // reading is allowed
    s = Attempt(rs.get(), c.write);
    EXPECT_EQ(s.number(), err::kReadOnly) << c.sql << " " << int(c.write) << ": " << s.ToString();
    // Nothing is pending afterwards: an Update has nothing to save.
    EXPECT_EQ(rs->Update().number(), err::kUpdateWithoutEdit) << c.sql;
  }
  db->Close();
  EXPECT_TRUE(ReadFileBytes(path) == before) << path << " changed";
}

TEST(SystemTablesTest, WritesThroughStatementsAndRecordsetsAreRefused) {
  TempDir dir;
  const std::string path = MakeDatabase(dir);
  ASSERT_FALSE(path.empty());
  ExpectEveryWriteRefused(path);
}

// A file Jet made, whose MSysRelationships holds its relationships.
TEST(SystemTablesTest, WritesToAFileJetMadeAreRefused) {
  TempDir dir;
  const std::string path = agg::testing::CopyFixture("nwind.mdb", dir);
  if (path.empty()) GTEST_SKIP() << "the Jet 3 fixtures are absent";
  ExpectEveryWriteRefused(path);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, &db).ok());
  std::unique_ptr<Recordset> rs;
  ASSERT_TRUE(db->OpenRecordset("Select * from MSysRelationships", &rs).ok());
  EXPECT_GT(rs->RecordCount(), 0);  // the refused delete left them all
}

// The engine's own schema changes write the system tables below the API;
// tables whose names only look alike are the user's.
TEST(SystemTablesTest, SchemaChangesStillWriteThem) {
  TempDir dir;
  const std::string path = MakeDatabase(dir);
  ASSERT_FALSE(path.empty());
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, &db).ok());
  ASSERT_EQ(db->Execute("Delete from MSysObjects").number(), err::kReadOnly);
  for (const char* sql :
       {"Create table MSyLog (Id counter, Testo text(20))", "Create index Testo on MSyLog (Testo)",
        "Insert into MSyLog (Testo) values ('uno')", "Update MSyLog set Testo = 'due'",
        "Create table SysLog (A long)", "Insert into SysLog (A) values (1)"}) {
    Status s = db->Execute(sql);
    EXPECT_TRUE(s.ok()) << sql << ": " << s.ToString();
  }
  std::unique_ptr<Recordset> rs;
  ASSERT_TRUE(db->OpenRecordset("Select * from MSysObjects where Name = 'MSyLog'", &rs).ok());
  EXPECT_EQ(rs->RecordCount(), 1);
  rs.reset();
  db->Close();
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
}

}  // namespace
}  // namespace jet
