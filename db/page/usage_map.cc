#include "db/page/usage_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/page/data_page.h"

namespace jet {
namespace {

constexpr uint32_t kBitmapBytesPerPage = kPageSize - 4;
constexpr uint32_t kInlineHeader = 5;  // type byte + start page
// A reference row as long as Access's usual inline map row: 33 bitmap pages,
// enough for 539,616 pages (more than a Jet 3 file can have).

std::string MapWhere(const std::string& file, uint32_t where) {
  return "'" + file + "' usage map at page " + std::to_string(where >> 8) + " row " +
         std::to_string(where & 0xFF);
}

Status Corrupt(const std::string& what) {
  return Status::Error(err::kCorrupt, what + " is damaged.");
}

void SetBit(std::vector<uint8_t>* bits, uint64_t i) {
  (*bits)[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
}
void ClearBit(std::vector<uint8_t>* bits, uint64_t i) {
  (*bits)[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
}

// How many of the `count` page pointers at `p` remain once the zero ones
// at the end are dropped. Eight bytes at a time: a table's maps are read at
// every row write, and their rows are mostly zeros.
size_t PointersInUse(const uint8_t* p, size_t count) {
  size_t end = 4 * count;  // bytes [0, end) may still hold a nonzero pointer
  while (end >= 8) {
    uint64_t word;
    std::memcpy(&word, p + end - 8, sizeof word);
    if (word != 0) break;
    end -= 8;
  }
  while (end > 0 && p[end - 1] == 0) --end;
  return (end + 3) / 4;
}

}  // namespace

// The map is named only when reading fails (read again for the message):
// building the name costs more than the read.
Status UsageMap::Read(Pager* pager, uint32_t where, UsageMap* out) {
  Status s = out->Load(pager, where, std::string());
  if (s.ok()) return s;
  s = out->Load(pager, where, MapWhere(pager->name(), where));
  if (!s.ok()) *out = UsageMap();
  return s;
}

// Reuses the buffers of the map held before, so a map read for every row
// write costs no allocation.
Status UsageMap::Load(Pager* pager, uint32_t where, const std::string& what) {
  std::shared_ptr<const PageBytes> page;
  JET_RETURN_IF_ERROR(pager->Get(where >> 8, &page));
  DataPage dp(*page);
  JET_RETURN_IF_ERROR(dp.CheckHeader(what));
  std::string_view row;
  JET_RETURN_IF_ERROR(dp.Row(static_cast<uint16_t>(where & 0xFF), what, &row));
  if (row.empty()) return Corrupt(what + " (empty row)");

  where_ = where;
  type_ = static_cast<uint8_t>(row[0]);
  row_length_ = static_cast<uint32_t>(row.size());
  start_ = 0;
  limit_ = pager->page_count();
  edited_ = false;
  bitmap_pages_.clear();
  dirty_.clear();
  const auto* bytes = reinterpret_cast<const uint8_t*>(row.data());
  if (type_ == kMapTypeInline) {
    if (row.size() < kInlineHeader) return Corrupt(what + " (too short)");
    start_ = GetU32(bytes + 1);
    bits_.assign(bytes + kInlineHeader, bytes + row.size());
  } else if (type_ == kMapTypeReference) {
    // Segments past the last bitmap page hold nothing; they are added when needed.
    size_t count = (row.size() - 1) / 4;
    count = PointersInUse(bytes + 1, count);
    bitmap_pages_.resize(count);
    dirty_.assign(count, 0);
    bits_.resize(count * kBitmapBytesPerPage);
    for (size_t k = 0; k < count; ++k) {
      uint32_t bp = GetU32(bytes + 1 + 4 * k);
      bitmap_pages_[k] = bp;
      uint8_t* segment = bits_.data() + k * kBitmapBytesPerPage;
      if (bp == 0) {
        std::memset(segment, fill(), kBitmapBytesPerPage);
        continue;
      }
      std::shared_ptr<const PageBytes> bitmap;
      JET_RETURN_IF_ERROR(pager->Get(bp, &bitmap));
      if ((*bitmap)[0] != kPageTypeMapBitmap) {
        return Corrupt(what + " (page " + std::to_string(bp) + " is not a bitmap page)");
      }
      std::memcpy(segment, bitmap->data() + 4, kBitmapBytesPerPage);
    }
  } else {
    return Corrupt(what + " (unknown map type " + std::to_string(type_) + ")");
  }
  return Status::OK();
}

bool UsageMap::Represents(uint32_t page) const {
  return page >= start_ && uint64_t{page} - start_ < uint64_t{bits_.size()} * 8;
}

bool UsageMap::Contains(uint32_t page) const {
  if (!Represents(page)) return global();  // the global map: unrepresented pages are free
  uint64_t i = uint64_t{page} - start_;
  return (bits_[i / 8] >> (i % 8)) & 1;
}

bool UsageMap::Next(uint32_t from, uint32_t* page) const { return NextBit(from, limit_, page); }

// Bits [8 * byte, 8 * byte + 64) as a word, bit i of the map at bit i - 8 *
// byte (zeros past the end). Sixty-four at a time: the global map of a large
// file is a long run of pages in use, searched at every allocation.
uint64_t UsageMap::WordAt(uint64_t byte) const {
  const size_t n = std::min<size_t>(8, bits_.size() - byte);
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bits_.data() + byte, n);
    return word;
  }
  for (size_t k = 0; k < n; ++k) word |= uint64_t{bits_[byte + k]} << (8 * k);
  return word;
}

bool UsageMap::NextBit(uint32_t from, uint32_t limit, uint32_t* page) const {
  uint64_t i = from < start_ ? 0 : uint64_t{from} - start_;
  uint64_t end =
      std::min<uint64_t>(uint64_t{bits_.size()} * 8, limit > start_ ? uint64_t{limit} - start_ : 0);
  while (i < end) {
    const uint64_t byte = i / 8;
    const uint64_t word = WordAt(byte) >> (i % 8);
    if (word == 0) {
      i = (byte + 8) * 8;
      continue;
    }
    i += static_cast<uint64_t>(std::countr_zero(word));
    if (i >= end) return false;
    *page = static_cast<uint32_t>(i + start_);
    return true;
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
    if (p == UINT32_MAX) break;
    from = p + 1;
  }
  return out;
}

size_t UsageMap::size() const { return Pages().size(); }

bool UsageMap::Previous(uint32_t before, uint32_t* page) const {
  uint64_t end = std::min<uint64_t>(uint64_t{bits_.size()} * 8,
                                    limit_ > start_ ? uint64_t{limit_} - start_ : 0);
  if (before <= start_) return false;
  end = std::min<uint64_t>(end, uint64_t{before} - start_);
  while (end > 0) {  // bits [0, end) are left to look at
    const uint64_t last = end - 1;
    const uint64_t byte = last / 8 >= 7 ? last / 8 - 7 : 0;
    const uint64_t top = last - byte * 8;  // the highest bit of the word to keep
    uint64_t word = WordAt(byte);
    if (top < 63) word &= (uint64_t{2} << top) - 1;
    if (word == 0) {
      end = byte * 8;
      continue;
    }
    *page = static_cast<uint32_t>(byte * 8 + 63 - static_cast<uint64_t>(std::countl_zero(word)) +
                                  start_);
    return true;
  }
  return false;
}

// Makes `page` representable: the global map grows (new bits free); a
// reference map gains segments while its row has pointers for them.
Status UsageMap::Reach(uint32_t page) {
  if (Represents(page)) return Status::OK();
  if (type_ == kMapTypeReference) {
    uint64_t need = uint64_t{page} / kBitmapPageBits + 1;
    uint64_t capacity = (row_length_ - 1) / 4;
    if (need > capacity && !global()) {
      return Status::Error(err::kInternal,
                           "Usage map cannot hold page " + std::to_string(page) + ".");
    }
    if (need > capacity) row_length_ = static_cast<uint32_t>(1 + 4 * need);
    bits_.resize(need * kBitmapBytesPerPage, fill());
    bitmap_pages_.resize(need, 0);
    dirty_.resize(need, 0);
    return Status::OK();
  }
  if (global() && page >= start_) {
    bits_.resize(std::max<size_t>(bits_.size(), (page - start_) / 8 + 1), 0xFF);
    return Status::OK();
  }
  return Status::Error(err::kInternal, "Usage map cannot reach page " + std::to_string(page) + ".");
}

Status UsageMap::Add(uint32_t page) {
  edited_ = true;
  limit_ = std::max(limit_, page + 1);
  if (global() && !Represents(page)) return Status::OK();  // already free
  if (type_ == kMapTypeReference) {
    JET_RETURN_IF_ERROR(Reach(page));
    SetBit(&bits_, page);
    dirty_[page / kBitmapPageBits] = 1;
    return Status::OK();
  }
  if (Represents(page)) {
    SetBit(&bits_, page - start_);
    return Status::OK();
  }
  // Move the window if the set's pages and the new one fit in it.
  const uint64_t window = uint64_t{bits_.size()} * 8;
  std::vector<uint32_t> pages = PagesBelow(UINT32_MAX);
  uint32_t lo = pages.empty() ? page : std::min(pages.front(), page);
  uint32_t hi = pages.empty() ? page : std::max(pages.back(), page);
  lo -= lo % 8;
  if (uint64_t{hi} - lo < window) {
    std::vector<uint8_t> bits(bits_.size(), 0);
    for (uint32_t p : pages) SetBit(&bits, p - lo);
    SetBit(&bits, page - lo);
    bits_ = std::move(bits);
    start_ = lo;
    return Status::OK();
  }
  // Becomes a reference map: bit index = page number, one bitmap page per segment.
  if (row_length_ < 5) return Status::Error(err::kInternal, "Usage map row too short to convert.");
  type_ = kMapTypeReference;
  bits_.clear();
  bitmap_pages_.clear();
  dirty_.clear();
  start_ = 0;
  for (uint32_t p : pages) JET_RETURN_IF_ERROR(Add(p));
  return Add(page);
}

Status UsageMap::Remove(uint32_t page) {
  edited_ = true;
  if (!Represents(page)) {
    if (!global()) return Status::OK();
    JET_RETURN_IF_ERROR(Reach(page));  // record a page in use past the map's end
  }
  ClearBit(&bits_, page - start_);
  if (type_ == kMapTypeReference) dirty_[page / kBitmapPageBits] = 1;
  return Status::OK();
}

// The global map outgrew page 1: from now on its bits live on bitmap pages.
void UsageMap::BecomeReference() {
  type_ = kMapTypeReference;
  row_length_ = kMapRowLength;
  size_t segments = (bits_.size() + kBitmapBytesPerPage - 1) / kBitmapBytesPerPage;
  bits_.resize(segments * kBitmapBytesPerPage, 0xFF);
  bitmap_pages_.assign(segments, 0);
  dirty_.assign(segments, 1);
}

Status UsageMap::NewBitmapPage(Pager* pager, PageAllocator* allocator, uint32_t* n) {
  PageBytes* page = nullptr;
  if (!global()) {
    if (allocator == nullptr)
      return Status::Error(err::kInternal, "Usage map needs a new bitmap page.");
    return allocator->Allocate(n, &page);
  }
  // The global map records its own bitmap pages in use.
  JET_RETURN_IF_ERROR(pager->Append(n, &page));
  return Remove(*n);
}

std::string UsageMap::InlineRow() const {
  std::string row(kInlineHeader + bits_.size(), '\0');
  PutU32(reinterpret_cast<uint8_t*>(row.data()) + 1, start_);
  std::memcpy(row.data() + kInlineHeader, bits_.data(), bits_.size());
  return row;
}

Status UsageMap::ReferenceRow(Pager* pager, PageAllocator* allocator, std::string* row) {
  // Segments may grow while bitmap pages are added to the global map.
  for (size_t k = 0; k < bitmap_pages_.size(); ++k) {
    const uint8_t* seg = bits_.data() + k * kBitmapBytesPerPage;
    const uint8_t empty = fill();
    bool needed =
        std::any_of(seg, seg + kBitmapBytesPerPage, [&](uint8_t b) { return b != empty; });
    if (bitmap_pages_[k] == 0 && !needed) continue;
    if (bitmap_pages_[k] == 0) {
      uint32_t n = 0;
      JET_RETURN_IF_ERROR(NewBitmapPage(pager, allocator, &n));
      bitmap_pages_[k] = n;
      dirty_[k] = 1;
    }
  }
  if (1 + 4 * bitmap_pages_.size() > row_length_) {
    row_length_ = static_cast<uint32_t>(1 + 4 * bitmap_pages_.size());
  }
  row->assign(row_length_, '\0');
  (*row)[0] = static_cast<char>(kMapTypeReference);
  for (size_t k = 0; k < bitmap_pages_.size(); ++k) {
    if (bitmap_pages_[k] == 0) continue;
    PutU32(reinterpret_cast<uint8_t*>(row->data()) + 1 + 4 * k, bitmap_pages_[k]);
    if (!dirty_[k]) continue;  // only changed segments are rewritten
    dirty_[k] = 0;
    PageBytes* bp = nullptr;
    JET_RETURN_IF_ERROR(pager->GetMutable(bitmap_pages_[k], &bp));
    bp->fill(0);
    (*bp)[0] = kPageTypeMapBitmap;
    (*bp)[1] = 0x01;
    std::memcpy(bp->data() + 4, bits_.data() + k * kBitmapBytesPerPage, kBitmapBytesPerPage);
  }
  return Status::OK();
}

Status UsageMap::Write(Pager* pager, PageAllocator* allocator) {
  // A map nothing was added to or removed from holds what it read.
  if (!edited_) return Status::OK();
  Status s = Store(pager, allocator);
  if (s.ok()) edited_ = false;
  return s;
}

Status UsageMap::Store(Pager* pager, PageAllocator* allocator) {
  PageBytes* page = nullptr;
  JET_RETURN_IF_ERROR(pager->GetMutable(where_ >> 8, &page));
  const uint16_t slot = static_cast<uint16_t>(where_ & 0xFF);
  std::string row;
  if (type_ == kMapTypeInline) {
    row = InlineRow();
    if (ReplaceRow(page, slot, row, 0)) {
      row_length_ = static_cast<uint32_t>(row.size());
      return Status::OK();
    }
    if (!global()) {
      return Status::Error(err::kInternal,
                           MapWhere(pager->name(), where_) + " no longer fits on its page.");
    }
    BecomeReference();
  }
  JET_RETURN_IF_ERROR(ReferenceRow(pager, allocator, &row));
  JET_RETURN_IF_ERROR(pager->GetMutable(where_ >> 8, &page));
  if (!ReplaceRow(page, slot, row, 0)) {
    return Status::Error(err::kInternal,
                         MapWhere(pager->name(), where_) + " no longer fits on its page.");
  }
  return Status::OK();
}

Status PageAllocator::Load() {
  if (loaded_) return Status::OK();
  JET_RETURN_IF_ERROR(UsageMap::ReadGlobal(pager_, &global_));
  loaded_ = true;
  return Status::OK();
}

Status PageAllocator::Allocate(uint32_t* n, PageBytes** page) {
  JET_RETURN_IF_ERROR(Load());
  uint32_t free_page = 0;
  if (global_.Next(search_from_, &free_page) && free_page < pager_->page_count()) {
    JET_RETURN_IF_ERROR(pager_->GetMutable(free_page, page));
    (*page)->fill(0);  // Access leaves old bytes in the pages it frees
    *n = free_page;
    search_from_ = free_page + 1;
  } else {
    search_from_ = UINT32_MAX;
    JET_RETURN_IF_ERROR(pager_->Append(n, page));
  }
  return global_.Remove(*n);
}

Status PageAllocator::Free(uint32_t n) {
  JET_RETURN_IF_ERROR(Load());
  search_from_ = std::min(search_from_, n);
  return global_.Add(n);
}

Status PageAllocator::Flush() {
  if (!loaded_) return Status::OK();
  return global_.Write(pager_, this);
}

}  // namespace jet
