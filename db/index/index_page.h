// IndexPage: one page of a Jet 3 index B-tree, decoded.
//
// Layout (offsets into the 2048-byte page):
//   0    u8   0x03 intermediate, 0x04 leaf
//   1    u8   0x01
//   2    u16  free space = 1800 - bytes of entry data
//   4    u32  owning table's TDEF page
//   8    u32  previous page on this level (0 = none)
//   12   u32  next page on this level (0 = none)
//   16   u32  intermediate: the tail leaf (last leaf of the subtree, reached
//             through the leaf chain, named by no entry); leaf: 0
//   20   u8   shared-prefix length (0 on intermediate pages)
//   21   u8   1 on intermediate pages, 0 on leaves
//   22   226  entry-end bitmap: bit n (LSB first) set = an entry ends at 248+n
//   248  ...  entries, back to back; at most 1800 bytes
// Entry bytes:
//   leaf:          key, row pointer big-endian (3-byte page, 1-byte row)
//   intermediate:  key, row pointer, u32 big-endian child page; key and row
//                  pointer are those of the child's last entry
// Prefix compression: the first entry is stored whole; every later entry
// omits its first `prefix` bytes, which equal those of the first entry.
// Entries are in strictly ascending (key, row pointer) byte order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/page/data_page.h"  // the page type bytes
#include "db/page/page_file.h"
#include "db/page/row_id.h"
#include "db/status.h"

namespace jet {

inline constexpr uint32_t kIndexEntriesOffset = 248;
inline constexpr uint32_t kIndexEntrySpace = 1800;
inline constexpr uint32_t kIndexBitmapOffset = 22;
inline constexpr uint32_t kIndexBitmapBytes = 226;

struct IndexEntry {
  std::string key;  // the key bytes (flag bytes included)
  RowId row;
  uint32_t child = 0;  // intermediate pages only

  // The (key, row pointer) order of the tree; `child` takes no part.
  friend bool operator<(const IndexEntry& a, const IndexEntry& b) { return Compare(a, b) < 0; }
  static int Compare(const IndexEntry& a, const IndexEntry& b);
};

struct IndexPage {
  bool leaf = true;
  uint32_t owner = 0;  // TDEF page
  uint32_t prev = 0;
  uint32_t next = 0;
  uint32_t tail = 0;               // intermediate pages only
  uint8_t prefix = 0;              // shared-prefix length used when encoding
  uint16_t stored_free_space = 0;  // as read (Encode recomputes it)
  std::vector<IndexEntry> entries;

  // Bytes the entries take on the page with the current `prefix`.
  size_t EntryBytes() const;
  bool Fits() const { return EntryBytes() <= kIndexEntrySpace; }
  // Sets `prefix` to what this engine writes: the bytes the first and last
  // entries share on a leaf of two or more entries, 0 otherwise.
  void ChoosePrefix();
};

// The bytes of one entry without prefix compression.
std::string EntryBytes(const IndexEntry& e, bool leaf);

// Decodes page `page_no` of `file`. Every bound is checked; errors are
// err::kCorrupt and name the file and page.
Status DecodeIndexPage(const std::string& file, uint32_t page_no, const PageBytes& page,
                       IndexPage* out);

// Entry end offsets of a page, from its bitmap (at most one per byte of the
// 1800 bytes of entry space).
inline constexpr size_t kMaxIndexEntries = kIndexEntrySpace;
struct EntryEnds {
  std::array<uint16_t, kMaxIndexEntries> at;
  size_t count = 0;
};

// A page read in place, without decoding its entries: for descents and
// lookups, which need a few entries of each page. Open checks the type, the
// bitmap, the prefix length and every entry's length as DecodeIndexPage does;
// the page must outlive the view.
class IndexPageView {
 public:
  Status Open(const std::string& file, uint32_t page_no, const PageBytes& page);
  bool leaf() const { return leaf_; }
  // Header fields, inline: every step of a descent reads some.
  uint32_t owner() const { return HeaderU32(4); }
  uint32_t prev() const { return HeaderU32(8); }
  uint32_t next() const { return HeaderU32(12); }
  uint32_t tail() const { return HeaderU32(16); }
  size_t size() const { return ends_.count; }
  // The first entry not below `target` in (key, row pointer) order; size() if none.
  size_t LowerBound(const IndexEntry& target) const { return LowerBound(target.key, target.row); }
  size_t LowerBound(std::string_view key, RowId row) const;
  // Entry k < size().
  std::string Key(size_t k) const;
  bool KeyHasPrefix(size_t k, std::string_view prefix) const;
  bool KeyEquals(size_t k, std::string_view key) const;
  // Whether entry k's key sorts before `bound` (bytewise).
  bool KeyBelow(size_t k, std::string_view bound) const;
  RowId Row(size_t k) const;
  uint32_t Child(size_t k) const;  // intermediate pages

  // Inserts leaf entry `e` as entry `pos` into `page`, a writable copy of
  // the viewed bytes, giving the bytes EncodeIndexPage would give for the
  // page's entries with `e` added (same prefix, bitmap and free space), when
  // that needs no other entry to move in form: 0 < pos, the prefix
  // ChoosePrefix picks stays the page's, and the entry fits. Returns false,
  // with `page` untouched, otherwise; `pos` must be where `e` belongs in the
  // page's order.
  [[nodiscard]] bool InsertInPlace(PageBytes* page, size_t pos, const IndexEntry& e) const;

 private:
  Status CheckEntryEnds(const std::string& file, uint32_t page_no);
  [[nodiscard]] bool StoredTrailerU32(size_t k, size_t back, uint32_t* value) const;
  uint32_t HeaderU32(size_t at) const {
    const PageBytes& p = *page_;
    return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (uint32_t{p[at + 3]} << 24);
  }
  size_t KeyLength(size_t k) const;
  bool KeyStartsWith(size_t k, size_t key_len, std::string_view s) const;

  const PageBytes* page_ = nullptr;
  uint32_t page_no_ = 0;
  bool leaf_ = true;
  size_t prefix_ = 0;
  EntryEnds ends_;
};

// Encodes the header, bitmap and entries, recomputing the free space; the
// slack after the entries is zeroed. Fails (kInternal) when the entries don't
// fit or `prefix` is longer than the first entry shares with any other.
Status EncodeIndexPage(const IndexPage& in, PageBytes* out);

}  // namespace jet
