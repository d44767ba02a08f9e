// Row writes on copies of real files, checked by reading back and by the
// independent readers and verifier. Indexes are not maintained at this layer,
// so the verifier's index findings are set aside.
#include <gtest/gtest.h>

#include <sstream>

#include "db/page/data_page.h"
#include "db/schema/jet_file.h"
#include "db/record/long_value.h"
#include "db/record/table.h"
#include "tests/support/deferred_judge.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

namespace fx = agg::testing;

// The verifier's findings other than those about indexes. Where the
// verifier does not run here, the file is handed to it for afterwards and
// none are found now.
std::vector<std::string> NonIndexProblems(const std::string& path) {
  std::string out;
  if (fx::JudgesDeferred()) {
    std::string why;
    if (!fx::DeferJudgement(path, fx::Verdict::kCleanButIndexes, &why)) return {why};
    return {};
  }
  fx::RunVerifier(path, &out);
  std::vector<std::string> problems;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(path) != 0 || line.find("index") != std::string::npos) continue;
    if (line.find("unverifiable") != std::string::npos) continue;
    problems.push_back(line);
  }
  return problems;
}

struct Fixture {
  fx::TempDir dir;
  std::string path;
  std::unique_ptr<JetFile> file;
  std::unique_ptr<Table> table;

  bool Open(const std::string& name, const std::string& table_name) {
    path = fx::CopyFixture(name, dir);
    if (path.empty()) return false;
    EXPECT_TRUE(JetFile::Open(path, FileOptions(), &file).ok());
    Status s = file->OpenTable(table_name, &table);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return table != nullptr;
  }
  // One change: begin, reload the TDEF, run `body`, commit (or roll back on failure).
  Status Change(const std::function<Status()>& body) {
    JET_RETURN_IF_ERROR(file->pager()->BeginChange());
    Status s = table->Reload();
    if (s.ok()) s = body();
    if (s.ok()) return file->pager()->Commit();
    file->pager()->Rollback();
    return s;
  }
  int Col(const char* name) const { return table->def().FindColumn(name); }
  std::vector<Variant> NullRow() const {
    return std::vector<Variant>(table->def().columns.size(), Null{});
  }
  std::vector<std::pair<RowId, std::vector<Variant>>> Rows() const {
    std::vector<std::pair<RowId, std::vector<Variant>>> rows;
    auto c = table->NewCursor();
    while (true) {
      bool has = false;
      EXPECT_TRUE(c->Next(&has).ok());
      if (!has) break;
      std::vector<Variant> v;
      EXPECT_TRUE(c->Values(&v).ok());
      rows.emplace_back(c->row_id(), v);
    }
    return rows;
  }
};

std::string Memo(size_t n, char seed) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i * 7) % 26);
  return s;
}

// Inserts spanning inline, single-row and chained long values, enough rows to
// need new pages; then the same rows through all three readers.
TEST(TableWriteTest, InsertedRowsReadBackEverywhere) {
  Fixture fx_;
  if (!fx_.Open("nwind.mdb", "Employees")) GTEST_SKIP() << "nwind.mdb is absent";
  const uint32_t before = fx_.table->RowCount();
  const uint32_t last_id = fx_.table->def().last_autonumber;
  const size_t sizes[] = {0, 1, 32, 33, 500, 2032, 2033, 4100, 20000};
  std::vector<RowId> ids;
  ASSERT_TRUE(fx_.Change([&] {
                   for (int k = 0; k < 60; ++k) {
                     auto v = fx_.NullRow();
                     v[fx_.Col("LastName")] = "Rossi" + std::to_string(k);
                     v[fx_.Col("FirstName")] = std::string("Giuseppe");
                     v[fx_.Col("Notes")] = Memo(sizes[k % 9], static_cast<char>(k));
                     v[fx_.Col("Photo")] =
                         Binary{Memo(sizes[(k + 4) % 9], static_cast<char>(k + 1))};
                     v[fx_.Col("City")] = std::string("Citt\xC3\xA0");
                     v[fx_.Col("ReportsTo")] = int32_t{k};
                     RowId id;
                     JET_RETURN_IF_ERROR(fx_.table->InsertRow(v, &id));
                     ids.push_back(id);
                   }
                   return Status::OK();
                 })
                  .ok());
  EXPECT_EQ(fx_.table->RowCount(), before + 60);
  EXPECT_EQ(fx_.table->def().last_autonumber, last_id + 60);

  // A fresh open sees the same rows.
  std::unique_ptr<JetFile> again;
  ASSERT_TRUE(JetFile::Open(fx_.path, FileOptions(), &again).ok());
  std::unique_ptr<Table> t;
  ASSERT_TRUE(again->OpenTable("Employees", &t).ok());
  EXPECT_EQ(t->RowCount(), before + 60);
  for (int k = 0; k < 60; ++k) {
    std::vector<Variant> v;
    ASSERT_TRUE(t->ReadRow(ids[k], &v).ok());
    EXPECT_EQ(std::get<int32_t>(v[fx_.Col("EmployeeID")]), static_cast<int32_t>(last_id + 1 + k));
    EXPECT_EQ(std::get<std::string>(v[fx_.Col("Notes")]), Memo(sizes[k % 9], static_cast<char>(k)));
    EXPECT_EQ(std::get<Binary>(v[fx_.Col("Photo")]).bytes,
              Memo(sizes[(k + 4) % 9], static_cast<char>(k + 1)));
    EXPECT_EQ(std::get<std::string>(v[fx_.Col("City")]), "Citt\xC3\xA0");
  }
  EXPECT_GT(ids.back().page, ids.front().page);  // new pages were needed
  EXPECT_EQ(NonIndexProblems(fx_.path), std::vector<std::string>{});
  if (fx::UsePeer(fx::Peer::kMdbTools)) {
    auto rows = agg::testing::MdbJsonRows(fx_.path, "Employees");
    ASSERT_EQ(rows.size(), before + 60);
    EXPECT_EQ(rows.back()["Notes"], Memo(sizes[59 % 9], 59));
  }
  if (fx::UsePeer(fx::Peer::kMdbReader)) {
    auto rows = agg::testing::MdbReaderRows(fx_.path, "Employees");
    ASSERT_EQ(rows.size(), before + 60);
    EXPECT_EQ(rows.back()["LastName"], "Rossi59");
  }
}

// An insert that leaves the definition hands back the row as stored (the
// AutoNumber given, text and long values decoded from the bytes placed),
// exactly as reading it gives it; the TDEF reaches the file only through
// WriteDefinition.
TEST(TableWriteTest, InsertLeavingTheDefinitionHandsBackTheStoredRow) {
  Fixture fx_;
  if (!fx_.Open("nwind.mdb", "Employees")) GTEST_SKIP() << "nwind.mdb is absent";
  const uint32_t before = fx_.table->RowCount();
  auto insert = [&](int k) {
    auto v = fx_.NullRow();
    v[fx_.Col("LastName")] = "Bianchi" + std::to_string(k);
    v[fx_.Col("City")] = std::string("Citt\xC3\xA0 di prova");
    v[fx_.Col("Notes")] = Memo(k == 0 ? 20 : 3000, static_cast<char>(k));
    RowId id;
    std::vector<Variant> stored, read;
    JET_RETURN_IF_ERROR(fx_.table->InsertRowLeavingDefinition(v, &id, &stored));
    JET_RETURN_IF_ERROR(fx_.table->ReadRow(id, &read));
    EXPECT_EQ(stored, read) << k;
    EXPECT_FALSE(IsNull(stored[fx_.Col("EmployeeID")])) << k;
    return Status::OK();
  };
  ASSERT_TRUE(fx_.Change([&] { return insert(0); }).ok());
  std::unique_ptr<JetFile> again;
  std::unique_ptr<Table> t;
  ASSERT_TRUE(JetFile::Open(fx_.path, FileOptions(), &again).ok());
  ASSERT_TRUE(again->OpenTable("Employees", &t).ok());
  EXPECT_EQ(t->RowCount(), before);  // the definition was left as it was
  ASSERT_TRUE(fx_.Change([&] {
                   JET_RETURN_IF_ERROR(insert(1));
                   return fx_.table->WriteDefinition();
                 })
                  .ok());
  ASSERT_TRUE(JetFile::Open(fx_.path, FileOptions(), &again).ok());
  ASSERT_TRUE(again->OpenTable("Employees", &t).ok());
  EXPECT_EQ(t->RowCount(), before + 1);  // Reload at the second change read the stored count
}

// Outside a change the definition is not written, not even when it matches
// the file (where no page would change): the caller's slip is reported.
TEST(TableWriteTest, DefinitionWriteOutsideAChangeIsRefused) {
  Fixture fx_;
  if (!fx_.Open("nwind.mdb", "Employees")) GTEST_SKIP() << "nwind.mdb is absent";
  const std::string original = fx::ReadFileBytes(fx_.path);
  const uint32_t before = fx_.table->RowCount();
  for (uint32_t added : {0u, 1u}) {
    fx_.table->mutable_def()->row_count = before + added;
    EXPECT_EQ(fx_.table->WriteDefinition().number(), err::kInternal) << added;
    EXPECT_EQ(fx::ReadFileBytes(fx_.path), original) << added;
  }
  ASSERT_TRUE(fx_.table->Reload().ok());
  EXPECT_EQ(fx_.table->RowCount(), before);
}

TEST(TableWriteTest, DeleteLeavesZeroLengthSlotsAndFreesLongValues) {
  Fixture fx_;
  if (!fx_.Open("nwind.mdb", "Employees")) GTEST_SKIP() << "nwind.mdb is absent";
  auto rows = fx_.Rows();
  ASSERT_GE(rows.size(), 5u);
  const RowId victim = rows[1].first, other = rows[2].first;
  ASSERT_TRUE(fx_.Change([&] {
                   JET_RETURN_IF_ERROR(fx_.table->DeleteRow(victim));
                   return fx_.table->DeleteRow(rows[4].first);
                 })
                  .ok());
  EXPECT_EQ(fx_.table->RowCount(), rows.size() - 2);
  std::shared_ptr<const PageBytes> page;
  ASSERT_TRUE(fx_.file->pager()->Get(victim.page, &page).ok());
  DataPage dp(*page);
  EXPECT_EQ(dp.slot(victim.row) & 0xC000, 0xC000);
  std::string_view bytes;
  ASSERT_TRUE(dp.Row(victim.row, "x", &bytes).ok());
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(dp.free_space(), ComputeFreeSpace(*page));
  std::vector<Variant> v;
  EXPECT_EQ(fx_.table->ReadRow(victim, &v).number(), err::kNoCurrentRecord);
  ASSERT_TRUE(fx_.table->ReadRow(other, &v).ok());  // lower rows moved but read the same
  EXPECT_EQ(v, rows[2].second);
  Status s = fx_.Change([&] { return fx_.table->DeleteRow(victim); });
  EXPECT_EQ(s.number(), err::kNoCurrentRecord);
  // The photos' LVAL rows are gone too: the verifier finds no orphans.
  EXPECT_EQ(NonIndexProblems(fx_.path), std::vector<std::string>{});
  if (fx::UsePeer(fx::Peer::kMdbTools)) {
    EXPECT_EQ(agg::testing::MdbJsonRows(fx_.path, "Employees").size(), rows.size() - 2);
  }
}

TEST(TableWriteTest, UpdateInPlaceThenRelocatedThenMovedAgainThenDeleted) {
  Fixture fx_;
  if (!fx_.Open("nwind.mdb", "Customers")) GTEST_SKIP() << "nwind.mdb is absent";
  auto rows = fx_.Rows();
  const RowId id = rows[0].first;
  const int addr = fx_.Col("Address"), name = fx_.Col("CompanyName");
  auto v = rows[0].second;
  // Smaller: stays in place.
  v[addr] = std::string("Via Roma 1");
  ASSERT_TRUE(fx_.Change([&] { return fx_.table->UpdateRow(id, v); }).ok());
  std::vector<Variant> got;
  ASSERT_TRUE(fx_.table->ReadRow(id, &got).ok());
  EXPECT_EQ(got, v);
  RowBytes rb;
  std::vector<RawValue> raw;
  ASSERT_TRUE(fx_.table->ReadRawRow(id, &rb, &raw).ok());
  EXPECT_EQ(rb.data_at, id);

  // Fill the page so that a longer row cannot stay: grow every row on it.
  const int fax = fx_.Col("Fax");
  ASSERT_TRUE(fx_.Change([&] {
                   for (auto& [rid, values] : rows) {
                     if (rid.page != id.page || rid == id) continue;
                     values[addr] = std::string(60, 'x');
                     values[name] = std::string(40, 'y');
                     values[fax] = std::string(24, 'z');
                     Status s = fx_.table->UpdateRow(rid, values);
                     if (!s.ok()) return s;
                   }
                   return Status::OK();
                 })
                  .ok());
  v[addr] = std::string(60, 'A');
  v[name] = std::string(40, 'B');
  v[fax] = std::string(24, 'C');
  for (int round = 0; round < 3; ++round) {
    v[fx_.Col("City")] = std::string(15, static_cast<char>('a' + round));
    ASSERT_TRUE(fx_.Change([&] { return fx_.table->UpdateRow(id, v); }).ok());
    ASSERT_TRUE(fx_.table->ReadRow(id, &got).ok());
    EXPECT_EQ(got, v);
  }
  ASSERT_TRUE(fx_.table->ReadRawRow(id, &rb, &raw).ok());
  EXPECT_NE(rb.data_at, id) << "the row was expected to move";
  std::shared_ptr<const PageBytes> page;
  ASSERT_TRUE(fx_.file->pager()->Get(id.page, &page).ok());
  EXPECT_EQ(DataPage(*page).slot(id.row) & 0xC000, kSlotOverflow);
  // Each row still appears once, under its own RowId.
  auto after = fx_.Rows();
  ASSERT_EQ(after.size(), rows.size());
  int found = 0;
  for (const auto& [rid, values] : after) found += rid == id && values == v;
  EXPECT_EQ(found, 1);
  EXPECT_EQ(NonIndexProblems(fx_.path), std::vector<std::string>{});
  if (fx::UsePeer(fx::Peer::kMdbReader)) {
    EXPECT_EQ(agg::testing::MdbReaderRows(fx_.path, "Customers").size(), rows.size());
  }
  ASSERT_TRUE(fx_.Change([&] { return fx_.table->DeleteRow(id); }).ok());
  EXPECT_EQ(fx_.Rows().size(), rows.size() - 1);
  EXPECT_EQ(NonIndexProblems(fx_.path), std::vector<std::string>{});
}

TEST(TableWriteTest, UnchangedLongValuesStayWhereTheyAre) {
  Fixture fx_;
  if (!fx_.Open("nwind.mdb", "Employees")) GTEST_SKIP() << "nwind.mdb is absent";
  auto rows = fx_.Rows();
  const RowId id = rows[0].first;
  const int photo = fx_.Col("Photo");
  RowBytes rb;
  std::vector<RawValue> raw;
  ASSERT_TRUE(fx_.table->ReadRawRow(id, &rb, &raw).ok());
  const std::string before(raw[photo].bytes);
  auto v = rows[0].second;
  v[fx_.Col("Title")] = std::string("Capo");
  ASSERT_TRUE(fx_.Change([&] { return fx_.table->UpdateRow(id, v); }).ok());
  ASSERT_TRUE(fx_.table->ReadRawRow(id, &rb, &raw).ok());
  EXPECT_EQ(std::string(raw[photo].bytes), before);
  v[photo] = Binary{"tiny"};
  ASSERT_TRUE(fx_.Change([&] { return fx_.table->UpdateRow(id, v); }).ok());
  std::vector<Variant> got;
  ASSERT_TRUE(fx_.table->ReadRow(id, &got).ok());
  EXPECT_EQ(got, v);
  EXPECT_EQ(NonIndexProblems(fx_.path), std::vector<std::string>{});  // the old photo was freed
}

TEST(TableWriteTest, FailedOrRolledBackChangeLeavesTheFileUntouched) {
  Fixture fx_;
  if (!fx_.Open("testV1997.mdb", "Table1")) GTEST_SKIP() << "testV1997.mdb is absent";
  const std::string original = fx::ReadFileBytes(fx_.path);
  Status s = fx_.Change([&] {
    JET_RETURN_IF_ERROR(fx_.table->InsertRow(fx_.NullRow(), nullptr));
    auto bad = fx_.NullRow();
    bad.pop_back();
    return fx_.table->InsertRow(bad, nullptr);  // wrong arity: the whole change goes
  });
  EXPECT_EQ(s.number(), err::kInvalidArgument);
  EXPECT_EQ(fx::ReadFileBytes(fx_.path), original);
  ASSERT_TRUE(fx_.table->Reload().ok());
  EXPECT_EQ(fx_.table->RowCount(), fx_.Rows().size());
  EXPECT_EQ(fx_.table->InsertRow(fx_.NullRow(), nullptr).number(), err::kInternal);  // no change
}

}  // namespace
}  // namespace jet
