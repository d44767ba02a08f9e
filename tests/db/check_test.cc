// The database check: untouched fixtures are clean (as the independent
// verifier also finds), each kind of targeted damage to a fixture copy is
// reported naming the damaged thing, and random damage never crashes or hangs.
#include "db/check/check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "db/schema/catalog.h"
#include "db/page/data_page.h"
#include "db/index/index_page.h"
#include "db/record/long_value.h"
#include "db/record/row.h"
#include "db/record/table_def.h"
#include "db/page/usage_map.h"
#include "tests/support/deferred_judge.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace {

using jet::kPageSize;
using jet::PageBytes;
using jet::RowId;

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// Writes a row id as page:row, so page 12, row 3 gives "12:3". The mutations build their expected
// words from this, so it must match the form the check prints.
std::string Text(RowId id) { return std::to_string(id.page) + ":" + std::to_string(id.row); }

// A fixture's bytes, damaged in memory, with lookups through the engine's
// own readers so each mutation can find what it damages.
class Db {
 public:
  explicit Db(std::string bytes) : bytes_(std::move(bytes)) {}

  const std::string& bytes() const { return bytes_; }
  std::string* mutable_bytes() { return &bytes_; }
  uint32_t page_count() const { return static_cast<uint32_t>(bytes_.size() / kPageSize); }
  // The pointer goes straight into the stored bytes, so writing through it is damage done at once.
  // It holds only until the string grows, as it does when a mutation appends a page.
  uint8_t* At(uint32_t page, size_t off) {
    return reinterpret_cast<uint8_t*>(&bytes_[size_t{page} * kPageSize + off]);
  }
  // Gives a copy, so edits to it change nothing until Put writes them back. The page number must
  // be below page_count(), because neither this nor Put checks it.
  PageBytes Page(uint32_t n) const {
    PageBytes p;
    std::memcpy(p.data(), bytes_.data() + size_t{n} * kPageSize, kPageSize);
    return p;
  }
  void Put(uint32_t n, const PageBytes& p) {
    std::memcpy(&bytes_[size_t{n} * kPageSize], p.data(), kPageSize);
  }

  // Name and TDEF of every table in the catalog, system tables included.
  std::vector<std::pair<std::string, jet::TableDef>> Tables() const {
    // A catalog that cannot be read gives an empty list, and a table whose definition cannot be
    // read is left out. Lookups made after damage can therefore return fewer tables than the
    // fixture has.
    std::vector<std::pair<std::string, jet::TableDef>> out;
    auto pager = NewPager();
    jet::Catalog catalog;
    if (!jet::Catalog::Read(pager.get(), jet::CodePage(), &catalog).ok()) return out;
    for (const auto& o : catalog.objects()) {
      if (o.type != jet::kObjectTypeTable) continue;
      jet::TableDef def;
      if (jet::TableDef::Read(pager.get(), o.tdef_page(), jet::CodePage(), &def).ok()) {
        out.emplace_back(o.name, std::move(def));
      }
    }
    return out;
  }
  jet::TableDef Table(const std::string& name) const {
    for (auto& [n, def] : Tables()) {
      if (n == name) return def;
    }
    // Records a failure but does not stop the caller, which goes on with an empty definition. The
    // name must match exactly, unlike a lookup through the catalog.
    ADD_FAILURE() << "no table " << name;
    return {};
  }
  std::vector<uint32_t> MapPages(uint32_t pointer) const {
    auto pager = NewPager();
    jet::UsageMap map;
    EXPECT_TRUE(jet::UsageMap::Read(pager.get(), pointer, &map).ok());
    return map.Pages();
  }

  // File offset of the start of row `id`.
  size_t RowOffset(RowId id) {
    // The slot table starts at byte 10 of a data page with two bytes for each row, so the slot of
    // row 3 is at byte 16. The mask keeps the low 13 bits, the row's offset in the page, and drops
    // the flag bits above them.
    return size_t{id.page} * kPageSize + (jet::GetU16(At(id.page, 10 + 2 * id.row)) & 0x1FFF);
  }
  // Sets or clears page `page`'s bit in the inline map at `pointer`.
  void SetMapBit(uint32_t pointer, uint32_t page, bool on) {
    uint8_t* row = reinterpret_cast<uint8_t*>(&bytes_[RowOffset(RowId::FromPointer(pointer))]);
    // Only a map whose first byte is 0 has its bits in the row itself. For another kind this fails
    // and returns from here alone, leaving the bytes unchanged while the calling mutation carries
    // on.
    ASSERT_EQ(row[0], 0) << "not an inline map";
    // Bytes 1 to 4 hold the first page the map covers and the bits start at byte 5, lowest bit
    // first. With a start page of 0, page 13 is bit 5 of byte 6, since 13 / 8 is 1 and 13 % 8 is
    // 5. The subtraction is unsigned, so the page must not lie below the start page.
    const uint32_t i = page - jet::GetU32(row + 1);
    if (on) {
      row[5 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    } else {
      row[5 + i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
    }
  }

 private:
  // Each lookup builds its own pager from the bytes as they are now and drops it afterwards. No
  // page cached by an earlier lookup can hide damage done since.
  std::unique_ptr<jet::Pager> NewPager() const {
    std::unique_ptr<jet::PageFile> file;
    EXPECT_TRUE(jet::PageFileFromBytes("db", bytes_, &file).ok());
    return std::make_unique<jet::Pager>(std::move(file));
  }
  std::string bytes_;
};

// Where things are in a fixture.
struct IndexAt {
  jet::TableDef def;
  size_t index = 0;
  uint32_t root = 0;
};

// The first real index (in catalog order) whose root page satisfies `pred`.
bool FindIndex(const Db& db,
               const std::function<bool(const jet::IndexPage&, const jet::RealIndexDef&)>& pred,
               IndexAt* out) {
  // Pages that do not decode are passed over rather than failing the test. When nothing matches,
  // `out` is left as it was, so callers must test the result before using it.
  for (auto& [name, def] : db.Tables()) {
    for (size_t i = 0; i < def.real_indexes.size(); ++i) {
      jet::IndexPage root;
      const uint32_t n = def.real_indexes[i].root_page;
      if (!jet::DecodeIndexPage("db", n, db.Page(n), &root).ok()) continue;
      if (pred(root, def.real_indexes[i])) {
        *out = IndexAt{def, i, n};
        return true;
      }
    }
  }
  return false;
}

// Decodes page n, lets `edit` change it, encodes it back: the page stays
// well-formed, so only the change itself is wrong.
void EditIndexPage(Db* db, uint32_t n, const std::function<void(jet::IndexPage*)>& edit) {
  // A failed decode or encode returns before Put, so the page is either replaced whole by a valid
  // encoding or not touched. `edit` runs at most once, which lets callers pick up values from
  // inside it.
  jet::IndexPage p;
  ASSERT_TRUE(jet::DecodeIndexPage("db", n, db->Page(n), &p).ok());
  edit(&p);
  PageBytes out;
  ASSERT_TRUE(jet::EncodeIndexPage(p, &out).ok());
  db->Put(n, out);
}

// A leaf of some index with at least `entries` entries (the root if it is one).
bool FindLeaf(const Db& db, size_t entries, bool unique, IndexAt* at, uint32_t* leaf) {
  // Only root pages are tried, so this finds indexes that consist of a single leaf. After a match
  // the comma expression stores the root as the leaf and yields true. Without one, && stops first
  // and `leaf` stays unset.
  return FindIndex(
             db,
             [&](const jet::IndexPage& root, const jet::RealIndexDef& x) {
               return root.leaf && root.entries.size() >= entries && (!unique || x.unique());
             },
             at) &&
         (*leaf = at->root, true);
}

// A live row holding a long value of storage kind `kind` (0x80 inline,
// 0x40 single row, 0 chain): the file offset of its 12-byte header.
struct LongValueAt {
  std::string table;
  jet::TableDef def;
  size_t column = 0;
  RowId row;
  size_t header = 0;  // file offset
  uint32_t lval = 0;  // first LVAL row pointer
};
bool FindLongValue(const Db& db, uint32_t kind, LongValueAt* out) {
  for (auto& [name, def] : db.Tables()) {
    for (uint32_t n : db.MapPages(def.owned_map)) {
      PageBytes page = db.Page(n);
      jet::DataPage dp(page);
      for (uint16_t s = 0; s < dp.slot_count(); ++s) {
        std::string_view row;
        // Either of the two top slot bits marks something other than an ordinary live row, such as
        // an overflow header, so those slots are skipped. So are rows that cannot be read or split
        // into columns.
        if ((dp.slot(s) & 0xC000) != 0 || !dp.Row(s, "", &row).ok()) continue;
        std::vector<jet::RawValue> raw;
        if (!jet::CrackRow(def, row, "", &raw).ok()) continue;
        for (size_t c = 0; c < def.columns.size(); ++c) {
          // A long value's column holds a 12-byte header: the length with the storage kind in its
          // top two bits, then a row pointer at byte 4. Shorter values have no full header to read
          // or damage.
          if (!def.columns[c].is_long_value() || !raw[c].present || raw[c].bytes.size() < 12)
            continue;
          const auto* h = reinterpret_cast<const uint8_t*>(raw[c].bytes.data());
          if ((jet::GetU32(h) & 0xC0000000u) != kind) continue;
          // The cracked value points into the local page copy, so the pointer difference is the
          // header's offset within the page. Adding the page's start turns it into a file offset,
          // which stays useful after the copy is gone.
          const size_t off = static_cast<size_t>(h - page.data());
          *out = LongValueAt{name,
                             def,
                             c,
                             RowId{n, static_cast<uint8_t>(s)},
                             size_t{n} * kPageSize + off,
                             jet::GetU32(h + 4)};
          return true;
        }
      }
    }
  }
  return false;
}

// A mutation damages a copy of `fixture` and returns the words the check's
// problems must contain (each in some line); empty = it found nothing to damage.
struct Mutation {
  const char* name;
  const char* fixture;
  std::function<std::vector<std::string>(Db*)> apply;
};

uint32_t FirstDataPage(const Db& db, const jet::TableDef& def) {
  // Throws if the table owns no pages, so it suits only tables known to hold data.
  return db.MapPages(def.owned_map).at(0);
}

std::vector<Mutation> Mutations() {
  const char* kComp = "compIndexTestV1997.mdb";
  const char* kMemo = "test2V1997.mdb";
  return {
      {"owned page marked free", kComp,
       [](Db* db) -> std::vector<std::string> {
         // A set bit in the global map means free, and a clear one means used. Table1's own map
         // still claims this page, so the two maps contradict each other.
         const uint32_t p = FirstDataPage(*db, db->Table("Table1"));
         db->SetMapBit(jet::kGlobalMapPointer, p, true);
         return {"page " + std::to_string(p) + ": owned by table 'Table1'", "marked free"};
       }},
      {"used page nothing owns", kComp,
       [](Db* db) -> std::vector<std::string> {
         // The count is taken before the file grows because it is also the number of the page
         // about to be added. A file of 100 pages has pages 0 to 99, and the new one is page 100.
         // Clearing its bit marks it used, though no map claims it.
         const uint32_t p = db->page_count();
         db->mutable_bytes()->append(kPageSize, '\0');
         db->SetMapBit(jet::kGlobalMapPointer, p, false);
         return {"page " + std::to_string(p) +
                 ": marked used in the global map but nothing owns it"};
       }},
      {"page past the end marked used", kComp,
       [](Db* db) -> std::vector<std::string> {
         // Pages are numbered from 0, so in a file of 100 pages this clears the bit of page 103,
         // four past the last real page.
         db->SetMapBit(jet::kGlobalMapPointer, db->page_count() + 3, false);
         return {"page " + std::to_string(db->page_count() + 3) + ", past the end of the file"};
       }},
      {"page owned by two tables", kComp,
       [](Db* db) -> std::vector<std::string> {
         const uint32_t p = FirstDataPage(*db, db->Table("Table1"));
         // In a table's owned map a set bit means the page belongs to that table. The page header
         // has room for only one owner, so besides the double claim its owner field must disagree
         // with one of the two tables.
         db->SetMapBit(db->Table("MSysObjects").owned_map, p, true);
         return {"page " + std::to_string(p) + ": owned by both", "owner field"};
       }},
      {"map row used by two tables", kComp,
       [](Db* db) -> std::vector<std::string> {
         const jet::TableDef t = db->Table("Table1");
         // Overwrites a map pointer in Table1's definition with the one MSysObjects uses for its
         // free map. Both definitions then name the same map row.
         jet::PutU32(db->At(t.page, 39), db->Table("MSysObjects").free_map);
         return {"used by both", "Table1"};
       }},
      {"map row nothing uses", kMemo,
       [](Db* db) -> std::vector<std::string> {
         const jet::TableDef t = db->Table("MSP_PROJECTS");
         // The free-space map of the first memo column, found by its bytes in the TDEF.
         const jet::LongValueMaps& m = t.long_value_maps.at(0);
         // Rebuilds the ten bytes the definition stores for this column: a two-byte column number,
         // then the four-byte pointers to the owned map and the free map. All three together make
         // a chance match elsewhere unlikely.
         std::string pattern(10, '\0');
         jet::PutU16(reinterpret_cast<uint8_t*>(&pattern[0]), m.column_number);
         jet::PutU32(reinterpret_cast<uint8_t*>(&pattern[2]), m.owned_map);
         jet::PutU32(reinterpret_cast<uint8_t*>(&pattern[6]), m.free_map);
         const size_t at = db->bytes().find(pattern, size_t{t.page} * kPageSize);
         // Without a match there is nothing to overwrite, and a free-map pointer that is already 0
         // leaves no map row to strand.
         if (at == std::string::npos || m.free_map == 0) return {};
         // Zeroes only the free-map pointer, six bytes into the match. The map row stays live on
         // its page, but no definition refers to it any more.
         jet::PutU32(reinterpret_cast<uint8_t*>(&(*db->mutable_bytes())[at + 6]), 0);
         return {"usage-map row " + Text(RowId::FromPointer(m.free_map)) + ": a live map that no"};
       }},
      {"row count", kComp,
       [](Db* db) -> std::vector<std::string> {
         const jet::TableDef t = db->Table("Table1");
         // The stored count goes up by one while the rows stay as they are, so the check has to
         // count the rows to notice. The message must quote the stored, wrong number.
         jet::PutU32(db->At(t.page, 12), t.row_count + 1);
         return {"table 'Table1'", "row count is " + std::to_string(t.row_count + 1)};
       }},
      {"TDEF table type", kComp,
       [](Db* db) -> std::vector<std::string> {
         *db->At(db->Table("Table1").page, 20) = 'X';
         // 88 is the character code of the 'X' just written.
         return {"table 'Table1'", "table type byte is 88"};
       }},
      {"TDEF chain loops", kComp,
       [](Db* db) -> std::vector<std::string> {
         // The definition is read before the damage because the lookup itself follows this chain.
         // Bytes 4 to 7 link to the next page of the definition, and pointing them at the page
         // itself makes a walk that never ends unless the reader detects it.
         const jet::TableDef t = db->Table("Table1");
         jet::PutU32(db->At(t.page, 4), t.page);
         return {"table 'Table1'", "loops"};
       }},
      {"data page free space", kComp,
       [](Db* db) -> std::vector<std::string> {
         const uint32_t p = FirstDataPage(*db, db->Table("Table1"));
         *db->At(p, 2) += 1;
         // Adding one to the low byte always changes the two-byte field, even when it wraps from
         // 255 to 0. The rows are untouched, so the field no longer agrees with the space really
         // left.
         return {"page " + std::to_string(p) + " (table 'Table1'", "free-space field"};
       }},
      {"data page owner", kComp,
       [](Db* db) -> std::vector<std::string> {
         const uint32_t p = FirstDataPage(*db, db->Table("Table1"));
         jet::PutU32(db->At(p, 4), 2);
         return {"page " + std::to_string(p) + " (table 'Table1'", "owner field is 2"};
       }},
      {"slot outside the page", kComp,
       [](Db* db) -> std::vector<std::string> {
         const uint32_t p = FirstDataPage(*db, db->Table("Table1"));
         // Byte 10 is the slot of row 0. 0x1FFF leaves the flag bits clear, so the row still
         // counts as live, and sets every offset bit, giving offset 8191, which is beyond the end
         // of the page.
         jet::PutU16(db->At(p, 10), 0x1FFF);
         return {"page " + std::to_string(p), "outside the page"};
       }},
      {"row deleted, index entries left", kComp,
       [](Db* db) -> std::vector<std::string> {
         const uint32_t p = FirstDataPage(*db, db->Table("Table1"));
         PageBytes page = db->Page(p);
         if (!jet::DeleteRowBytes(&page, 0)) return {};  // reported as nothing to damage
         db->Put(p, page);
         // Only the data page changes. The definition still counts the row and the indexes still
         // point to it, so both complaints must appear.
         return {"row count", "points to row " + Text(RowId{p, 0}) + ", not a live row"};
       }},
      {"index entry removed", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         // Two entries are required so that the leaf still has one after the removal and the gap
         // is the only damage.
         if (!FindLeaf(*db, 2, false, &at, &leaf)) return {};
         RowId gone;
         EditIndexPage(db, leaf, [&](jet::IndexPage* p) {
           // The row id is saved before the erase, because afterwards entries[1] is another entry
           // or none at all.
           gone = p->entries[1].row;
           p->entries.erase(p->entries.begin() + 1);
         });
         return {"row " + Text(gone) + " has no entry"};
       }},
      {"index entry duplicated", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         if (!FindLeaf(*db, 2, false, &at, &leaf)) return {};
         RowId twice;
         EditIndexPage(db, leaf, [&](jet::IndexPage* p) {
           twice = p->entries[1].row;
           // The inserted value is an element of the same vector. std::vector::insert allows that
           // for a single element, even if it has to move its storage.
           p->entries.insert(p->entries.begin() + 1, p->entries[1]);
         });
         // One copy breaks two rules: a row has one entry in an index, and entries must rise
         // strictly, so an equal neighbour is wrong too.
         return {"row " + Text(twice) + " has a second entry", "repeats the entry before it"};
       }},
      {"index entries out of order", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         if (!FindLeaf(*db, 2, false, &at, &leaf)) return {};
         EditIndexPage(db, leaf,
                       [](jet::IndexPage* p) { std::swap(p->entries[0], p->entries[1]); });
         return {"page " + std::to_string(leaf), "is below the entry before it"};
       }},
      {"index key byte wrong", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         // Three entries give entry 1 a neighbour on each side. As the order still holds, only
         // building the key again from the row's values can show the damage.
         if (!FindLeaf(*db, 3, false, &at, &leaf)) return {};
         RowId row;
         EditIndexPage(db, leaf, [&](jet::IndexPage* p) {
           row = p->entries[1].row;
           p->entries[1].key.push_back('\x01');  // still between its neighbours
         });
         return {"of row " + Text(row) + " differs from the key its values give"};
       }},
      {"unique index duplicate key", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         if (!FindLeaf(*db, 2, true, &at, &leaf)) return {};
         EditIndexPage(db, leaf, [](jet::IndexPage* p) {
           // Once the keys are equal, the rows decide the order, so the lower row goes first. Rows
           // 9:3 and 9:1 become 9:1 and 9:3, which keeps a complaint about order from standing in
           // for the one about uniqueness.
           if (p->entries[1].row < p->entries[0].row)
             std::swap(p->entries[0].row, p->entries[1].row);
           p->entries[1].key = p->entries[0].key;
         });
         return {"in a unique index"};
       }},
      {"intermediate entry differs from child", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         if (!FindIndex(
                 *db,
                 [](const jet::IndexPage& r, const jet::RealIndexDef&) {
                   return !r.leaf && !r.entries.empty();
                 },
                 &at))
           return {};
         // An intermediate entry repeats the last entry of its child page. Flipping the lowest bit
         // always gives a different row number that still fits its byte: 4 becomes 5, and 5
         // becomes 4.
         EditIndexPage(db, at.root, [](jet::IndexPage* p) { p->entries[0].row.row ^= 1; });
         return {"page " + std::to_string(at.root), "differs from the last entry of child page"};
       }},
      {"intermediate page without tail", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         if (!FindIndex(
                 *db, [](const jet::IndexPage& r, const jet::RealIndexDef&) { return !r.leaf; },
                 &at))
           return {};
         // The tail is the page that follows the last entry's child, so an intermediate page needs
         // one even when all its entries are sound.
         EditIndexPage(db, at.root, [](jet::IndexPage* p) { p->tail = 0; });
         return {"page " + std::to_string(at.root), "without a tail leaf"};
       }},
      {"leaf link broken", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         if (!FindIndex(
                 *db,
                 [](const jet::IndexPage& r, const jet::RealIndexDef&) {
                   return !r.leaf && !r.entries.empty();
                 },
                 &at))
           return {};
         jet::IndexPage root;
         if (!jet::DecodeIndexPage("db", at.root, db->Page(at.root), &root).ok()) return {};
         // The root has at least one entry as well as a tail, so its first child has a page to its
         // right. A next link of 0 there cuts the chain although the tree above it is intact.
         const uint32_t first = root.entries[0].child;
         EditIndexPage(db, first, [](jet::IndexPage* p) { p->next = 0; });
         return {"page " + std::to_string(first), "next-leaf link is 0"};
       }},
      {"index page free space", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         if (!FindLeaf(*db, 1, false, &at, &leaf)) return {};
         *db->At(leaf, 2) += 1;
         return {"page " + std::to_string(leaf), "free-space field"};
       }},
      {"index page not in its map", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         if (!FindLeaf(*db, 1, false, &at, &leaf)) return {};
         // In an index's map a clear bit means the page is not the index's, whereas in the global
         // map it means used. The root pointer still leads to the page, so tree and map disagree.
         db->SetMapBit(at.def.real_indexes[at.index].usage_map, leaf, false);
         return {"page " + std::to_string(leaf), "in the tree but not in the index's map"};
       }},
      {"index page owner", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         if (!FindLeaf(*db, 1, false, &at, &leaf)) return {};
         jet::PutU32(db->At(leaf, 4), 1);
         return {"page " + std::to_string(leaf), "owner field is 1"};
       }},
      {"index page type", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         uint32_t leaf;
         if (!FindLeaf(*db, 1, false, &at, &leaf)) return {};
         *db->At(leaf, 0) = 0x01;
         return {"index page " + std::to_string(leaf), "not an index page"};
       }},
      {"null key in a required index", kComp,
       [](Db* db) -> std::vector<std::string> {
         IndexAt at;
         // The page contents do not matter here, only the index's flag, so any depth of tree will
         // do.
         if (!FindIndex(
                 *db,
                 [](const jet::IndexPage&, const jet::RealIndexDef& x) {
                   return (x.flags & jet::kIndexFlagRequired) != 0;
                 },
                 &at))
           return {};
         // Clear the first key column's null-mask bit in the table's first row.
         const uint32_t p = FirstDataPage(*db, at.def);
         const RowId row{p, 0};
         const size_t start = db->RowOffset(row);
         const size_t end = size_t{p} * kPageSize + kPageSize;  // row 0 runs to the page end
         // A row starts with its column count and ends with its null mask, one bit per column, set
         // when a value is present. With 12 columns the mask takes (12 + 7) / 8 = 2 bytes, so
         // column 9 is bit 1 of the row's last byte.
         const uint32_t count = static_cast<uint8_t>(db->bytes()[start]);
         const uint16_t number = at.def.real_indexes[at.index].columns.at(0).column_number;
         char& mask = (*db->mutable_bytes())[end - (count + 7) / 8 + number / 8];
         mask = static_cast<char>(mask & ~(1 << (number % 8)));
         return {"row " + Text(row) + " has a null key column in an index that requires values"};
       }},
      {"LVAL chain loops", kMemo,
       [](Db* db) -> std::vector<std::string> {
         LongValueAt lv;
         if (!FindLongValue(*db, 0, &lv)) return {};
         // Each row of a chain starts with a pointer to the next one. The first row now points to
         // itself, so following the chain never reaches an end.
         jet::PutU32(reinterpret_cast<uint8_t*>(
                         &(*db->mutable_bytes())[db->RowOffset(RowId::FromPointer(lv.lval))]),
                     lv.lval);
         return {"row " + Text(lv.row), "LVAL chain loops"};
       }},
      {"LVAL chain length", kMemo,
       [](Db* db) -> std::vector<std::string> {
         LongValueAt lv;
         if (!FindLongValue(*db, 0, &lv)) return {};
         uint8_t* h = reinterpret_cast<uint8_t*>(&(*db->mutable_bytes())[lv.header]);
         // The length shares its four bytes with the storage kind. Adding 100000 stays clear of
         // the top two bits for a value of ordinary size, so it is still read as a chain, only one
         // far too short for its header.
         jet::PutU32(h, jet::GetU32(h) + 100000);
         return {"row " + Text(lv.row), "but its LVAL chain of"};
       }},
      {"single LVAL row length", kMemo,
       [](Db* db) -> std::vector<std::string> {
         LongValueAt lv;
         if (!FindLongValue(*db, jet::kLongValueSingle, &lv)) return {};
         uint8_t* h = reinterpret_cast<uint8_t*>(&(*db->mutable_bytes())[lv.header]);
         // One byte too many is enough, since a value stored in a single row must match that row's
         // length exactly.
         jet::PutU32(h, jet::GetU32(h) + 1);
         return {"row " + Text(lv.row), "but its LVAL row " + Text(RowId::FromPointer(lv.lval))};
       }},
      {"inline long value length", kMemo,
       [](Db* db) -> std::vector<std::string> {
         LongValueAt lv;
         if (!FindLongValue(*db, jet::kLongValueInline, &lv)) return {};
         uint8_t* h = reinterpret_cast<uint8_t*>(&(*db->mutable_bytes())[lv.header]);
         // The bytes after the header stay the same, so the stated length is now one more than the
         // column really holds.
         jet::PutU32(h, jet::GetU32(h) + 1);
         return {"row " + Text(lv.row), "inline long value of length"};
       }},
      {"LVAL row nothing uses", kMemo,
       [](Db* db) -> std::vector<std::string> {
         LongValueAt lv;
         if (!FindLongValue(*db, jet::kLongValueSingle, &lv)) return {};
         // Make the value inline: its LVAL row is then left over.
         uint8_t* h = reinterpret_cast<uint8_t*>(&(*db->mutable_bytes())[lv.header]);
         // Kind inline with length 0 and no pointer is a valid empty value, so the row holding the
         // header stays sound. The old pointer survives in `lv` and names the stranded row.
         jet::PutU32(h, jet::kLongValueInline);
         jet::PutU32(h + 4, 0);
         return {"LVAL row " + Text(RowId::FromPointer(lv.lval)) + " is live but no value uses it"};
       }},
      {"LVAL page not in the column's map", kMemo,
       [](Db* db) -> std::vector<std::string> {
         LongValueAt lv;
         if (!FindLongValue(*db, jet::kLongValueSingle, &lv)) return {};
         const uint16_t number = lv.def.columns[lv.column].number;
         const jet::LongValueMaps* m = lv.def.FindLongValueMaps(number);
         const uint32_t page = RowId::FromPointer(lv.lval).page;
         // The page belonged to this column's map alone. Clearing the bit therefore also leaves it
         // with no owner, although the global map still marks it used, and both effects must be
         // reported.
         db->SetMapBit(m->owned_map, page, false);
         return {"row " + Text(lv.row), "on a page not in the column's LVAL map",
                 "page " + std::to_string(page) +
                     ": marked used in the global map but nothing owns it"};
       }},
      {"overflow header points nowhere", "queryTestV1997.mdb",
       [](Db* db) -> std::vector<std::string> {
         for (auto& [name, def] : db->Tables()) {
           for (uint32_t n : db->MapPages(def.owned_map)) {
             PageBytes page = db->Page(n);
             jet::DataPage dp(page);
             for (uint16_t s = 0; s < dp.slot_count(); ++s) {
               if ((dp.slot(s) & 0xC000) != jet::kSlotOverflow) continue;
               const RowId header{n, static_cast<uint8_t>(s)};
               uint8_t* row =
                   reinterpret_cast<uint8_t*>(&(*db->mutable_bytes())[db->RowOffset(header)]);
               // A row pointer keeps the page in its upper 24 bits and the row in its lowest byte.
               // For page 37 this writes 37 * 256 + 200 = 9672, read back as 37:200, a row number
               // above those in use on the page.
               jet::PutU32(row, (n << 8) | 200);
               return {"row " + Text(header) + " of table '" + name + "'",
                       "overflow header points to " + std::to_string(n) + ":200"};
             }
           }
         }
         return {};
       }},
      {"relocated row without its header", "queryTestV1997.mdb",
       [](Db* db) -> std::vector<std::string> {
         for (auto& [name, def] : db->Tables()) {
           for (uint32_t n : db->MapPages(def.owned_map)) {
             PageBytes page = db->Page(n);
             jet::DataPage dp(page);
             for (uint16_t s = 0; s < dp.slot_count(); ++s) {
               if ((dp.slot(s) & 0xC000) != jet::kSlotOverflow) continue;
               const RowId header{n, static_cast<uint8_t>(s)};
               // The target is read while the header is still intact, because the expected message
               // names the moved row and not the header.
               const RowId target = RowId::FromPointer(jet::GetU32(
                   reinterpret_cast<const uint8_t*>(&db->bytes()[db->RowOffset(header)])));
               // With both flag bits set the slot no longer counts as an overflow header. The
               // moved row itself is unchanged, but nothing leads to it now.
               jet::PutU16(db->At(n, 10 + 2 * s), static_cast<uint16_t>(dp.slot(s) | 0xC000));
               return {"row " + Text(target) + " of table '" + name + "'",
                       "no overflow header points to"};
             }
           }
         }
         return {};
       }},
  };
}

// Where the verifier does not run here: each file handed to it for
// afterwards, expecting `verdict`.
void HandOver(const std::vector<std::string>& paths, agg::testing::Verdict verdict) {
  for (const auto& p : paths) {
    std::string why;
    EXPECT_TRUE(agg::testing::DeferJudgement(p, verdict, &why)) << why;
  }
}

// Runs the independent verifier once over `paths` (one start-up instead of
// one per file); returns each path's problem lines, or false if it did not run.
bool VerifierProblems(const std::vector<std::string>& paths,
                      std::map<std::string, std::vector<std::string>>* out) {
  std::string text;
  const int status = agg::testing::RunVerifier(paths, &text);
  // 0 and 1 both mean that the verifier ran and its text can be used. Other values mean it gave no
  // result, which must not be mistaken for a clean one.
  if (status < 0 || status > 1) return false;
  out->clear();
  // Indexing the map creates an empty list for each path, so a file without any lines still has an
  // entry and reads as clean.
  for (const auto& p : paths) (*out)[p];
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack a newline; it then ends where the text does, and the next `pos` lies
    // past the end and stops the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    for (const auto& p : paths) {
      // rfind from position 0 tests whether the line starts with the path. Lines that go on with
      // "unverifiable" are left out because they report something undecided, not damage.
      if (line.rfind(p + ": ", 0) == 0 && line.rfind(p + ": unverifiable", 0) != 0) {
        (*out)[p].push_back(line);
      }
    }
  }
  return true;
}

// Problems that do not contain every expected word, as a message.
std::string MissingWords(const std::vector<std::string>& problems,
                         const std::vector<std::string>& words) {
  std::string missing;
  // The words may be spread over several problems, as one piece of damage often causes more than
  // one. An empty result means that each was found somewhere.
  for (const auto& w : words) {
    bool found = false;
    for (const auto& p : problems) found |= p.find(w) != std::string::npos;
    if (!found) missing += "  \"" + w + "\"\n";
  }
  return missing;
}

TEST(CheckFixtures, EveryFixtureIsCleanAsTheVerifierFinds) {
  const auto files = agg::testing::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " << JET3_FIXTURES_DIR << " is absent";
  std::vector<std::string> paths;
  for (const std::string& name : files) {
    const std::string path = agg::testing::FixturePath(name);
    paths.push_back(path);
    jet::CheckReport report;
    jet::Status s = jet::CheckDatabase(path, &report);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_TRUE(report.clean()) << name << ":\n" << Joined(report.problems);
    EXPECT_TRUE(report.unverifiable.empty()) << name << ":\n" << Joined(report.unverifiable);
    // A check that looked at nothing would also report no problems, so each fixture must show that
    // tables and index entries were really visited.
    EXPECT_GT(report.stats.tables, 0u) << name;
    EXPECT_GT(report.stats.index_entries, 0u) << name;
  }
  if (agg::testing::JudgesDeferred()) return HandOver(paths, agg::testing::Verdict::kClean);
  std::map<std::string, std::vector<std::string>> verdict;
  ASSERT_TRUE(VerifierProblems(paths, &verdict))
      << "the verifier " << JET3_VERIFY << " did not run";
  for (const auto& p : paths)
    EXPECT_TRUE(verdict[p].empty()) << "the verifier disagrees:\n" << Joined(verdict[p]);
}

TEST(CheckFixtures, SameCountsAsTheVerifier) {
  const std::string path = agg::testing::FixturePath("nwind.mdb");
  if (path.empty()) GTEST_SKIP() << "fixture folder " << JET3_FIXTURES_DIR << " is absent";
  jet::CheckReport report;
  ASSERT_TRUE(jet::CheckDatabase(path, &report).ok());
  // The verifier's --stats line for nwind: tables, rows, indexes, entries, long values.
  EXPECT_EQ(report.stats.pages, 1466u);
  // Exact totals catch a check that skips part of the file or counts something twice, neither of
  // which has to show up as a problem.
  EXPECT_EQ(report.stats.tables, 19u);
  EXPECT_EQ(report.stats.rows, 7508u);
  EXPECT_EQ(report.stats.indexes, 47u);
  EXPECT_EQ(report.stats.index_entries, 21747u);
  EXPECT_EQ(report.stats.long_values, 439u);
}

TEST(CheckMutations, EachDamageIsReportedNamingWhatIsDamaged) {
  if (agg::testing::FixturesDir().empty())
    GTEST_SKIP() << "fixture folder " << JET3_FIXTURES_DIR << " is absent";
  for (const Mutation& m : Mutations()) {
    SCOPED_TRACE(m.name);
    // Each mutation starts from a fresh copy of its fixture, so damage never adds up from one to
    // the next.
    Db db(agg::testing::ReadFileBytes(agg::testing::FixturePath(m.fixture)));
    ASSERT_FALSE(db.bytes().empty()) << m.fixture;
    const std::vector<std::string> words = m.apply(&db);
    // An empty list would make the search for missing words succeed without testing anything, so a
    // mutation that finds no target fails here.
    ASSERT_FALSE(words.empty()) << m.name << ": nothing to damage in " << m.fixture;
    jet::CheckReport report;
    ASSERT_TRUE(jet::CheckBytes(m.fixture, db.bytes(), &report).ok());
    EXPECT_FALSE(report.clean()) << m.name;
    const std::string missing = MissingWords(report.problems, words);
    EXPECT_TRUE(missing.empty()) << m.name << ": no problem mentions\n"
                                 << missing << "problems:\n"
                                 << Joined(report.problems);
  }
}

TEST(CheckMutations, TheVerifierAlsoRejectsEachDamage) {
  if (agg::testing::FixturesDir().empty())
    GTEST_SKIP() << "fixture folder " << JET3_FIXTURES_DIR << " is absent";
  agg::testing::TempDir dir;
  std::vector<std::string> paths;
  std::map<std::string, std::string> names;
  for (const Mutation& m : Mutations()) {
    Db db(agg::testing::ReadFileBytes(agg::testing::FixturePath(m.fixture)));
    // Mutations with nothing to damage are left out, since an unchanged file would rightly be
    // found clean. The test above already fails for them.
    if (m.apply(&db).empty()) continue;
    const std::string path = dir.File(std::to_string(paths.size()) + ".mdb");
    ASSERT_TRUE(agg::testing::WriteFileBytes(path, db.bytes()));
    paths.push_back(path);
    names[path] = m.name;
  }
  if (agg::testing::JudgesDeferred()) return HandOver(paths, agg::testing::Verdict::kDamaged);
  std::map<std::string, std::vector<std::string>> verdict;
  ASSERT_TRUE(VerifierProblems(paths, &verdict))
      << "the verifier " << JET3_VERIFY << " did not run";
  for (const auto& p : paths)
    EXPECT_FALSE(verdict[p].empty()) << names[p] << ": the verifier finds it clean";
}

// Byte 0x1A never occurs in a key Access wrote: such a key is noted as
// unverifiable rather than passed or failed silently.
TEST(CheckMutations, TextKeyWithUnknownWeightIsUnverifiable) {
  const std::string bytes =
      agg::testing::ReadFileBytes(agg::testing::FixturePath("testIndexCodesV1997.mdb"));
  if (bytes.empty()) GTEST_SKIP() << "fixture folder " << JET3_FIXTURES_DIR << " is absent";
  Db db(bytes);
  const jet::TableDef def = db.Table("Table1");
  // The column count is not a valid index, so it stands for "none found" until an indexed text
  // column turns up. If there are several, the last one is used.
  size_t text = def.columns.size();
  for (const auto& x : def.real_indexes) {
    for (const auto& ic : x.columns) {
      const int ci = def.ColumnIndexByNumber(ic.column_number);
      if (ci >= 0 && def.columns[ci].type == jet::ColumnType::kText) text = static_cast<size_t>(ci);
    }
  }
  ASSERT_LT(text, def.columns.size()) << "no indexed text column";
  const uint32_t n = FirstDataPage(db, def);
  PageBytes page = db.Page(n);
  jet::DataPage dp(page);
  std::string_view row;
  std::vector<jet::RawValue> raw;
  ASSERT_TRUE(dp.Row(0, "", &row).ok());
  ASSERT_TRUE(jet::CrackRow(def, row, "", &raw).ok());
  // The value needs at least one byte to overwrite. Its pointer minus the start of the page copy
  // gives the offset at which the same byte lies in the database.
  ASSERT_TRUE(raw[text].present && !raw[text].bytes.empty());
  *db.At(n, static_cast<size_t>(reinterpret_cast<const uint8_t*>(raw[text].bytes.data()) -
                                page.data())) = 0x1A;
  jet::CheckReport report;
  ASSERT_TRUE(jet::CheckBytes("db", db.bytes(), &report).ok());
  EXPECT_EQ(MissingWords(report.unverifiable, {"row " + Text(RowId{n, 0}), "byte 0x1A"}), "")
      << Joined(report.unverifiable);
}

TEST(CheckRobustness, TruncatedAndNonDatabaseFilesAreProblems) {
  const std::string bytes =
      agg::testing::ReadFileBytes(agg::testing::FixturePath("compIndexTestV1997.mdb"));
  if (bytes.empty()) GTEST_SKIP() << "fixture folder " << JET3_FIXTURES_DIR << " is absent";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"half a page short", bytes.substr(0, bytes.size() - kPageSize / 2)},
      {"only the header and map pages", bytes.substr(0, 2 * kPageSize)},
      {"the last ten pages cut", bytes.substr(0, bytes.size() - 10 * kPageSize)},
      {"zeros", std::string(8 * kPageSize, '\0')},
      {"empty", std::string()},
  };
  for (const auto& [what, data] : cases) {
    jet::CheckReport report;
    // A file that is not a database still gives an ok status, with the trouble listed in the
    // report. An error status is kept for a file that cannot be opened, as the two calls at the
    // end show.
    ASSERT_TRUE(jet::CheckBytes(what, data, &report).ok()) << what;
    EXPECT_FALSE(report.clean()) << what;
  }
  std::vector<std::string> problems;
  agg::testing::TempDir dir;
  // The folder exists and the file does not, which must give a different error from a missing
  // folder.
  EXPECT_EQ(jet::CheckDatabase(dir.File("x.mdb"), &problems).number(), jet::err::kFileNotFound);
  EXPECT_EQ(jet::CheckDatabase(dir.File("nonexistent/x.mdb"), &problems).number(),
            jet::err::kPathNotFound);
}

// Random damage: a few bytes anywhere, a run of bytes in one page, or a page
// replaced by another. Nothing may crash or hang; the seed is printed.
TEST(CheckRobustness, RandomDamageNeverCrashesOrHangs) {
  const char* fixtures[] = {"compIndexTestV1997.mdb", "test2V1997.mdb", "queryTestV1997.mdb"};
  const unsigned seed = std::random_device{}();
  std::printf("random damage seed %u\n", seed);
  std::mt19937 rng(seed);
  // Three fixtures with 60 runs each make 180 runs, and the final expectation needs more than 180
  // / 10 = 18 of them to be reported as damaged.
  int damaged_found = 0, runs = 0;
  for (const char* name : fixtures) {
    const std::string original = agg::testing::ReadFileBytes(agg::testing::FixturePath(name));
    if (original.empty()) GTEST_SKIP() << "fixture folder " << JET3_FIXTURES_DIR << " is absent";
    const uint32_t pages = static_cast<uint32_t>(original.size() / kPageSize);
    for (int i = 0; i < 60; ++i) {
      std::string bytes = original;
      // Gives a page from 1 to pages - 1, so the two cases that work on a page leave the header
      // page 0 alone. Single bytes can land anywhere, page 0 included.
      const uint32_t page = 1 + rng() % (pages - 1);
      switch (rng() % 3) {
        case 0:
          for (int k = 0, n = 1 + static_cast<int>(rng() % 8); k < n; ++k)
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
          break;
        case 1: {
          const size_t at = size_t{page} * kPageSize + rng() % kPageSize;
          // The run is 1 to 64 bytes long but is cut at the end of the file. Starting 10 bytes
          // before the end, a length of 64 becomes 10.
          const size_t len = std::min<size_t>(1 + rng() % 64, bytes.size() - at);
          for (size_t k = 0; k < len; ++k) bytes[at + k] = static_cast<char>(rng());
          break;
        }
        default: {
          // The two pages can turn out to be the same or to have equal contents, which changes
          // nothing. A clean report is therefore counted and not treated as a failure.
          const uint32_t other = 1 + rng() % (pages - 1);
          bytes.replace(size_t{page} * kPageSize, kPageSize, original, size_t{other} * kPageSize,
                        kPageSize);
        }
      }
      jet::CheckReport report;
      // Whatever the damage, the call itself must succeed. The seed and run number in the message
      // allow the same sequence to be generated again.
      ASSERT_TRUE(jet::CheckBytes(name, bytes, &report).ok())
          << name << " seed " << seed << " run " << i;
      damaged_found += report.clean() ? 0 : 1;
      ++runs;
    }
  }
  // Most random damage lands in slack space or free pages, but not all of it.
  EXPECT_GT(damaged_found, runs / 10);
}

}  // namespace
