/*
 * Keeps sets of page numbers as bitmaps stored in a data-page row. A type 0 row holds its bits
 * inline, counted from start_; a type 1 row holds pointers to bitmap pages, and the bit index is
 * the page number. Read loads either form into one flat bits_ vector, which the searches treat
 * alike, and changes stay in memory until Write. In the global map a set bit means a free page, so
 * PageAllocator clears a bit to allocate and sets one to free. Its Flush has to run before the
 * change is committed.
 */
#include "db/usage_map.h"

#include <algorithm>
#include <cstring>

#include "db/data_page.h"

namespace jet {
namespace {

constexpr uint32_t kBitmapBytesPerPage = kPageSize - 4;
constexpr uint32_t kInlineHeader = 5;  // type byte + start page

// `where` packs the page above the low byte and the row in it: 0x0203 is page 2, row 3.
std::string MapWhere(const std::string& file, uint32_t where) {
  return "'" + file + "' usage map at page " + std::to_string(where >> 8) + " row " +
         std::to_string(where & 0xFF);
}

Status Corrupt(const std::string& what) {
  return Status::Error(err::kCorrupt, what + " is damaged.");
}

// An index past the bitmap reads as clear, so callers need no range check of their own.
bool TestBit(const std::vector<uint8_t>& bits, uint64_t i) {
  return i / 8 < bits.size() && (bits[i / 8] >> (i % 8)) & 1;
}

}  // namespace

Status UsageMap::Read(Pager* pager, uint32_t where, UsageMap* out) {
  const std::string what = MapWhere(pager->name(), where);
  std::shared_ptr<const PageBytes> page;
  JET_RETURN_IF_ERROR(pager->Get(where >> 8, &page));
  DataPage dp(*page);
  JET_RETURN_IF_ERROR(dp.CheckHeader(what));
  std::string_view row;
  JET_RETURN_IF_ERROR(dp.Row(static_cast<uint16_t>(where & 0xFF), what, &row));
  if (row.empty()) return Corrupt(what + " (empty row)");

  UsageMap m;
  m.where_ = where;
  m.type_ = static_cast<uint8_t>(row[0]);
  m.row_length_ = static_cast<uint32_t>(row.size());
  m.limit_ = pager->page_count();
  const auto* bytes = reinterpret_cast<const uint8_t*>(row.data());
  if (m.type_ == 0) {
    if (row.size() < kInlineHeader) return Corrupt(what + " (too short)");
    m.start_ = GetU32(bytes + 1);
    m.bits_.assign(bytes + kInlineHeader, bytes + row.size());
  } else if (m.type_ == 1) {
    // Whole pointers only: a 69-byte row gives 17, and leftover bytes after the last one are
    // ignored.
    size_t count = (row.size() - 1) / 4;
    m.bitmap_pages_.resize(count);
    m.bits_.assign(count * kBitmapBytesPerPage, 0);
    for (size_t k = 0; k < count; ++k) {
      uint32_t bp = GetU32(bytes + 1 + 4 * k);
      m.bitmap_pages_[k] = bp;
      // A zero pointer is a segment with no bitmap page yet; its bits stay clear from the assign
      // above, which keeps later segments at their right offsets.
      if (bp == 0) continue;
      std::shared_ptr<const PageBytes> bitmap;
      JET_RETURN_IF_ERROR(pager->Get(bp, &bitmap));
      if ((*bitmap)[0] != kPageTypeMapBitmap) {
        return Corrupt(what + " (page " + std::to_string(bp) + " is not a bitmap page)");
      }
      std::memcpy(m.bits_.data() + k * kBitmapBytesPerPage, bitmap->data() + 4,
                  kBitmapBytesPerPage);
    }
  } else {
    return Corrupt(what + " (unknown map type " + std::to_string(m.type_) + ")");
  }
  *out = std::move(m);
  // *out is assigned only here, so a failed read leaves the caller's map as it was.
  return Status::OK();
}

bool UsageMap::Contains(uint32_t page) const {
  // Pages the global map does not reach are free, so in its set.
  if (where_ == kGlobalMapPointer && type_ == 0 && uint64_t{page} >= start_ + uint64_t{bits_.size()} * 8) {
    return true;
  }
  // Tested before the subtraction, which would wrap for a page below the window.
  if (page < start_) return false;
  return TestBit(bits_, uint64_t{page} - start_);
}

bool UsageMap::Next(uint32_t from, uint32_t* page) const { return NextBit(from, limit_, page); }

// Finds the first set bit at or after `from` and below `limit`. Bit indexes are 64-bit and
// relative to start_: with start_ 8 and from 13 the search begins at bit 5 of byte 0. *page is
// written only on success.
bool UsageMap::NextBit(uint32_t from, uint32_t limit, uint32_t* page) const {
  uint64_t i = from < start_ ? 0 : uint64_t{from} - start_;
  uint64_t end = std::min<uint64_t>(uint64_t{bits_.size()} * 8,
                                    limit > start_ ? uint64_t{limit} - start_ : 0);
  while (i < end) {
    uint8_t b = bits_[i / 8] >> (i % 8);
    if (b == 0) {
      i = (i / 8 + 1) * 8;  // rest of this byte is clear
      continue;
    }
    if (b & 1) {
      *page = static_cast<uint32_t>(i + start_);
      return true;
    }
    ++i;
  }
  return false;
}

std::vector<uint32_t> UsageMap::Pages() const { return PagesBelow(limit_); }

std::vector<uint32_t> UsageMap::PagesBelow(uint32_t limit) const {
  std::vector<uint32_t> out;
  uint32_t p = 0;
  uint32_t from = 0;
  while (NextBit(from, limit, &p)) {
    out.push_back(p);
    // p + 1 would wrap to 0 here and start the walk over without end.
    if (p == UINT32_MAX) break;
    from = p + 1;
  }
  return out;
}

size_t UsageMap::size() const { return Pages().size(); }

bool UsageMap::Last(uint32_t* page) const {
  uint64_t end = std::min<uint64_t>(uint64_t{bits_.size()} * 8,
                                    limit_ > start_ ? uint64_t{limit_} - start_ : 0);
  for (uint64_t i = end; i-- > 0;) {
    if (bits_[i / 8] == 0) {
      // Goes to the byte's first bit; the loop's own decrement then steps into the byte before.
      // From i = 13 this gives 8, and the next bit tested is 7.
      i -= i % 8;  // skip the rest of a clear byte
      continue;
    }
    if ((bits_[i / 8] >> (i % 8)) & 1) {
      *page = static_cast<uint32_t>(i + start_);
      return true;
    }
  }
  return false;
}

Status UsageMap::Add(uint32_t page) {
  limit_ = std::max(limit_, page + 1);
  if (type_ == 1) {
    uint64_t need = (uint64_t{page} / kBitmapPageBits + 1);
    // A reference row keeps its length, so its pointer slots, (row_length_ - 1) / 4, set the
    // highest page it can cover.
    if (need > (row_length_ - 1) / 4) {
      return Status::Error(err::kInternal, "Usage map cannot hold page " + std::to_string(page) + ".");
    }
    if (bits_.size() < need * kBitmapBytesPerPage) {
      bits_.resize(need * kBitmapBytesPerPage, 0);
      bitmap_pages_.resize(need, 0);
    }
    bits_[page / 8] |= static_cast<uint8_t>(1u << (page % 8));
    return Status::OK();
  }
  uint64_t window = uint64_t{bits_.size()} * 8;
  // The comparison with start_ comes first because the unsigned difference would wrap for a lower
  // page.
  if (page >= start_ && page - start_ < window) {
    uint32_t i = page - start_;
    bits_[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return Status::OK();
  }
  if (where_ == kGlobalMapPointer) {
    // The global map is inline from page 0 and grows; bits it gains are free pages.
    size_t bytes = page / 8 + 1;
    bits_.resize(std::max(bits_.size(), bytes), 0xFF);
    bits_[page / 8] |= static_cast<uint8_t>(1u << (page % 8));
    return Status::OK();
  }
  // Move the window if the set's pages and the new one fit in it.
  std::vector<uint32_t> pages = PagesBelow(UINT32_MAX);
  uint32_t lo = pages.empty() ? page : std::min(pages.front(), page);
  uint32_t hi = pages.empty() ? page : std::max(pages.back(), page);
  // Starts the window on a multiple of eight, so 13 becomes 8. This can cost up to seven bits of
  // reach, hence the fit is tested after it.
  lo -= lo % 8;
  if (uint64_t{hi} - lo < window) {
    std::vector<uint8_t> bits(bits_.size(), 0);
    for (uint32_t p : pages) bits[(p - lo) / 8] |= static_cast<uint8_t>(1u << ((p - lo) % 8));
    bits[(page - lo) / 8] |= static_cast<uint8_t>(1u << ((page - lo) % 8));
    bits_ = std::move(bits);
    start_ = lo;
    return Status::OK();
  }
  // Becomes a reference map: bit index = page number, one bitmap page per segment.
  if (row_length_ < 5) return Status::Error(err::kInternal, "Usage map row too short to convert.");
  type_ = 1;
  bits_.assign(0, 0);
  bitmap_pages_.clear();
  start_ = 0;
  // type_ is already 1, so these calls take the reference branch above and cannot come back to
  // this conversion.
  for (uint32_t p : pages) JET_RETURN_IF_ERROR(Add(p));
  return Add(page);
}

// Growing the global map sets the new bits, including this page's, and the code below then clears
// that one. With 128 bytes, removing page 1030 grows the map to 129 bytes and clears bit 6 of the
// last.
Status UsageMap::Remove(uint32_t page) {
  if (where_ == kGlobalMapPointer && type_ == 0 && uint64_t{page} >= uint64_t{bits_.size()} * 8) {
    // Pages past the global map's end are free: grow it to record this one in use.
    JET_RETURN_IF_ERROR(Add(page));
  }
  if (page < start_) return Status::OK();
  uint64_t i = uint64_t{page} - start_;
  // A page beyond the bitmap is not in the set, so there is nothing to clear.
  if (i / 8 < bits_.size()) bits_[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
  return Status::OK();
}

// Bitmap pages are written before the row, since allocating them fills in the pointers the row
// must hold. `allocator` may be null as long as no segment needs a new page.
Status UsageMap::Write(Pager* pager, PageAllocator* allocator) {
  std::string row;
  if (type_ == 0) {
    row.resize(kInlineHeader + bits_.size());
    row[0] = 0;
    PutU32(reinterpret_cast<uint8_t*>(row.data()) + 1, start_);
    std::memcpy(row.data() + kInlineHeader, bits_.data(), bits_.size());
  } else {
    size_t segments = bits_.size() / kBitmapBytesPerPage;
    row.assign(row_length_, '\0');
    row[0] = 1;
    for (size_t k = 0; k < segments; ++k) {
      const uint8_t* seg = bits_.data() + k * kBitmapBytesPerPage;
      bool any = std::any_of(seg, seg + kBitmapBytesPerPage, [](uint8_t b) { return b != 0; });
      PageBytes* bp = nullptr;
      if (bitmap_pages_[k] == 0) {
        // An empty segment without a page keeps its zero pointer. One that has a page is rewritten
        // even when empty, or its old bits would remain stored.
        if (!any) continue;
        if (allocator == nullptr) {
          return Status::Error(err::kInternal, "Usage map needs a new bitmap page.");
        }
        JET_RETURN_IF_ERROR(allocator->Allocate(&bitmap_pages_[k], &bp));
      } else {
        JET_RETURN_IF_ERROR(pager->GetMutable(bitmap_pages_[k], &bp));
      }
      bp->fill(0);
      (*bp)[0] = kPageTypeMapBitmap;
      (*bp)[1] = 0x01;
      std::memcpy(bp->data() + 4, seg, kBitmapBytesPerPage);
      PutU32(reinterpret_cast<uint8_t*>(row.data()) + 1 + 4 * k, bitmap_pages_[k]);
    }
  }
  PageBytes* page = nullptr;
  JET_RETURN_IF_ERROR(pager->GetMutable(where_ >> 8, &page));
  uint16_t slot = static_cast<uint16_t>(where_ & 0xFF);
  if (!ReplaceRow(page, slot, row, 0)) {
    return Status::Error(err::kInternal, MapWhere(pager->name(), where_) +
                                             " no longer fits on its page.");
  }
  // Add relies on this length when it later converts the map or checks the room for pointers.
  row_length_ = static_cast<uint32_t>(row.size());
  return Status::OK();
}

Status PageAllocator::Load() {
  if (loaded_) return Status::OK();
  JET_RETURN_IF_ERROR(UsageMap::ReadGlobal(pager_, &global_));
  loaded_ = true;
  return Status::OK();
}

// Takes the page from Append without looking for a free one in global_, then records it as in use.
Status PageAllocator::Allocate(uint32_t* n, PageBytes** page) {
  JET_RETURN_IF_ERROR(Load());
  JET_RETURN_IF_ERROR(pager_->Append(n, page));
  return global_.Remove(*n);
}

Status PageAllocator::Free(uint32_t n) {
  JET_RETURN_IF_ERROR(Load());
  return global_.Add(n);
}

// If nothing was allocated or freed, the global map was never loaded and there is nothing to
// write.
Status PageAllocator::Flush() {
  if (!loaded_) return Status::OK();
  return global_.Write(pager_, this);
}

}  // namespace jet
