// UsageMap: a set of pages, stored as a row on an owner-0 data page.
//
// Row layout:
//   type 0 (inline):    00, u32 start page, bitmap (rest of the row)
//   type 1 (reference): 01, u32 page numbers of bitmap pages (0 = absent),
//                       as many as the row holds; the k-th bitmap page covers
//                       pages k*16352 .. (k+1)*16352-1
// Bitmap page (type 0x05): 05 01 00 00, then the bitmap from offset 4.
// Bit i (LSB first within each byte) set = page start+i is in the set.
// The bitmap length comes from the row length, never from a constant.
//
// The global map (page 1, row 0) is inline from page 0 and a set bit there
// means the page is FREE (so are pages it does not reach); it grows with the
// file, and becomes a reference map when page 1 can no longer hold it; every other map lists pages
// in use (a table's data pages, its pages with free space, an index's pages, a memo column's LVAL
// pages).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/page/pager.h"
#include "db/page/row_id.h"
#include "db/status.h"

namespace jet {

inline constexpr uint32_t kGlobalMapPointer = (1u << 8) | 0;  // page 1, row 0
// Length of each map row Jet writes: inline, 5 + a 128-byte bitmap;
// reference, 1 + 33 bitmap page numbers.
inline constexpr uint32_t kMapRowLength = 133;
inline constexpr uint8_t kMapTypeInline = 0;  // a map row's first byte
inline constexpr uint8_t kMapTypeReference = 1;
inline constexpr uint32_t kBitmapPageBits = (kPageSize - 4) * 8;  // 16352

class PageAllocator;

class UsageMap {
 public:
  UsageMap() = default;

  // Reads the map at row pointer `where` into *out (on failure *out is an
  // empty map). Pages() and Next() never list pages past the file's end (bits
  // there carry no information); Contains does, and for the global map every
  // page past its bitmap counts as free.
  static Status Read(Pager* pager, uint32_t where, UsageMap* out);
  static Status ReadGlobal(Pager* pager, UsageMap* out) {
    return Read(pager, kGlobalMapPointer, out);
  }

  uint32_t where() const { return where_; }
  bool is_reference() const { return type_ == kMapTypeReference; }
  uint32_t start_page() const { return start_; }  // inline maps only

  bool Contains(uint32_t page) const;
  // The set's pages in ascending order.
  std::vector<uint32_t> Pages() const;
  // The first page >= from in the set, or false.
  [[nodiscard]] bool Next(uint32_t from, uint32_t* page) const;
  size_t size() const;
  // Whether the set has a page at or after `page`, past the file's end included
  // (for a table's maps that means damage, e.g. a truncated file).
  bool AnyFrom(uint32_t page) const {
    uint32_t unused;
    return NextBit(page, UINT32_MAX, &unused);
  }
  // The highest page in the set, or false when it is empty.
  [[nodiscard]] bool Last(uint32_t* page) const { return Previous(UINT32_MAX, page); }
  // The highest page below `before` in the set, or false.
  [[nodiscard]] bool Previous(uint32_t before, uint32_t* page) const;

  // Edits in memory; Write stores them. An inline map whose window cannot
  // take the page moves its start page when that is enough, the global map
  // grows its bitmap, and any other map becomes a reference map.
  Status Add(uint32_t page);
  Status Remove(uint32_t page);
  // Writes the map back inside the pager's open change, unless nothing was
  // added or removed since it was read or last written. A reference map's
  // missing bitmap pages come from `allocator` (required only then).
  Status Write(Pager* pager, PageAllocator* allocator = nullptr);

 private:
  Status Load(Pager* pager, uint32_t where, const std::string& what);
  bool global() const { return where_ == kGlobalMapPointer; }
  // The value of bits the map does not store: free (set) for the global map.
  uint8_t fill() const { return global() ? 0xFF : 0x00; }
  bool Represents(uint32_t page) const;
  bool NextBit(uint32_t from, uint32_t limit, uint32_t* page) const;
  uint64_t WordAt(uint64_t byte) const;
  std::vector<uint32_t> PagesBelow(uint32_t limit) const;
  Status Reach(uint32_t page);
  void BecomeReference();
  Status NewBitmapPage(Pager* pager, PageAllocator* allocator, uint32_t* n);
  std::string InlineRow() const;
  Status ReferenceRow(Pager* pager, PageAllocator* allocator, std::string* row);
  Status Store(Pager* pager, PageAllocator* allocator);

  uint32_t where_ = 0;
  uint8_t type_ = kMapTypeInline;
  uint32_t row_length_ = 0;             // the map row's length on disk
  uint32_t start_ = 0;                  // inline: first page the bitmap covers
  std::vector<uint8_t> bits_;           // inline: the bitmap; reference: all segments
  std::vector<uint32_t> bitmap_pages_;  // reference: page of each segment (0 = none)
  std::vector<uint8_t> dirty_;          // reference: segment changed since read or written
  uint32_t limit_ = 0;   // file page count when read: no page at or past it is listed
  bool edited_ = false;  // Add or Remove since read or written
};

// The global map as an allocator, inside a pager change. A page the map lists
// as free inside the file is taken first, lowest first; only when there is
// none is the file extended. Either way
// the page comes zeroed and its bit is cleared (Jet's "in use"). Freed pages
// get their bit set (a full file: Pager::max_pages). Flush writes the map back.
class PageAllocator {
 public:
  explicit PageAllocator(Pager* pager) : pager_(pager) {}
  Status Allocate(uint32_t* n, PageBytes** page);
  Status Free(uint32_t n);
  Status Flush();

 private:
  Status Load();
  Pager* pager_;
  bool loaded_ = false;
  UsageMap global_;
  uint32_t search_from_ = 2;  // no free page below this one (pages 0 and 1 never are)
};

}  // namespace jet
