// The DAO-shaped API as the update uses it, on databases the engine creates.
#include "db/dao.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/fixtures.h"

namespace jet {
namespace {

using agg::testing::TempDir;

// Each test gets a new database with one empty table. The helpers that return nothing can use
// ASSERT, which leaves the helper but not the test that called it; Open and Get return a value and
// so have to use EXPECT.
class DaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("Impostazioni.mdb");
    ASSERT_TRUE(Database::Create(path_, &db_).ok());
    // The tests lean on these columns: Id numbers the rows from 1, Nome must be given, Copie
    // becomes 1 when left out, and Descrizione may stay Null or hold a long value.
    Exec(
        "Create table Stampe (Id counter, Procedura text(50), Nome text(50) not null, "
        "Descrizione memo, Copie long default 1, constraint PrimaryKey primary key (Id))");
    // The key is the pair, so the same Nome may appear under several Procedura values; the
    // duplicate test depends on this index.
    Exec("Create unique index ProceduraNome on Stampe (Procedura, Nome)");
  }

  void Exec(const std::string& sql, const std::vector<Variant>& params = {}) {
    Status s = db_->Execute(sql, params);
    ASSERT_TRUE(s.ok()) << sql << ": " << s.ToString();
  }

  std::unique_ptr<Recordset> Open(const std::string& sql, const std::vector<Variant>& params = {}) {
    std::unique_ptr<Recordset> rs;
    Status s = db_->OpenRecordset(sql, params, &rs);
    EXPECT_TRUE(s.ok()) << sql << ": " << s.ToString();
    return rs;
  }

  // A field that is not found fails the test, and the default Variant returned lets the remaining
  // checks run.
  Variant Get(Recordset* rs, const char* field) {
    Field* f = nullptr;
    EXPECT_TRUE(rs->Fields(field, &f).ok()) << field;
    return f ? f->Value() : Variant();
  }

  // This changes the pending row only, so it belongs between AddNew or Edit and Update, and
  // nothing is stored before Update.
  void Set(Recordset* rs, const char* field, const Variant& v) {
    Field* f = nullptr;
    ASSERT_TRUE(rs->Fields(field, &f).ok()) << field;
    Status s = f->SetValue(v);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }

  // Id, Descrizione and Copie are left unset on purpose, so that the engine fills them. The row
  // goes in through a recordset of its own; one the test already holds is not touched.
  void Add(const std::string& procedura, const std::string& nome) {
    auto rs = Open("Select * from Stampe");
    ASSERT_TRUE(rs->AddNew().ok());
    Set(rs.get(), "Procedura", procedura);
    Set(rs.get(), "Nome", nome);
    Status s = rs->Update();
    ASSERT_TRUE(s.ok()) << s.ToString();
  }

  TempDir dir_;
  std::string path_;
  // Declared last, the database is destroyed before the folder object that its file lies in.
  std::unique_ptr<Database> db_;
};

TEST_F(DaoTest, RecordCountEofAndMoves) {
  auto rs = Open("Select * from Stampe");
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_TRUE(rs->Eof());
  // On an empty recordset MoveFirst is an error and not a silent no-op, so callers have to look at
  // Eof or RecordCount first.
  EXPECT_EQ(rs->MoveFirst().number(), err::kNoCurrentRecord);
  Add("Magazzino", "3abc");
  Add("Vendite", "3abc");
  // Opened again to search the rows just added. The parameter's capitals still find both "3abc"
  // rows, since text compares ignoring case.
  rs = Open("Select * from Stampe where Nome = ?", {std::string("3ABC")});
  // The count is asked just to be at least 1 here; the walk below settles the exact number.
  EXPECT_GE(rs->RecordCount(), 1);
  ASSERT_TRUE(rs->MoveFirst().ok());
  int seen = 0;
  while (!rs->Eof()) {
    ++seen;
    ASSERT_TRUE(rs->MoveNext().ok());
  }
  EXPECT_EQ(seen, 2);
  // The move from the last row to Eof succeeded inside the loop; one more from Eof fails.
  EXPECT_EQ(rs->MoveNext().number(), err::kNoCurrentRecord);
}

TEST_F(DaoTest, AddNewTakesDefaultsAndAutoNumberAndIsFoundLater) {
  Add("Magazzino", "3abc");
  Add("Magazzino", "3def");
  // Table and column names in other case are found, and so is a value with other case and trailing
  // spaces. Both rows have this Procedura, so Nome has to narrow the result to the second one,
  // whose Id is 2.
  auto rs = Open("Select * from stampe where procedura = ? and nome = ?",
                 {std::string("MAGAZZINO  "), std::string("3def")});
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(Get(rs.get(), "id"), Variant(int32_t(2)));
  EXPECT_EQ(Get(rs.get(), "Copie"), Variant(int32_t(1)));
  EXPECT_TRUE(IsNull(Get(rs.get(), "Descrizione")));
  Field* missing;
  EXPECT_EQ(rs->Fields("Nessuno", &missing).number(), err::kItemNotFound);
}

TEST_F(DaoTest, EditRewritesTheRowInPlace) {
  Add("Magazzino", "3abc");
  auto rs = Open("Select * from Stampe where Nome = ?", {std::string("3abc")});
  ASSERT_TRUE(rs->MoveFirst().ok());
  ASSERT_TRUE(rs->Edit().ok());
  Set(rs.get(), "Descrizione", std::string(3000, 'x'));  // a long value on its own pages
  ASSERT_TRUE(rs->Update().ok());
  // A new recordset reads what was stored rather than what the edited one holds, and a count of 1
  // shows that Edit did not add a row.
  rs = Open("Select * from Stampe");
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(Get(rs.get(), "Descrizione"), Variant(std::string(3000, 'x')));
}

TEST_F(DaoTest, AfterUpdateTheCurrentRowShowsWhatWasSaved) {
  Add("Magazzino", "3abc");
  auto rs = Open("Select * from Stampe where Nome = ?", {std::string("3abc")});
  // No MoveFirst is needed: a recordset opened with rows already stands on the first.
  ASSERT_TRUE(rs->Edit().ok());
  Set(rs.get(), "Copie", std::string("7"));  // text, saved as a Long
  ASSERT_TRUE(rs->Update().ok());
  EXPECT_EQ(Get(rs.get(), "Copie"), Variant(int32_t(7)));
  // A second Edit has to begin from the saved Long 7, not from the text "7" set before.
  ASSERT_TRUE(rs->Edit().ok());
  EXPECT_EQ(Get(rs.get(), "Copie"), Variant(int32_t(7)));
  Set(rs.get(), "Copie", int32_t(8));
  ASSERT_TRUE(rs->Update().ok());
  ASSERT_TRUE(rs->AddNew().ok());  // the current row stays the one before AddNew
  Set(rs.get(), "Procedura", std::string("Vendite"));
  Set(rs.get(), "Nome", std::string("3abc"));
  ASSERT_TRUE(rs->Update().ok());
  EXPECT_EQ(Get(rs.get(), "Procedura"), Variant(std::string("Magazzino")));
  EXPECT_EQ(Get(rs.get(), "Copie"), Variant(int32_t(8)));
  // The added row counts in this recordset although the current row did not move to it.
  EXPECT_EQ(rs->RecordCount(), 2);
  // Deleted meanwhile: nothing to show, nothing to edit.
  ASSERT_TRUE(rs->Edit().ok());
  // An Update with no field set since Edit succeeds too.
  ASSERT_TRUE(rs->Update().ok());
  // The row goes away through a statement, behind the recordset's back. The recordset stays on it:
  // its fields read as Null and Edit gives the error of a deleted row.
  Exec("Delete * from Stampe where Procedura = 'Magazzino'");
  EXPECT_TRUE(IsNull(Get(rs.get(), "Nome")));
  EXPECT_EQ(rs->Edit().number(), 3167);
}

TEST_F(DaoTest, DeleteRemovesTheCurrentRowAndLeavesTheRecordsetOnIt) {
  Add("Magazzino", "3abc");
  Add("Magazzino", "3def");
  auto rs = Open("Select * from Stampe");
  ASSERT_TRUE(rs->Edit().ok());  // a pending change goes with the row
  ASSERT_TRUE(rs->Delete().ok());
  // Delete dropped the pending edit, so there is nothing left for Update to save.
  EXPECT_EQ(rs->Update().number(), err::kUpdateWithoutEdit);
  EXPECT_TRUE(IsNull(Get(rs.get(), "Nome")));
  EXPECT_EQ(rs->Edit().number(), 3167);
  EXPECT_EQ(rs->Delete().number(), 3167);
  // The recordset still stood on the deleted row, so one MoveNext reaches "3def"; had Delete moved
  // on by itself, this would skip it.
  ASSERT_TRUE(rs->MoveNext().ok());
  EXPECT_EQ(Get(rs.get(), "Nome"), Variant(std::string("3def")));
  ASSERT_TRUE(rs->MoveNext().ok());
  // Past the end there is no row at all, which is a different error from standing on a deleted
  // one.
  EXPECT_EQ(rs->Delete().number(), err::kNoCurrentRecord);  // past the last row
  rs = Open("Select * from Stampe");
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(Get(rs.get(), "Nome"), Variant(std::string("3def")));
}

TEST_F(DaoTest, FailedUpdateChangesNothingAndDropsThePendingRow) {
  Add("Magazzino", "3abc");
  auto rs = Open("Select * from Stampe");
  ASSERT_TRUE(rs->AddNew().ok());
  Set(rs.get(), "Procedura", std::string("magazzino"));
  Set(rs.get(), "Nome", std::string("3ABC"));  // same key, ignoring case
  EXPECT_EQ(rs->Update().number(), err::kDuplicateKey);
  // The failed Update discarded the pending row, so trying again takes a new AddNew with its
  // fields set afresh.
  EXPECT_EQ(rs->Update().number(), err::kUpdateWithoutEdit);
  ASSERT_TRUE(rs->AddNew().ok());
  Set(rs.get(), "Procedura", std::string("Vendite"));
  EXPECT_EQ(rs->Update().number(), err::kRequired);  // Nome is required
  // Neither failed Update left a row behind: just the one from Add remains.
  EXPECT_EQ(Open("Select * from Stampe")->RecordCount(), 1);
}

TEST_F(DaoTest, ValuesStayValues) {
  Add("O'Brien", "3abc");
  auto rs = Open("Select * from Stampe where Procedura = ?", {std::string("O'Brien")});
  EXPECT_EQ(rs->RecordCount(), 1);
  // Spliced into the statement, this text would make the condition true for the row; as a
  // parameter it is compared as plain text and matches nothing.
  rs = Open("Select * from Stampe where Procedura = ?", {std::string("x' or '1'='1")});
  EXPECT_EQ(rs->RecordCount(), 0);
  // Starting at -1 shows that the 0 below was written by Execute and was not there before.
  long affected = -1;
  ASSERT_TRUE(db_->Execute("Delete * from Stampe where Nome like ?", {std::string("3stgiacacq*")},
                           &affected)
                  .ok());
  EXPECT_EQ(affected, 0);
}

TEST_F(DaoTest, ErrorsHaveNumbersAndDescriptions) {
  std::unique_ptr<Recordset> rs;
  Status s = db_->OpenRecordset("Select * frm Stampe", &rs);
  EXPECT_EQ(s.number(), err::kSyntaxError);
  // Positions count from 1: "Select" takes 1 to 6, the star is at 8 and the misspelt word begins
  // at 10.
  EXPECT_NE(s.description().find("10"), std::string::npos) << s.description();  // the position
  EXPECT_EQ(db_->OpenRecordset("Select * from Nessuna", &rs).number(), err::kTableNotFound);
  // The statement has one placeholder and no value is passed for it.
  EXPECT_EQ(db_->OpenRecordset("Select * from Stampe where Nome = ?", &rs).number(),
            err::kTooFewParameters);
  std::unique_ptr<Database> other;
  // Opening a file that does not exist is an error; Open does not create it.
  EXPECT_EQ(Database::Open(dir_.File("manca.mdb"), &other).number(), err::kFileNotFound);
}

TEST_F(DaoTest, CloseEndsRecordsetsAndRelativePathsUseTheCurrentFolder) {
  auto rs = Open("Select * from Stampe");
  db_->Close();
  // The recordset object outlives Close but refuses further work.
  EXPECT_FALSE(rs->AddNew().ok());
  // The current folder belongs to the whole process, so the old one is restored before the result
  // of Open is checked; a failed Open then cannot leave later tests in the wrong folder.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::unique_ptr<Database> db;
  Status s = Database::Open("Impostazioni.mdb", &db);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(s.ok()) << s.ToString();
}

// SetValue itself refuses a value its column cannot hold, naming the column
// (widths count characters), and leaves the pending row as it was.
TEST_F(DaoTest, SetValueRefusesWhatItsColumnCannotHold) {
  Add("P", "a");
  auto rs = Open("Select * from Stampe");
  ASSERT_TRUE(rs->Edit().ok());
  // The cases run in order on one pending edit, so accepted values add up while refused ones must
  // leave no trace. In the second, 50 letters and one accented letter make 51 characters in 52
  // bytes, and the message spells the column as the table does, not as the caller did.
  const struct Case {
    const char* field;
    Variant value;
    int number;  // 0: taken
    const char* says;
  } cases[] = {
      {"Procedura", std::string(51, 'x'), err::kFieldTooSmall,
       "column 'Procedura' holds 50, the value has 51"},
      {"nome", std::string(50, 'y') + "\xC3\xA0", err::kFieldTooSmall,
       "column 'Nome' holds 50, the value has 51"},
      {"Copie", std::string("sette"), err::kTypeMismatch, "column 'Copie' (Long Integer)"},
      {"Procedura", std::string(49, 'x') + "\xC3\xA0", 0, ""},  // 50 characters, 51 bytes
      {"Copie", std::string("7"), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Field* f = nullptr;
    ASSERT_TRUE(rs->Fields(c.field, &f).ok());
    // Taken before each attempt, since an earlier case may already have changed the same field.
    const Variant before = f->Value();
    Status s = f->SetValue(c.value);
    if (c.number == 0) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      continue;
    }
    EXPECT_EQ(s.number(), c.number) << s.ToString();
    EXPECT_NE(s.description().find(c.says), std::string::npos) << s.description();
    EXPECT_EQ(f->Value(), before);
  }
  // The refusals do not spoil the edit: Update saves the two accepted values, and Nome keeps its
  // old "a".
  ASSERT_TRUE(rs->Update().ok());
  EXPECT_EQ(Get(rs.get(), "Procedura"), Variant(std::string(49, 'x') + "\xC3\xA0"));
  EXPECT_EQ(Get(rs.get(), "Nome"), Variant(std::string("a")));
  EXPECT_EQ(Get(rs.get(), "Copie"), Variant(int32_t(7)));
}

// A recordset of a statement opened before starts as a new one: nothing of
// the one before (rows, current row, pending edit) shows, whether that one
// is gone or still open.
TEST_F(DaoTest, RecordsetsOfAStatementOpenedAgainStartAfresh) {
  const std::string lookup = "Select * from Stampe where Procedura = ? and Nome = ?";
  const std::vector<Variant> a = {std::string("P"), std::string("a")};
  const std::vector<Variant> zz = {std::string("P"), std::string("zz")};
  Add("P", "a");
  Add("P", "b");
  {
    // This recordset ends with an edit still pending, so the next one of the same text could show
    // its row or its Copie of 5 if anything were carried over.
    auto rs = Open(lookup, a);
    ASSERT_EQ(rs->RecordCount(), 1);
    ASSERT_TRUE(rs->Edit().ok());
    Set(rs.get(), "Descrizione", std::string(300, 'd'));
    ASSERT_TRUE(rs->Update().ok());
    ASSERT_TRUE(rs->Edit().ok());  // left pending
    Set(rs.get(), "Copie", int32_t(5));
  }
  auto missing = Open(lookup, zz);
  EXPECT_EQ(missing->RecordCount(), 0);
  EXPECT_TRUE(missing->Eof());
  EXPECT_TRUE(IsNull(Get(missing.get(), "Nome")));
  // The Edit left pending above belonged to the earlier recordset, so this one has nothing to
  // update.
  EXPECT_EQ(missing->Update().number(), err::kUpdateWithoutEdit);
  auto found = Open(lookup, a);  // while the other is open
  ASSERT_EQ(found->RecordCount(), 1);
  EXPECT_EQ(Get(found.get(), "Descrizione"), Variant(std::string(300, 'd')));
  // Still the default 1: the 5 was set but never saved by an Update.
  EXPECT_EQ(Get(found.get(), "Copie"), Variant(int32_t(1)));
  ASSERT_TRUE(missing->AddNew().ok());
  Set(missing.get(), "Procedura", std::string("P"));
  Set(missing.get(), "Nome", std::string("zz"));
  ASSERT_TRUE(missing->Update().ok());
  // A recordset that found nothing can still take a new row, which then counts in it.
  EXPECT_EQ(missing->RecordCount(), 1);
  missing.reset();
  found.reset();
  // The parameters alternate so that a row or position kept from the run before would show as the
  // wrong Nome. The row for zz exists by now, added through the recordset above.
  for (const auto& params : {zz, a, zz}) {
    auto rs = Open(lookup, params);
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(Get(rs.get(), "Nome"), params[1]);
    ASSERT_TRUE(rs->MoveNext().ok());
    EXPECT_TRUE(rs->Eof());
  }
  // The same search with a column list is a different text, and its recordset has the listed field
  // alone.
  auto some = Open("Select Nome from Stampe where Procedura = ? and Nome = ?", a);
  EXPECT_EQ(some->FieldCount(), 1u);
  some = Open("Select Nome from Stampe where Procedura = ? and Nome = ?", zz);
  EXPECT_EQ(some->FieldCount(), 1u);
  EXPECT_EQ(Get(some.get(), "Nome"), Variant(std::string("zz")));
  // The second pass opens the statement again and must give the same five fields, in the table's
  // order. FieldAt counts from 0 and gives null past the last field.
  for (int pass = 0; pass < 2; ++pass) {
    auto all = Open(lookup, a);
    ASSERT_EQ(all->FieldCount(), 5u);
    const char* names[] = {"Id", "Procedura", "Nome", "Descrizione", "Copie"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(all->FieldAt(i)->Name(), names[i]);
    EXPECT_EQ(all->FieldAt(5), nullptr);
    EXPECT_EQ(all->FieldAt(2)->Value(), Variant(std::string("a")));
  }
}

// A statement run again on a table made again with other columns (its
// Create rolled back) gives the new table's fields, not the ones before.
TEST_F(DaoTest, FieldsFollowATableMadeAgain) {
  const std::string all = "Select * from Altra", some = "Select Tre, Due from Altra";
  // The first table is created inside a transaction so that Rollback removes it after both texts
  // have already run on it.
  ASSERT_TRUE(db_->BeginTrans().ok());
  Exec("Create table Altra (Uno long, Due text(10), Tre long)");
  Exec("Insert into Altra (Uno, Due, Tre) values (1, 'x', 3)");
  // These recordsets are temporaries, gone at the end of their lines, so none is open when the
  // transaction is rolled back.
  EXPECT_EQ(Open(all)->FieldCount(), 3u);
  EXPECT_EQ(Open(some)->FieldCount(), 2u);
  ASSERT_TRUE(db_->Rollback().ok());
  // The same two names come back with their types swapped, in another order and in other spelling,
  // and Uno is gone, so any field kept from the first table would show.
  Exec("Create table Altra (DUE long, tre text(10))");
  Exec("Insert into Altra (DUE, tre) values (2, 'q')");
  // With the star, fields follow the table's order; with a list, the statement's order. In both
  // the names take the table's spelling, so "Tre, Due" gives tre and then DUE.
  const struct Case {
    const std::string& text;
    std::vector<std::string> names;
    std::vector<ColumnType> types;
    std::vector<Variant> values;
  } cases[] = {
      {all, {"DUE", "tre"}, {ColumnType::kLong, ColumnType::kText}, {int32_t(2), std::string("q")}},
      {some,
       {"tre", "DUE"},
       {ColumnType::kText, ColumnType::kLong},
       {std::string("q"), int32_t(2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto rs = Open(c.text);
    ASSERT_EQ(rs->FieldCount(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(rs->FieldAt(i)->Name(), c.names[i]);
      EXPECT_EQ(rs->FieldAt(i)->Type(), c.types[i]);
      EXPECT_EQ(rs->FieldAt(i)->Value(), c.values[i]);
    }
    EXPECT_EQ(rs->FieldAt(c.names.size()), nullptr);
    Field* f = nullptr;
    EXPECT_EQ(rs->Fields("Uno", &f).number(), err::kItemNotFound);
  }
}

// Statements are kept by their text, more of them than the cache holds
// included: each text runs as itself, whichever ran before it.
TEST_F(DaoTest, ManyStatementTextsEachRunAsThemselves) {
  Add("P", "a");
  Add("P", "b");
  for (int i = 0; i < 150; ++i) {
    SCOPED_TRACE(i);
    // This gives three texts in turn. The Ids are 1 and 2, so excluding 0 leaves both rows, while
    // excluding 1 or 2 leaves one.
    const std::string text = "Select * from Stampe where Id <> " + std::to_string(i % 3);
    EXPECT_EQ(Open(text)->RecordCount(), i % 3 == 0 ? 2 : 1);
    // One text throughout, with its parameter alternating: b on even passes, a on odd ones.
    auto rs = Open("Select * from Stampe where Nome = ?", {std::string(i % 2 ? "a" : "b")});
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(Get(rs.get(), "Nome"), Variant(std::string(i % 2 ? "a" : "b")));
    // Each pass brings a text not run before, Ids 100 to 249, which makes 154 different texts over
    // the loop. None of these Ids exists, so a row here would come from another statement.
    EXPECT_EQ(Open("Select * from Stampe where Id = " + std::to_string(100 + i))->RecordCount(), 0);
  }
}

// Recordsets closed in any order leave the others open, and Close ends
// exactly those still open.
TEST_F(DaoTest, CloseEndsTheRecordsetsStillOpen) {
  Add("P", "a");
  std::vector<std::unique_ptr<Recordset>> open;
  for (int i = 0; i < 5; ++i) open.push_back(Open("Select * from Stampe"));
  open[4].reset();   // the last opened,
  open[0].reset();   // the first,
  // Closed by hand and then destroyed, so the destructor meets a recordset that is already closed.
  open[2]->Close();  // and one between
  open[2].reset();
  for (int i : {1, 3}) EXPECT_TRUE(open[i]->MoveFirst().ok()) << i;
  // Opened after the others were taken out, to show that the database still keeps track of new
  // recordsets.
  auto later = Open("Select * from Stampe");
  db_->Close();
  for (int i : {1, 3}) EXPECT_FALSE(open[i]->MoveFirst().ok()) << i;
  EXPECT_FALSE(later->MoveFirst().ok());
  open.clear();  // closed with the database: nothing left to unlink
  later.reset();
}

// The first rows come with the search: moves onto them show what this
// database wrote since at once, and another user's change once a moment has
// passed, as Jet's cache would.
TEST_F(DaoTest, RowsReadWithTheSearchGiveWayToChanges) {
  Add("Magazzino", "3abc");
  Add("Vendite", "3abc");
  Add("Acquisti", "3abc");
  const std::vector<Variant> nome = {std::string("3abc")};
  // The second row is looked at because reaching it takes a MoveNext, a move onto a row that may
  // have been read with the search.
  auto second_description = [&](Recordset* rs) {
    EXPECT_TRUE(rs->MoveFirst().ok());
    EXPECT_TRUE(rs->MoveNext().ok());
    return Get(rs, "Descrizione");
  };

  auto rs = Open("Select * from Stampe where Nome = ?", nome);
  ASSERT_EQ(rs->RecordCount(), 3);
  // The recordset was opened before this change, so its own reading of the row is out of date from
  // here on.
  Exec("Update Stampe set Descrizione = 'ours' where Nome = '3abc'");
  EXPECT_EQ(second_description(rs.get()), Variant(std::string("ours")))
      << "a statement of this database";
  {
    // Both recordsets come from the same text and parameter, and the check relies on their second
    // row being the same one.
    auto other = Open("Select * from Stampe where Nome = ?", nome);
    ASSERT_TRUE(other->MoveFirst().ok());
    ASSERT_TRUE(other->MoveNext().ok());
    ASSERT_TRUE(other->Edit().ok());
    Set(other.get(), "Descrizione", std::string("edited"));
    ASSERT_TRUE(other->Update().ok());
  }
  EXPECT_EQ(second_description(rs.get()), Variant(std::string("edited")))
      << "another recordset's Update";

  // Opened afresh so that the rows it may hold predate the other user's change.
  rs = Open("Select * from Stampe where Nome = ?", nome);
  std::unique_ptr<Database> other_user;
  ASSERT_TRUE(Database::Open(path_, &other_user).ok());
  ASSERT_TRUE(other_user->Execute("Update Stampe set Descrizione = 'theirs'").ok());
  // Another user's change may show late, so the test waits 200 ms before it looks; this database's
  // own changes were checked above with no wait.
  usleep(200 * 1000);
  EXPECT_EQ(second_description(rs.get()), Variant(std::string("theirs")))
      << "another user's change, a moment later";
}

}  // namespace
}  // namespace jet
