// The global map in both its forms: inline while page 1 holds its bitmap,
// then a reference map to bitmap pages once the file outgrows that (about
// 15,000 pages). A file grown past the switch is clean to every judge, and
// each kind of damage to a reference map is reported naming what is wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "db/check/check.h"
#include "db/page/data_page.h"
#include "db/page/usage_map.h"
#include "tests/db/support/jetdump.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/command.h"
#include "tests/support/files.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace {

using agg::testing::TempDir;
using jet::kPageSize;

// Row numbers run from 0 to 16499, so five digits hold each one. The count must stay high enough
// for the file to pass 16,000 pages and reach the map's second segment, which the tests below
// assert.
constexpr int kWideRows = 16500;  // one row a page: past the inline map's ~15,000 pages

// A failed run is recorded as a test failure with its command line and stderr, and the false
// result lets callers stop a chain of commands early.
bool Jetdb(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {agg::testing::JetdbPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  agg::testing::CommandResult r = agg::testing::RunProgram(argv);
  EXPECT_TRUE(r.ok()) << agg::testing::CommandLine(argv) << ": " << r.err;
  return r.ok();
}

// A file of kWideRows rows of 7 x 250 characters, imported by jetdb.
std::string MakeWideFile(const TempDir& dir) {
  const std::string db = dir.File("wide.mdb"), csv = dir.File("wide.csv");
  {
    // The enclosing block closes the stream, so the whole CSV is on disk before jetdb, a separate
    // process, imports it. Binary mode keeps the line ends as plain \n on every platform.
    std::ofstream out(csv, std::ios::binary);
    out << "A,B,C,D,E,F,G\n";
    for (int i = 0; i < kWideRows; ++i) {
      char head[8];
      std::snprintf(head, sizeof head, "%05d", i);
      // Five digits and 245 x's make 250 characters. Seven such values take 1,750, more than half
      // a page, so two rows can't share one.
      const std::string v = head + std::string(245, 'x');
      out << v << ',' << v << ',' << v << ',' << v << ',' << v << ',' << v << ',' << v << '\n';
    }
  }
  // The steps depend on each other and stop at the first that fails. The empty path returned then
  // ends up as empty bytes_, which SetUp turns into a failure.
  if (!Jetdb({"create", db}) ||
      !Jetdb({"exec", db,
              "Create table Wide (Id counter, A text(255), B text(255), C text(255), "
              "D text(255), E text(255), F text(255), G text(255), constraint PK primary key "
              "(Id))"}) ||
      !Jetdb({"import", db, "Wide", csv})) {
    return "";
  }
  return db;
}

// The wide file is built once for the suite, as making it is slow work. Tests share bytes_ and
// must damage only their own copies.
class GlobalMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    path_ = new std::string(MakeWideFile(*dir_));
    bytes_ = new std::string(path_->empty() ? "" : agg::testing::ReadFileBytes(*path_));
  }
  static void TearDownTestSuite() {
    delete bytes_;
    delete path_;
    delete dir_;
  }
  // A fatal failure here keeps the test body from running, so no test computes offsets into an
  // empty string.
  void SetUp() override { ASSERT_FALSE(bytes_->empty()) << "the wide file was not made"; }

  static TempDir* dir_;
  static std::string* path_;
  static std::string* bytes_;
};
TempDir* GlobalMapTest::dir_ = nullptr;
std::string* GlobalMapTest::path_ = nullptr;
std::string* GlobalMapTest::bytes_ = nullptr;

// Where page 1's row 0 lies in the file's bytes.
size_t GlobalRowOffset(const std::string& bytes) {
  // Page 1 starts one page into the file. The first two bytes after its header are row 0's entry,
  // whose low 13 bits are the offset within the page: 0x4700 would give 0x0700, or 1792.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + kPageSize;
  return kPageSize + (jet::GetU16(p + jet::kDataPageHeaderSize) & 0x1FFF);
}
// Byte 0 of the row is the map type and four-byte page numbers follow, so pointer 1 lies 5 bytes
// into the row. This reading holds only for a reference map; 0 means the segment has no bitmap
// page.
uint32_t Pointer(const std::string& bytes, int k) {
  return jet::GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + GlobalRowOffset(bytes) + 1 +
                     4 * k);
}
void SetPointer(std::string* bytes, int k, uint32_t page) {
  jet::PutU32(reinterpret_cast<uint8_t*>(bytes->data()) + GlobalRowOffset(*bytes) + 1 + 4 * k,
              page);
}
// The global map's bit for `page` (set = free), on its segment's bitmap page.
void SetFree(std::string* bytes, uint32_t page, bool free) {
  // The segment's pointer must still name a bitmap page: with 0 there, the write would land in
  // page 0.
  const uint32_t bitmap = Pointer(*bytes, static_cast<int>(page / jet::kBitmapPageBits));
  const uint32_t bit = page % jet::kBitmapPageBits;
  // The bits start after a 4-byte page header, lowest bit first: bit 10 is in byte 5 of the page,
  // under mask 0x04.
  uint8_t& b = reinterpret_cast<uint8_t&>((*bytes)[size_t{bitmap} * kPageSize + 4 + bit / 8]);
  b = free ? (b | (1u << (bit % 8))) : (b & ~(1u << (bit % 8)));
}

// Damage is expected in the report's problems, while the status stays ok.
jet::CheckReport Check(const std::string& bytes) {
  jet::CheckReport report;
  EXPECT_TRUE(jet::CheckBytes("wide.mdb", bytes, &report).ok());
  return report;
}

std::string Lines(const jet::CheckReport& r) {
  std::string out;
  for (const std::string& p : r.problems) out += "  " + p + "\n";
  return out;
}

TEST_F(GlobalMapTest, GrownPastTheSwitchTheMapIsAReferenceMapEveryJudgeAccepts) {
  const std::string& bytes = *bytes_;
  // These are assertions because the pointers read next mean nothing unless the map has switched
  // form.
  ASSERT_GT(bytes.size() / kPageSize, 16000u);
  ASSERT_EQ(bytes[GlobalRowOffset(bytes)], jet::kMapTypeReference);
  EXPECT_NE(Pointer(bytes, 0), 0u);
  EXPECT_NE(Pointer(bytes, 1), 0u);  // the file reaches the second segment

  jet::CheckReport report;
  ASSERT_TRUE(jet::CheckDatabase(*path_, &report).ok());
  EXPECT_TRUE(report.clean()) << Lines(report);
  EXPECT_GT(report.stats.rows, static_cast<uint64_t>(kWideRows));  // the catalog's too
  if (agg::testing::UsePeer(agg::testing::Peer::kVerifier)) {
    EXPECT_EQ(agg::testing::CheckerProblems(*path_), "");
  }
  if (agg::testing::UseJetdump()) {
    EXPECT_EQ(agg::testing::JetdumpProblems(*path_), "");
  }
  if (agg::testing::UsePeer(agg::testing::Peer::kMdbTools)) {
    EXPECT_EQ(agg::testing::MdbJsonRows(*path_, "Wide").size(), static_cast<size_t>(kWideRows));
  }
}

TEST_F(GlobalMapTest, EachDamageToTheReferenceMapIsReported) {
  // Pages count from 0, so this is also the number of the first page past the end.
  const uint32_t pages = static_cast<uint32_t>(bytes_->size() / kPageSize);
  const uint32_t first = Pointer(*bytes_, 0), second = Pointer(*bytes_, 1);
  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
    // Text that must occur somewhere in the problems; one damage may cause others to be reported
    // too.
    std::string says;
  } cases[] = {
      {"a bitmap page past the end", [&](std::string* b) { SetPointer(b, 1, pages + 5); },
       "bitmap page " + std::to_string(pages + 5)},
      {"a bitmap page that is a TDEF", [](std::string* b) { SetPointer(b, 1, 2); },
       "page 2 is not a bitmap page"},
      {"one bitmap page for two segments", [&](std::string* b) { SetPointer(b, 1, first); },
       "bitmap page " + std::to_string(first) + " is named for two segments"},
      {"a used page marked free", [](std::string* b) { SetFree(b, 2, true); }, "page 2: owned by"},
      {"a bitmap page marked free", [&](std::string* b) { SetFree(b, second, true); },
       "page " + std::to_string(second) + ": owned by the global map (bitmap page)"},
      {"a page past the end marked used", [&](std::string* b) { SetFree(b, pages + 1, false); },
       "page " + std::to_string(pages + 1) + ", past the end of the file, is marked used"},
      {"a segment left out", [](std::string* b) { SetPointer(b, 0, 0); },
       "marked free in the global map"},
      {"a bitmap page's header", [&](std::string* b) { (*b)[size_t{first} * kPageSize + 1] = 0; },
       "does not start with 05 01 00 00"},
      {"a used page nothing owns",
       [&](std::string* b) {
         // The appended page takes number `pages`, so the bit cleared next belongs to a page
         // inside the file and not to one past its end.
         b->append(kPageSize, '\0');
         SetFree(b, pages, false);
       },
       "page " + std::to_string(pages) + ": marked used in the global map but nothing owns it"},
  };
  // The undamaged bytes must be clean, or the cases below would prove nothing.
  EXPECT_TRUE(Check(*bytes_).clean()) << Lines(Check(*bytes_));
  for (const Case& c : cases) {
    // A fresh copy keeps one case's damage out of the next.
    std::string bytes = *bytes_;
    c.damage(&bytes);
    jet::CheckReport report = Check(bytes);
    EXPECT_FALSE(report.clean()) << c.what;
    EXPECT_NE(Lines(report).find(c.says), std::string::npos)
        << c.what << ": wanted \"" << c.says << "\" in\n"
        << Lines(report);
  }
}

// Jet's inline global map starts at page 0; one from elsewhere is damage.
TEST(GlobalMapInline, AnInlineMapNotFromPageZeroIsReported) {
  TempDir dir;
  ASSERT_TRUE(Jetdb({"create", dir.File("small.mdb")}));
  std::string bytes = agg::testing::ReadFileBytes(dir.File("small.mdb"));
  EXPECT_TRUE(Check(bytes).clean()) << Lines(Check(bytes));
  // An inline map keeps its starting page in the four bytes after the type byte, where a reference
  // map has its first pointer.
  jet::PutU32(reinterpret_cast<uint8_t*>(bytes.data()) + GlobalRowOffset(bytes) + 1, 8);
  EXPECT_NE(Lines(Check(bytes)).find("an inline map from page 8, not from page 0"),
            std::string::npos)
      << Lines(Check(bytes));
}

}  // namespace
