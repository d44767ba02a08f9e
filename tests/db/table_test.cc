/*
 * Tests reading of rows through Table and its cursor, against known values, the stored row counts
 * and, where it can run, mdbtools. A cursor is advanced with Next and then asked for values, raw
 * bytes or the row's RowId, and ReadRow with that RowId must give the same row again. The damage
 * tests alter a copy of a fixture's bytes in memory, open it as a file and expect the scan to
 * return an error instead of rows. Most helpers record failures and go on, while ScanAll hands its
 * Status back to the caller.
 */
#include "db/record/table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "db/page/data_page.h"
#include "db/schema/jet_file.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

namespace fx = agg::testing;

// Every table of every fixture: the scan sees exactly the TDEF's row count,
// and as many rows as mdbtools does.
TEST(TableTest, EveryTableScansItsRowCount) {
  auto files = fx::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  // Asked once for the whole run. Without mdbtools the scan is still held against the row count in
  // each definition.
  bool peers = fx::UsePeer(fx::Peer::kMdbTools);
  int tables = 0;
  for (const auto& name : files) {
    auto f = fx::OpenFixture(name);
    ASSERT_TRUE(f);
    const Catalog* cat = nullptr;
    ASSERT_TRUE(f->GetCatalog(&cat).ok());
    for (const auto& o : cat->objects()) {
      if (!o.is_table()) continue;
      SCOPED_TRACE(name + " / " + o.name);
      std::unique_ptr<Table> t;
      Status s = f->OpenTable(o.name, &t);
      ASSERT_TRUE(s.ok()) << s.ToString();
      auto c = t->NewCursor();
      uint32_t rows = 0;
      std::vector<Variant> values;
      while (true) {
        bool has = false;
        s = c->Next(&has);
        ASSERT_TRUE(s.ok()) << s.ToString();
        if (!has) break;
        // Decoding each row, not just counting it, makes an unreadable column or long value fail
        // here too.
        s = c->Values(&values);
        ASSERT_TRUE(s.ok()) << s.ToString();
        ++rows;
      }
      EXPECT_EQ(rows, t->RowCount());
      // The peer is asked about user tables only; system tables are checked against their own row
      // count alone.
      if (peers && o.is_user_table()) {
        EXPECT_EQ(rows, agg::testing::MdbJsonRows(fx::FixturePath(name), o.name).size());
      }
      ++tables;
    }
  }
  // Keeps the test from passing on a catalog that yields few or no tables.
  EXPECT_GT(tables, 50);
}

template <typename T>
T Get(const std::vector<Variant>& row, const Table& t, const char* column) {
  // A missing column gives -1, which is tested before row[i] is touched. A value of another type
  // is recorded as a failure and answered with T{}, where std::get alone would throw and end the
  // test.
  int i = t.def().FindColumn(column);
  EXPECT_GE(i, 0) << column;
  if (i < 0 || !std::holds_alternative<T>(row[i])) {
    ADD_FAILURE() << column << " has another type";
    return T{};
  }
  return std::get<T>(row[i]);
}

// The first row whose `column` (Long) equals `id`.
std::vector<Variant> RowWithId(const Table& t, const char* column, int32_t id,
                               RowId* at = nullptr) {
  auto c = t.NewCursor();
  int i = t.def().FindColumn(column);
  while (true) {
    bool has = false;
    EXPECT_TRUE(c->Next(&has).ok());
    if (!has) break;
    Variant v;
    EXPECT_TRUE(c->Value(i, &v).ok());
    // The type is tested first because the column may hold Null, on which std::get<int32_t> would
    // throw.
    if (std::holds_alternative<int32_t>(v) && std::get<int32_t>(v) == id) {
      std::vector<Variant> row;
      EXPECT_TRUE(c->Values(&row).ok());
      // Written only when a row matches; otherwise the caller's RowId keeps its old value.
      if (at) *at = c->row_id();
      return row;
    }
  }
  ADD_FAILURE() << "no row with " << column << " = " << id;
  return {};
}

TEST(TableTest, NorthwindValues) {
  auto f = fx::OpenFixture("nwind.mdb");
  if (!f) GTEST_SKIP() << "nwind.mdb is absent";
  std::unique_ptr<Table> orders, employees, umsatz;
  ASSERT_TRUE(f->OpenTable("Orders", &orders).ok());
  ASSERT_TRUE(f->OpenTable("employees", &employees).ok());
  ASSERT_TRUE(f->OpenTable("UMS\xC3\x84TZE", &umsatz).ok());  // Umsätze, case ignored
  // The table reports its stored spelling, not the one it was asked for. The match above also had
  // to fold a letter outside ASCII.
  EXPECT_EQ(umsatz->name(), "Ums\xC3\xA4tze");

  RowId at;
  auto o = RowWithId(*orders, "OrderID", 10330, &at);
  EXPECT_EQ(Get<std::string>(o, *orders, "CustomerID"), "LILAS");
  EXPECT_EQ(Get<DateTime>(o, *orders, "OrderDate").days, 34654.0);  // 1994-11-16
  // Currency is held as a whole number of ten-thousandths: 12.75 * 10000 = 127500, so the
  // comparison is exact.
  EXPECT_EQ(Get<Currency>(o, *orders, "Freight").scaled, 127500);   // 12.75
  EXPECT_EQ(Get<std::string>(o, *orders, "ShipAddress"),
            "Carrera 52 con Ave. Bol\xC3\xADvar #65-98 Llano Largo");
  EXPECT_FALSE(IsNull(o[orders->def().FindColumn("ShipRegion")]));
  std::vector<Variant> again;
  // Reading directly by RowId must agree with what the cursor decoded at that row.
  ASSERT_TRUE(orders->ReadRow(at, &again).ok());
  EXPECT_EQ(again, o);

  auto e = RowWithId(*employees, "EmployeeID", 1);
  EXPECT_EQ(Get<std::string>(e, *employees, "LastName"), "Davolio");
  std::string notes = Get<std::string>(e, *employees, "Notes");
  EXPECT_EQ(notes.size(), 175u);
  EXPECT_EQ(notes.substr(0, 24), "Education includes a BA ");
  // A value of 21626 bytes does not fit on one page, so a full length here means that the pieces
  // of a long-value chain were joined to the end.
  EXPECT_EQ(Get<Binary>(e, *employees, "Photo").bytes.size(), 21626u);
  EXPECT_EQ(Get<std::string>(e, *employees, "Address"), "507 - 20th Ave. E.\r\nApt. 2A");
}

TEST(TableTest, RowLongerThan256BytesReadsThroughItsJumpTable) {
  auto f = fx::OpenFixture("test2V1997.mdb");
  if (!f) GTEST_SKIP() << "test2V1997.mdb is absent";
  std::unique_ptr<Table> t;
  ASSERT_TRUE(f->OpenTable("MSP_PROJECTS", &t).ok());
  // Text from this row is compared by content, as a wrongly computed column offset would give
  // shifted or cut text and not necessarily an error.
  auto row = RowWithId(*t, "PROJ_ID", 1);
  std::string author = Get<std::string>(row, *t, "PROJ_PROP_AUTHOR");
  EXPECT_EQ(author.substr(0, 22), "Jon Iles this is a a v");
  EXPECT_EQ(Get<std::string>(row, *t, "PROJ_NAME"), "Project1");
}

// Overflow headers in the catalog are followed: every object appears once,
// and reading a header's RowId gives the relocated data.
TEST(TableTest, RelocatedCatalogRowsAreSeenOnceUnderTheirHeader) {
  auto files = fx::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  int headers = 0;
  for (const auto& name : files) {
    auto f = fx::OpenFixture(name);
    std::unique_ptr<Table> t;
    ASSERT_TRUE(f->OpenTable("MSysObjects", &t).ok());
    auto c = t->NewCursor();
    std::set<RowId> seen;
    while (true) {
      bool has = false;
      ASSERT_TRUE(c->Next(&has).ok());
      if (!has) break;
      // insert reports false for a RowId already in the set, so a row met a second time under the
      // same header fails here.
      EXPECT_TRUE(seen.insert(c->row_id()).second);
      RowBytes bytes;
      std::vector<RawValue> raw;
      ASSERT_TRUE(t->ReadRawRow(c->row_id(), &bytes, &raw).ok());
      // data_at is where the bytes were found. It differs from the RowId asked for when the slot
      // there only points to a relocated row.
      if (bytes.data_at != c->row_id()) ++headers;
      std::vector<Variant> a, b;
      ASSERT_TRUE(c->Values(&a).ok());
      ASSERT_TRUE(t->ReadRow(c->row_id(), &b).ok());
      EXPECT_EQ(a, b);
    }
    // Together with the check for repeats, this catches a relocated row that is also listed at its
    // new place: the count would be too high.
    EXPECT_EQ(seen.size(), t->RowCount());
  }
  // Without a relocated row in some fixture, the checks above would prove nothing about following
  // headers.
  EXPECT_GT(headers, 0);
}

// Damage to a fixture's bytes in memory: each is a kCorrupt naming the file.
struct Mutation {
  const char* what;
  // Changes the file's bytes in place, by overwriting or by cutting the end off. Both page numbers
  // are passed to every case, and each uses the one it needs.
  std::function<void(std::string* bytes, uint32_t data_page, uint32_t lval_page)> apply;
};

// Overwrites without growing the string, so the bytes from `at` on must already exist. Callers
// give multi-byte numbers low byte first.
void PutAt(std::string* b, size_t at, std::initializer_list<uint8_t> v) {
  std::copy(v.begin(), v.end(), b->begin() + static_cast<std::ptrdiff_t>(at));
}

Status ScanAll(JetFile* f, const std::string& table) {
  std::unique_ptr<Table> t;
  JET_RETURN_IF_ERROR(f->OpenTable(table, &t));
  auto c = t->NewCursor();
  std::vector<Variant> v;
  while (true) {
    bool has = false;
    JET_RETURN_IF_ERROR(c->Next(&has));
    if (!has) return Status::OK();
    // Values is what follows long-value pointers; a scan with Next alone would not bring out
    // damage on long-value pages.
    JET_RETURN_IF_ERROR(c->Values(&v));
  }
}

TEST(TableTest, DamagedPagesAreClearErrors) {
  std::string path = fx::FixturePath("nwind.mdb");
  if (path.empty()) GTEST_SKIP() << "nwind.mdb is absent";
  const std::string original = fx::ReadFileBytes(path);
  // Where Employees' first data page and its first photo's LVAL page are.
  uint32_t data_page = 0, lval_page = 0;
  {
    auto f = fx::OpenFixture("nwind.mdb");
    std::unique_ptr<Table> t;
    ASSERT_TRUE(f->OpenTable("Employees", &t).ok());
    auto c = t->NewCursor();
    bool has = false;
    ASSERT_TRUE(c->Next(&has).ok() && has);
    data_page = c->row_id().page;
    const RawValue& photo = c->raw()[t->def().FindColumn("Photo")];
    // The raw Photo value is a header whose bytes 4 to 7 hold a little-endian pointer, row in the
    // low byte and page above it. For example, 0x00012C05 is row 5 on page 0x12C, or 300.
    lval_page = GetU32(reinterpret_cast<const uint8_t*>(photo.bytes.data()) + 4) >> 8;
    // A page number of 0 would aim the long-value cases below at the start of the file.
    ASSERT_NE(lval_page, 0u);
  }
  const size_t kP = kPageSize;
  Mutation cases[] = {
      {"data page with a wrong type",
       [&](std::string* b, uint32_t d, uint32_t) { (*b)[d * kP] = 0x04; }},
      {"data page owned by another table",
       [&](std::string* b, uint32_t d, uint32_t) {
         PutAt(b, d * kP + 4, {9, 9, 0, 0});
       }},
      {"row offset past the page end",
       [&](std::string* b, uint32_t d, uint32_t) {
         // Reads as 0x1FFF: every offset bit is set and the flag bits above them are clear, so the
         // slot looks like an ordinary row with an impossible offset.
         PutAt(b, d * kP + 10, {0xFF, 0x1F});
       }},
      {"row offset inside the slot table",
       [&](std::string* b, uint32_t d, uint32_t) {
         // Slots begin at byte 10 of the page, so a row starting at byte 2 would overlap them.
         PutAt(b, d * kP + 10, {0x02, 0x00});
       }},
      {"slot count larger than the page",
       [&](std::string* b, uint32_t d, uint32_t) {
         // Reads as 32767 slots, which at two bytes each would take 65534 bytes.
         PutAt(b, d * kP + 8, {0xFF, 0x7F});
       }},
      {"long-value chain that loops",
       [&](std::string* b, uint32_t, uint32_t l) {
         // Every LVAL row on that page points back to the page's row 0.
         uint16_t n = static_cast<uint16_t>((*b)[l * kP + 8] | ((*b)[l * kP + 9] << 8));
         for (uint16_t i = 0; i < n; ++i) {
           uint16_t slot =
               GetU16(reinterpret_cast<const uint8_t*>(b->data()) + l * kP + 10 + 2 * i);
           // The mask strips the slot's flag bits and leaves the row's offset. A chain piece
           // starts with the pointer to the next one, so for page 300 the bytes 0, 0x2C, 0x01, 0
           // read as 0x00012C00: row 0 of page 300. The top byte is written as 0, which suits page
           // numbers below 65536.
           PutAt(b, l * kP + (slot & 0x1FFF),
                 {0, static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8), 0});
         }
       }},
      {"long value on a page that is not a long-value page",
       [&](std::string* b, uint32_t, uint32_t l) {
         PutAt(b, l * kP + 4, {1, 0, 0, 0});
       }},
      {"file cut short before a data page",
       [&](std::string* b, uint32_t d, uint32_t) { b->resize(d * kP); }},
      {"file cut short before a long-value page",
       [&](std::string* b, uint32_t, uint32_t l) { b->resize(l * kP); }},
  };
  for (const auto& m : cases) {
    SCOPED_TRACE(m.what);
    std::string bytes = original;
    m.apply(&bytes, data_page, lval_page);
    std::unique_ptr<PageFile> file;
    ASSERT_TRUE(PageFileFromBytes("damaged.mdb", bytes, &file).ok());
    std::unique_ptr<JetFile> f;
    // Opening must still succeed, since the damage lies in pages of one table; the error is due
    // when that table is scanned.
    ASSERT_TRUE(JetFile::Open(std::move(file), &f).ok());
    Status s = ScanAll(f.get(), "Employees");
    EXPECT_EQ(s.number(), err::kCorrupt) << s.ToString();
    EXPECT_NE(s.description().find("damaged.mdb"), std::string::npos) << s.description();
  }
}

TEST(TableTest, RandomBytesAreNotADatabase) {
  std::string bytes(4 * kPageSize, '\0');
  uint32_t x = 12345;
  // A fixed seed gives the same bytes on every run. The unsigned product wraps modulo 2^32, and
  // the top eight bits are taken because the low bits of such a generator repeat after short
  // periods.
  for (auto& c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::unique_ptr<PageFile> file;
  ASSERT_TRUE(PageFileFromBytes("noise.mdb", bytes, &file).ok());
  std::unique_ptr<JetFile> f;
  Status s = JetFile::Open(std::move(file), &f);
  // Bytes that were never a database get their own error number, apart from the kCorrupt given for
  // a damaged one.
  EXPECT_EQ(s.number(), err::kUnrecognizedFormat);
  EXPECT_NE(s.description().find("noise.mdb"), std::string::npos);
}

}  // namespace
}  // namespace jet
