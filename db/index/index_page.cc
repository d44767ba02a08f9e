#include "db/index/index_page.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "db/page/data_page.h"

namespace jet {
namespace {

constexpr uint32_t kLeafTrailer = 4;          // row pointer
constexpr uint32_t kIntermediateTrailer = 8;  // row pointer + child page

uint32_t GetBigU32(std::string_view s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (static_cast<uint8_t>(s[at + 1]) << 16) |
         (static_cast<uint8_t>(s[at + 2]) << 8) | static_cast<uint8_t>(s[at + 3]);
}
void AppendBigU32(uint32_t v, std::string* out) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}

size_t SharedBytes(std::string_view a, std::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

Status Corrupt(const std::string& file, uint32_t page_no, const std::string& what) {
  return Status::Error(err::kCorrupt,
                       "index page " + std::to_string(page_no) + " of '" + file + "': " + what);
}

// Entry end offsets (relative to 248) from the bitmap, ascending. Ends past
// the 1800 bytes are refused, so there are at most kMaxIndexEntries.
Status ReadEntryEnds(const std::string& file, uint32_t page_no, const PageBytes& page,
                     EntryEnds* ends) {
  ends->count = 0;
  if (page[kIndexBitmapOffset] & 1)
    return Corrupt(file, page_no, "entry bitmap marks an empty first entry");
  // Eight bytes at a time, set bits only: every descent reads this bitmap.
  // Only the last word reaches past the 1800 bytes of entry space.
  size_t count = 0;
  for (uint32_t i = 0; i < kIndexBitmapBytes; i += 8) {
    const uint32_t n = std::min<uint32_t>(8, kIndexBitmapBytes - i);
    uint64_t word = 0;
    if (n == 8 && std::endian::native == std::endian::little) {
      std::memcpy(&word, page.data() + kIndexBitmapOffset + i, 8);
    } else {
      for (uint32_t k = 0; k < n; ++k)
        word |= uint64_t{page[kIndexBitmapOffset + i + k]} << (8 * k);
    }
    if (i * 8 + 64 > kIndexEntrySpace + 1 &&
        (word >> std::min<uint32_t>(63, kIndexEntrySpace + 1 - i * 8)) != 0) {
      const uint32_t end =
          kIndexEntrySpace + 1 +
          static_cast<uint32_t>(std::countr_zero(word >> (kIndexEntrySpace + 1 - i * 8)));
      return Corrupt(file, page_no,
                     "entry bitmap marks an end at " + std::to_string(end) +
                         ", past the 1800 bytes of entry space");
    }
    for (; word != 0; word &= word - 1)
      ends->at[count++] =
          static_cast<uint16_t>(i * 8 + static_cast<uint32_t>(std::countr_zero(word)));
  }
  ends->count = count;
  return Status::OK();
}

// One entry from its stored bytes: the first `prefix` bytes come from the
// page's first entry (`first`, whole).
Status MakeEntry(const std::string& file, uint32_t page_no, bool leaf, std::string_view first,
                 size_t prefix, std::string_view stored, IndexEntry* e) {
  const size_t trailer = leaf ? kLeafTrailer : kIntermediateTrailer;
  const size_t size = prefix + stored.size();
  if (size < trailer + 1)
    return Corrupt(file, page_no,
                   "an entry of " + std::to_string(size) +
                       " bytes is too short for a key and its row pointer");
  const size_t key_len = size - trailer;
  e->key.reserve(key_len);
  e->key.assign(first.substr(0, std::min(prefix, key_len)));
  if (key_len > prefix) e->key.append(stored.substr(0, key_len - prefix));
  // The trailer lies wholly in the stored part unless the prefix reaches into it.
  std::string tail;
  std::string_view trailer_bytes;
  if (prefix <= key_len) {
    trailer_bytes = stored.substr(key_len - prefix);
  } else {
    tail.assign(first.substr(key_len, prefix - key_len));
    tail.append(stored);
    trailer_bytes = tail;
  }
  e->row = RowId::FromPointer(GetBigU32(trailer_bytes, 0));
  if (!leaf) e->child = GetBigU32(trailer_bytes, 4);
  return Status::OK();
}

}  // namespace

int IndexEntry::Compare(const IndexEntry& a, const IndexEntry& b) {
  const int c = a.key.compare(b.key);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.row == b.row) return 0;
  return a.row < b.row ? -1 : 1;
}

std::string EntryBytes(const IndexEntry& e, bool leaf) {
  std::string out = e.key;
  AppendBigU32(e.row.pointer(), &out);
  if (!leaf) AppendBigU32(e.child, &out);
  return out;
}

size_t IndexPage::EntryBytes() const {
  size_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t n = entries[i].key.size() + (leaf ? kLeafTrailer : kIntermediateTrailer);
    total += i == 0 ? n : n - prefix;
  }
  return total;
}

void IndexPage::ChoosePrefix() {
  prefix = 0;
  if (!leaf || entries.size() < 2) return;
  const size_t shared =
      SharedBytes(jet::EntryBytes(entries.front(), true), jet::EntryBytes(entries.back(), true));
  // A later entry keeps at least one byte of its own.
  const size_t limit = std::min<size_t>(entries.back().key.size() + kLeafTrailer - 1, 255);
  prefix = static_cast<uint8_t>(std::min(shared, limit));
}

Status DecodeIndexPage(const std::string& file, uint32_t page_no, const PageBytes& page,
                       IndexPage* out) {
  if (page[0] != kPageTypeIndexNode && page[0] != kPageTypeIndexLeaf)
    return Corrupt(file, page_no, "page type " + std::to_string(page[0]) + " is not an index page");
  *out = IndexPage();
  out->leaf = page[0] == kPageTypeIndexLeaf;
  out->stored_free_space = GetU16(page.data() + 2);
  out->owner = GetU32(page.data() + 4);
  out->prev = GetU32(page.data() + 8);
  out->next = GetU32(page.data() + 12);
  out->tail = GetU32(page.data() + 16);
  out->prefix = page[20];
  EntryEnds ends;
  JET_RETURN_IF_ERROR(ReadEntryEnds(file, page_no, page, &ends));
  const std::string_view data(reinterpret_cast<const char*>(page.data()) + kIndexEntriesOffset,
                              kIndexEntrySpace);
  std::string_view first;
  uint32_t start = 0;
  out->entries.resize(ends.count);
  for (size_t k = 0; k < ends.count; ++k) {
    const std::string_view stored = data.substr(start, ends.at[k] - start);
    if (k == 0) {
      if (out->prefix > stored.size())
        return Corrupt(file, page_no,
                       "prefix length " + std::to_string(out->prefix) +
                           " is longer than the first entry (" + std::to_string(stored.size()) +
                           " bytes)");
      first = stored;
    }
    JET_RETURN_IF_ERROR(MakeEntry(file, page_no, out->leaf, first, k == 0 ? 0 : out->prefix, stored,
                                  &out->entries[k]));
    start = ends.at[k];
  }
  return Status::OK();
}

namespace {

// Entry k of a page as two pieces, its key as (head, body) and its trailer,
// in place: head is the part taken from the first entry.
struct EntryView {
  std::string_view head, body;
  uint32_t row_pointer = 0;
  uint32_t child = 0;
};

EntryView ViewEntry(bool leaf, std::string_view first, size_t prefix, std::string_view stored) {
  const size_t trailer = leaf ? kLeafTrailer : kIntermediateTrailer;
  const size_t key_len = prefix + stored.size() - trailer;  // lengths checked by the caller
  EntryView v;
  v.head = first.substr(0, std::min(prefix, key_len));
  if (key_len > prefix) v.body = stored.substr(0, key_len - prefix);
  if (key_len >= prefix) {  // the usual case: the trailer is all stored
    v.row_pointer = GetBigU32(stored, key_len - prefix);
    if (!leaf) v.child = GetBigU32(stored, key_len - prefix + 4);
    return v;
  }
  char tail[kIntermediateTrailer];
  for (size_t i = 0; i < trailer; ++i) {
    const size_t at = key_len + i;  // offset in the whole entry
    tail[i] = at < prefix ? first[at] : stored[at - prefix];
  }
  const std::string_view t(tail, trailer);
  v.row_pointer = GetBigU32(t, 0);
  if (!leaf) v.child = GetBigU32(t, 4);
  return v;
}

// What Open derives from a page is a function of three of its fields alone:
// the type byte, the prefix byte and the entry-end bitmap. Descents open the
// same pages (the roots above all) over and over, so the outcome of a
// successful Open (or the ends an in-place insert writes) is remembered with
// a copy of those bytes, and served only when a page's bytes equal the copy.
// Keyed on the bytes themselves, whatever page, file or writer they came
// from, it needs no invalidation and can't serve stale ends. Failures are not
// kept: a damaged page is checked, and refused, every time. Thread-local, so
// it needs no lock; the page number only picks the slot.
class OpenMemo {
 public:
  // Fills *ends from the slot for `page_no` if it was derived from these bytes.
  static bool Find(uint32_t page_no, const PageBytes& page, EntryEnds* ends) {
    const Slot& s = Table()[page_no % kSlots];
    if (!s.filled || s.type != page[0] ||
        std::memcmp(s.fields.data(), page.data() + kFieldsOffset, kFieldsBytes) != 0)
      return false;
    std::copy(s.ends.begin(), s.ends.end(), ends->at.begin());
    ends->count = s.ends.size();
    return true;
  }
  static void Keep(uint32_t page_no, const PageBytes& page, const EntryEnds& ends) {
    Slot& s = Table()[page_no % kSlots];
    s.filled = true;
    s.type = page[0];
    std::memcpy(s.fields.data(), page.data() + kFieldsOffset, kFieldsBytes);
    s.ends.assign(ends.at.begin(), ends.at.begin() + static_cast<std::ptrdiff_t>(ends.count));
  }

 private:
  // The prefix byte (20) through the end of the bitmap; byte 21 comes along.
  static constexpr size_t kFieldsOffset = 20;
  static constexpr size_t kFieldsBytes = kIndexBitmapOffset + kIndexBitmapBytes - kFieldsOffset;
  static constexpr size_t kSlots = 256;
  struct Slot {
    bool filled = false;
    uint8_t type = 0;
    std::array<uint8_t, kFieldsBytes> fields{};
    std::vector<uint16_t> ends;
  };
  static std::array<Slot, kSlots>& Table() {
    thread_local std::array<Slot, kSlots> table;
    return table;
  }
};

}  // namespace

Status IndexPageView::Open(const std::string& file, uint32_t page_no, const PageBytes& page) {
  if (page[0] != kPageTypeIndexNode && page[0] != kPageTypeIndexLeaf)
    return Corrupt(file, page_no, "page type " + std::to_string(page[0]) + " is not an index page");
  page_ = &page;
  page_no_ = page_no;
  leaf_ = page[0] == kPageTypeIndexLeaf;
  prefix_ = page[20];
  if (OpenMemo::Find(page_no, page, &ends_)) return Status::OK();
  JET_RETURN_IF_ERROR(CheckEntryEnds(file, page_no));
  OpenMemo::Keep(page_no, page, ends_);
  return Status::OK();
}

// The bitmap's ends, and the prefix and entry lengths they give, checked as
// DecodeIndexPage checks them.
Status IndexPageView::CheckEntryEnds(const std::string& file, uint32_t page_no) {
  JET_RETURN_IF_ERROR(ReadEntryEnds(file, page_no, *page_, &ends_));
  if (ends_.count == 0) return Status::OK();
  if (prefix_ > ends_.at[0])
    return Corrupt(file, page_no,
                   "prefix length " + std::to_string(prefix_) +
                       " is longer than the first entry (" + std::to_string(ends_.at[0]) +
                       " bytes)");
  const size_t trailer = leaf_ ? kLeafTrailer : kIntermediateTrailer;
  // The shortest entry decides; the loop finds it only to name its size.
  size_t shortest = ends_.at[0];
  for (size_t k = 1; k < ends_.count; ++k)
    shortest = std::min<size_t>(shortest, prefix_ + ends_.at[k] - ends_.at[k - 1]);
  if (shortest < trailer + 1)
    return Corrupt(file, page_no,
                   "an entry of " + std::to_string(shortest) +
                       " bytes is too short for a key and its row pointer");
  return Status::OK();
}

namespace {
std::string_view EntryData(const PageBytes& page) {
  return std::string_view(reinterpret_cast<const char*>(page.data()) + kIndexEntriesOffset,
                          kIndexEntrySpace);
}
}  // namespace

// Entry k in place (lengths were checked by Open).
static EntryView ViewAt(const PageBytes& page, const EntryEnds& ends, bool leaf, size_t prefix,
                        size_t k) {
  const std::string_view data = EntryData(page);
  const std::string_view first = data.substr(0, ends.at[0]);
  const uint32_t start = k ? ends.at[k - 1] : 0;
  return ViewEntry(leaf, first, k ? prefix : 0, data.substr(start, ends.at[k] - start));
}

namespace {

// Sign of memcmp over n bytes. A search compares short ranges (the keys
// past a page's prefix): words, then a few bytes, decide without a call.
// Zero bytes touch neither pointer (an empty target may have none).
int CompareBytes(const char* a, const char* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]) ? -1 : 1;
  }
  return 0;
}

// The (key, row pointer) order of IndexEntry::Compare between one target and
// the entries of one page, in place. Every entry but the first begins with
// the page's shared prefix, so the target is held against that prefix once,
// not at every probe of a search.
class EntryOrder {
 public:
  EntryOrder(std::string_view key, RowId row, std::string_view data, size_t prefix, bool leaf)
      : key_(key),
        row_(row.pointer()),
        data_(data),
        prefix_(prefix),
        trailer_(leaf ? kLeafTrailer : kIntermediateTrailer),
        shared_(SharedBytes(key_, data.substr(0, prefix))) {}

  // Sign of target minus the entry stored at [start, end) (lengths checked by
  // Open), which takes the first `p` bytes of the first entry: 0 for the
  // first entry, the page's prefix for the others.
  int CompareTo(size_t start, size_t end, bool first) const {
    const size_t p = first ? 0 : prefix_;
    const size_t m = first ? 0 : shared_;
    const size_t key_len = p + (end - start) - trailer_;
    // The entry's key is its head, the first h bytes of the prefix, then its
    // body, from the stored bytes.
    const size_t h = std::min(p, key_len);
    int c;
    if (m < h) {
      // The target leaves the prefix inside the head: the first differing byte decides.
      const uint8_t mine = m < key_.size() ? static_cast<uint8_t>(key_[m]) : 0;
      c = m == key_.size() || mine < static_cast<uint8_t>(data_[m]) ? -1 : 1;
    } else {
      // Both ranges lie in their strings (h <= m <= the key's size; Open
      // checked the entry), so they are compared without substr's checks.
      const size_t mine = key_.size() - h, theirs = key_len - h;
      c = CompareBytes(key_.data() + h, data_.data() + start, std::min(mine, theirs));
      if (c == 0) c = mine == theirs ? 0 : (mine < theirs ? -1 : 1);
    }
    if (c != 0) return c;
    const uint32_t row = RowPointer(start, key_len, p);
    return row_ == row ? 0 : (row_ < row ? -1 : 1);
  }

 private:
  // The entry's row pointer: at key_len in its whole bytes, which lie in the
  // stored part unless the prefix reaches into it.
  uint32_t RowPointer(size_t start, size_t key_len, size_t p) const {
    if (key_len >= p) return GetBigU32(data_, start + key_len - p);
    char bytes[4];
    for (size_t i = 0; i < 4; ++i) {
      const size_t at = key_len + i;
      bytes[i] = at < p ? data_[at] : data_[start + at - p];
    }
    return GetBigU32(std::string_view(bytes, 4), 0);
  }

  std::string_view key_;
  uint32_t row_;
  std::string_view data_;
  size_t prefix_, trailer_, shared_;
};

}  // namespace

size_t IndexPageView::LowerBound(std::string_view key, RowId row) const {
  const EntryOrder order(key, row, EntryData(*page_), prefix_, leaf_);
  size_t lo = 0, hi = ends_.count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const size_t start = mid ? ends_.at[mid - 1] : 0;
    if (order.CompareTo(start, ends_.at[mid], mid == 0) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Entry k's key is its head, the first h bytes of the first entry, then its
// body, stored at the entry's start (lengths checked by Open). Whether its
// first s.size() bytes (no more than the key has) are `s`, in place.
bool IndexPageView::KeyStartsWith(size_t k, size_t key_len, std::string_view s) const {
  const std::string_view data = EntryData(*page_);
  const size_t start = k ? ends_.at[k - 1] : 0;
  const size_t h = std::min(k ? prefix_ : 0, key_len);
  const size_t in_head = std::min(s.size(), h);
  // An empty `s` may have no data pointer, which memcmp must not be given.
  if (s.empty()) return true;
  return std::memcmp(data.data(), s.data(), in_head) == 0 &&
         std::memcmp(data.data() + start, s.data() + in_head, s.size() - in_head) == 0;
}

size_t IndexPageView::KeyLength(size_t k) const {
  const size_t start = k ? ends_.at[k - 1] : 0;
  return (k ? prefix_ : 0) + (ends_.at[k] - start) - (leaf_ ? kLeafTrailer : kIntermediateTrailer);
}

bool IndexPageView::KeyHasPrefix(size_t k, std::string_view prefix) const {
  const size_t key_len = KeyLength(k);
  return key_len >= prefix.size() && KeyStartsWith(k, key_len, prefix);
}

bool IndexPageView::KeyEquals(size_t k, std::string_view key) const {
  const size_t key_len = KeyLength(k);
  return key_len == key.size() && KeyStartsWith(k, key_len, key);
}

bool IndexPageView::KeyBelow(size_t k, std::string_view bound) const {
  const EntryView v = ViewAt(*page_, ends_, leaf_, prefix_, k);
  const size_t in_head = std::min(v.head.size(), bound.size());
  if (int c = CompareBytes(v.head.data(), bound.data(), in_head)) return c < 0;
  if (in_head < v.head.size()) return false;  // bound is a proper prefix of the key
  bound.remove_prefix(in_head);
  const size_t in_body = std::min(v.body.size(), bound.size());
  if (int c = CompareBytes(v.body.data(), bound.data(), in_body)) return c < 0;
  return v.body.size() < bound.size();
}

std::string IndexPageView::Key(size_t k) const {
  const EntryView v = ViewAt(*page_, ends_, leaf_, prefix_, k);
  std::string key(v.head);
  key.append(v.body);
  return key;
}

// The trailer closes an entry: its fields are read straight from the stored
// bytes when those hold them, as they do unless the prefix reaches into the
// trailer. `back` is a field's distance from the entry's end.
bool IndexPageView::StoredTrailerU32(size_t k, size_t back, uint32_t* value) const {
  const size_t start = k ? ends_.at[k - 1] : 0, end = ends_.at[k];
  if (end - start < back) return false;
  *value = GetBigU32(EntryData(*page_), end - back);
  return true;
}

RowId IndexPageView::Row(size_t k) const {
  uint32_t pointer;
  if (!StoredTrailerU32(k, leaf_ ? 4 : 8, &pointer))
    pointer = ViewAt(*page_, ends_, leaf_, prefix_, k).row_pointer;
  return RowId::FromPointer(pointer);
}

uint32_t IndexPageView::Child(size_t k) const {
  uint32_t child;
  if (leaf_) return 0;
  if (StoredTrailerU32(k, 4, &child)) return child;
  return ViewAt(*page_, ends_, leaf_, prefix_, k).child;
}

namespace {

// Entry e's bytes without prefix compression, into buf; returns their count.
// buf has room for any entry that fits a page.
size_t PutFullEntry(const IndexEntry& e, bool leaf, char* buf) {
  std::memcpy(buf, e.key.data(), e.key.size());
  size_t n = e.key.size();
  const uint32_t row = e.row.pointer();
  for (int i = 3; i >= 0; --i) buf[n++] = static_cast<char>(row >> (8 * i));
  if (!leaf)
    for (int i = 3; i >= 0; --i) buf[n++] = static_cast<char>(e.child >> (8 * i));
  return n;
}

}  // namespace

Status EncodeIndexPage(const IndexPage& in, PageBytes* out) {
  const size_t used = in.EntryBytes();
  if (used > kIndexEntrySpace)
    return Status::Error(err::kInternal, "index page entries take " + std::to_string(used) +
                                             " bytes, more than the 1800 a page holds");
  out->fill(0);
  (*out)[0] = in.leaf ? kPageTypeIndexLeaf : kPageTypeIndexNode;
  (*out)[1] = 0x01;
  const uint32_t free_space = kIndexEntrySpace - static_cast<uint32_t>(used);
  PutU16(out->data() + 2, static_cast<uint16_t>(free_space));
  PutU32(out->data() + 4, in.owner);
  PutU32(out->data() + 8, in.prev);
  PutU32(out->data() + 12, in.next);
  PutU32(out->data() + 16, in.leaf ? 0 : in.tail);
  (*out)[20] = in.prefix;
  (*out)[21] = in.leaf ? 0 : 1;
  // Entries are built in place, not as strings: every insert re-encodes its leaf.
  char first[kIndexEntrySpace + kIntermediateTrailer];
  char entry[kIndexEntrySpace + kIntermediateTrailer];
  size_t first_size = 0;
  uint32_t pos = 0;
  for (size_t k = 0; k < in.entries.size(); ++k) {
    const char* bytes = k == 0 ? first : entry;
    if (in.entries[k].key.size() > kIndexEntrySpace)  // with a bad prefix, EntryBytes can't tell
      return Status::Error(err::kInternal, "index entry " + std::to_string(k) + " has a key of " +
                                               std::to_string(in.entries[k].key.size()) +
                                               " bytes, more than a page holds");
    size_t size = PutFullEntry(in.entries[k], in.leaf, k == 0 ? first : entry);
    if (k == 0) first_size = size;
    if (k > 0) {
      if (first_size < in.prefix || size <= in.prefix || std::memcmp(entry, first, in.prefix) != 0)
        return Status::Error(err::kInternal, "index page prefix of " + std::to_string(in.prefix) +
                                                 " bytes is not shared by entry " +
                                                 std::to_string(k));
      bytes += in.prefix;
      size -= in.prefix;
    }
    std::memcpy(out->data() + kIndexEntriesOffset + pos, bytes, size);
    pos += static_cast<uint32_t>(size);
    (*out)[kIndexBitmapOffset + pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
  }
  return Status::OK();
}

// The page as EncodeIndexPage would write it with one more entry, when only
// the new entry's bytes and the bitmap change: the first entry stays (pos >
// 0), the prefix is the one ChoosePrefix would pick for the new set, and the
// entry fits.
bool IndexPageView::InsertInPlace(PageBytes* page, size_t pos, const IndexEntry& e) const {
  PageBytes& p = *page;
  if (!leaf_ || e.key.empty() || e.key.size() > kIndexEntrySpace) return false;
  const EntryEnds& ends = ends_;
  const size_t count = ends.count;
  if (pos == 0 || pos > count) return false;
  char full[kIndexEntrySpace + kIntermediateTrailer];
  const size_t size = PutFullEntry(e, /*leaf=*/true, full);
  char* data = reinterpret_cast<char*>(p.data()) + kIndexEntriesOffset;
  const std::string_view first(data, ends.at[0]), entry(full, size);
  const size_t prefix = prefix_;
  if (pos == count) {
    // The new last entry decides the prefix.
    const size_t want = std::min({SharedBytes(first, entry), size - 1, size_t{255}});
    if (count < 2 || want != prefix) return false;
  } else if (size <= prefix || SharedBytes(first, entry) < prefix) {
    return false;
  }
  const size_t stored = size - prefix;
  const size_t used = ends.at[count - 1];
  if (used + stored > kIndexEntrySpace) return false;
  const size_t at = ends.at[pos - 1];
  std::memmove(data + at + stored, data + at, used - at);
  std::memcpy(data + at, full + prefix, stored);
  // The ends up to `at` stay, and so do their bits (the bitmap marks the
  // ends and nothing else, as Open checked); the later ones move on by
  // `stored`, after the new entry's.
  uint8_t* bitmap = p.data() + kIndexBitmapOffset;
  bitmap[at / 8] &= static_cast<uint8_t>((2u << (at % 8)) - 1);
  std::memset(bitmap + at / 8 + 1, 0, kIndexBitmapBytes - at / 8 - 1);
  EntryEnds grown;
  std::copy_n(ends.at.begin(), pos, grown.at.begin());
  for (size_t k = pos; k <= count; ++k) {
    const size_t end = k == pos ? at + stored : ends.at[k - 1] + stored;
    grown.at[k] = static_cast<uint16_t>(end);
    bitmap[end / 8] |= static_cast<uint8_t>(1u << (end % 8));
  }
  grown.count = count + 1;
  const size_t free_space = kIndexEntrySpace - (used + stored);
  PutU16(p.data() + 2, static_cast<uint16_t>(free_space));
  // The next descent opens this page: it finds the ends the new bitmap was
  // made from, which pass Open's checks as the old ones did (the first entry
  // and the prefix stay, the new entry is a whole key and row pointer, all
  // within the 1800 bytes).
  OpenMemo::Keep(page_no_, p, grown);
  return true;
}

}  // namespace jet
