/*
 * Turns a table definition from its chain of pages into a TableDef and back. Reading joins the
 * pages' parts into one byte stream and parses it under bounds checks; writing lays the fields out
 * in the same order, fits the chain's length to the stream and changes only pages whose bytes
 * differ. Refresh uses both directions: it serializes what it holds, compares that with the pages
 * and parses again only on a difference, so parser and serializer must agree on every offset. The
 * functions at the end answer lookups on a parsed definition.
 */
#include "db/record/table_def.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/text/collation.h"
#include "db/page/data_page.h"
#include "db/page/usage_map.h"

namespace jet {
namespace {

// Bounded reads over the definition stream; the first failure sticks.
class StreamReader {
 public:
  StreamReader(std::string_view s, size_t pos) : s_(s), pos_(pos) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  // The test subtracts instead of adding pos_ and n, since a sum could wrap for a huge n; pos_ <=
  // size comes first to keep the subtraction from wrapping.
  bool Has(size_t n) const { return ok_ && pos_ <= s_.size() && s_.size() - pos_ >= n; }
  uint8_t U8() { return Take(1) ? b(pos_ - 1) : 0; }
  uint16_t U16() {
    return Take(2) ? GetU16(reinterpret_cast<const uint8_t*>(s_.data()) + pos_ - 2) : 0;
  }
  uint32_t U32() {
    if (!Take(4)) return 0;
    return GetU32(reinterpret_cast<const uint8_t*>(s_.data()) + pos_ - 4);
  }
  std::string Bytes(size_t n) {
    if (!Take(n)) return std::string();
    return std::string(s_.substr(pos_ - n, n));
  }

 private:
  uint8_t b(size_t i) const { return static_cast<uint8_t>(s_[i]); }
  bool Take(size_t n) {
    if (!Has(n)) {
      // From here Has is false for every length, so later reads give 0 or an empty string and one
      // ok() test can cover a whole run of them.
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  std::string_view s_;
  size_t pos_;
  bool ok_ = true;
};

// Writes fields into a buffer sized beforehand; a write past its end (a
// size computed wrong) is dropped rather than made.
class StreamWriter {
 public:
  StreamWriter(std::string* s, size_t size) {
    s->resize(size);
    p_ = reinterpret_cast<uint8_t*>(s->data());
    end_ = p_ + size;
  }
  void Bytes(std::string_view b) {
    if (!Room(b.size())) return;
    std::memcpy(p_, b.data(), b.size());
    p_ += b.size();
  }
  // A name: its u8 length, then its bytes.
  void Name(std::string_view b) {
    if (!Room(1 + b.size())) return;
    *p_ = static_cast<uint8_t>(b.size());
    std::memcpy(p_ + 1, b.data(), b.size());
    p_ += 1 + b.size();
  }
  // The next n bytes, to be filled by the caller at fixed offsets (one check
  // for a whole run of records); null when they are not there.
  uint8_t* Take(size_t n) {
    if (!Room(n)) return nullptr;
    uint8_t* at = p_;
    p_ += n;
    return at;
  }

 private:
  bool Room(size_t n) const { return static_cast<size_t>(end_ - p_) >= n; }
  uint8_t* p_;
  uint8_t* end_;
};

Status Damaged(const std::string& where, const std::string& what) {
  return Status::Error(err::kCorrupt, where + " is damaged: " + what + ".");
}

// Takes 18 bytes in stream order, the layout SerializeTo writes at offsets 0 to 17; a change to
// one needs the same change in the other. The name is not among them, as names follow after the
// last column record.
void ParseColumn(StreamReader* r, ColumnDef* c) {
  c->type = static_cast<ColumnType>(r->U8());
  c->number = r->U16();
  c->var_index = r->U16();
  c->unknown5 = r->U16();
  c->unknown7 = r->U16();
  c->collation = r->U16();
  c->code_page = r->U16();
  c->flags = r->U8();
  c->fixed_offset = r->U16();
  c->length = r->U16();
}

// Keeps the key slots in two forms: raw_columns has them byte for byte for SerializeTo, columns
// only those whose number is not 0xFFFF. Slot 2 lies at raw bytes 6 to 8, its number in the first
// two and its order in the third. Entries are appended, so x->columns must start empty.
void ParseRealIndex(StreamReader* r, RealIndexDef* x) {
  for (size_t i = 0; i < kMaxIndexColumns; ++i) {
    uint16_t col = r->U16();
    uint8_t order = r->U8();
    PutU16(x->raw_columns.data() + 3 * i, col);
    x->raw_columns[3 * i + 2] = order;
    if (col != 0xFFFF) x->columns.push_back(IndexColumn{col, order != 0});
  }
  x->usage_map = r->U32();
  x->root_page = r->U32();
  x->flags = r->U8();
}

void ParseLogicalIndex(StreamReader* r, LogicalIndexDef* x) {
  x->number = r->U32();
  x->real_index = r->U32();
  x->related_table_type = r->U8();
  x->related_index = static_cast<int32_t>(r->U32());
  x->related_table_page = r->U32();
  x->cascade_updates = r->U8();
  x->cascade_deletes = r->U8();
  x->kind = r->U8();
}

// Reads a u8-length name; false when it runs past the stream.
bool ParseName(StreamReader* r, const CodePage& cp, std::string* bytes, std::string* utf8) {
  uint8_t n = r->U8();
  *bytes = r->Bytes(n);
  *utf8 = cp.ToUtf8(*bytes);
  return r->ok();
}

}  // namespace

// Call this after changing columns, because SerializeTo writes raw_columns and does not look at
// columns. A single ascending column 4 gives a first slot of 4 with order 1, and the remaining
// slots get 0xFFFF with order 0.
void RealIndexDef::EncodeColumns() {
  for (size_t i = 0; i < kMaxIndexColumns; ++i) {
    uint16_t col = 0xFFFF;
    uint8_t order = 0;
    if (i < columns.size()) {
      col = columns[i].column_number;
      order = columns[i].ascending ? 1 : 0;
    }
    PutU16(raw_columns.data() + 3 * i, col);
    raw_columns[3 * i + 2] = order;
  }
}

namespace {

std::string DefinitionWhere(const Pager* pager, uint32_t page) {
  return "'" + pager->name() + "' table definition at page " + std::to_string(page);
}

// Chains this short are checked for loops by a look through the pages so far.
constexpr size_t kShortChain = 16;

// Walks the chain at `page`, handing `visit` each page's part of the
// definition stream (the first page whole, the others past their header);
// `pages` gets the chain, first first.
template <typename Visit>
Status WalkChain(Pager* pager, uint32_t page, std::vector<uint32_t>* pages, Visit visit) {
  pages->clear();
  std::unordered_set<uint32_t> seen;  // filled once the chain is long
  uint32_t n = page;
  while (true) {
    bool looped = pages->size() < kShortChain
                      ? std::find(pages->begin(), pages->end(), n) != pages->end()
                      : !seen.insert(n).second;
    if (looped) return Damaged(DefinitionWhere(pager, page), "its page chain loops");
    // Without repeats a chain cannot hold more pages than the file has, which bounds the walk.
    if (pages->size() >= pager->page_count())
      return Damaged(DefinitionWhere(pager, page), "its page chain is too long");
    std::shared_ptr<const PageBytes> p;
    JET_RETURN_IF_ERROR(pager->Get(n, &p));
    if ((*p)[0] != kPageTypeTdef || (*p)[2] != 'V' || (*p)[3] != 'C') {
      return Damaged(DefinitionWhere(pager, page),
                     "page " + std::to_string(n) + " is not a table definition page");
    }
    const char* bytes = reinterpret_cast<const char*>(p->data());
    if (pages->empty()) {
      // The page header stays in the stream, so offsets in the definition, such as the length at
      // 8, are the same as on the first page.
      visit(std::string_view(bytes, kPageSize));
    } else {
      visit(std::string_view(bytes + kTdefPageHeader, kTdefPayload));
    }
    pages->push_back(n);
    // On reaching sixteen pages the set takes them all at once; from the seventeenth on, its
    // insert both looks for a repeat and records the page.
    if (pages->size() == kShortChain) seen.insert(pages->begin(), pages->end());
    uint32_t next = GetU32(&(*p)[4]);
    if (next == 0) return Status::OK();
    n = next;
  }
}

// The chain at `page`: its pages, first first, and its definition stream.
Status ReadChain(Pager* pager, uint32_t page, std::vector<uint32_t>* pages, std::string* stream) {
  stream->clear();
  return WalkChain(pager, page, pages, [stream](std::string_view part) { stream->append(part); });
}

// Whether the chain's stream begins with `expected`, compared page by page
// without assembling it.
Status ChainStartsWith(Pager* pager, uint32_t page, std::string_view expected,
                       std::vector<uint32_t>* pages, bool* same) {
  size_t at = 0;
  bool equal = true;
  JET_RETURN_IF_ERROR(WalkChain(pager, page, pages, [&](std::string_view part) {
    if (equal && at < expected.size()) {
      std::string_view want = expected.substr(at, part.size());
      equal = part.substr(0, want.size()) == want;
    }
    // The walk goes on after a mismatch, since the caller also gets the whole page list; a chain
    // shorter than expected shows as at falling short.
    at += part.size();
  }));
  *same = equal && at >= expected.size();
  return Status::OK();
}

// Parses a stream read from the chain at `page`; the message's place is
// named only on failure (parsed again for it), as building it costs more
// than the parse.
Status ParseChain(Pager* pager, uint32_t page, std::string_view stream, std::vector<uint32_t> pages,
                  const CodePage& code_page, TableDef* out) {
  TableDef def;
  if (!TableDef::Parse(stream, std::string(), code_page, &def).ok())
    JET_RETURN_IF_ERROR(TableDef::Parse(stream, DefinitionWhere(pager, page), code_page, &def));
  def.page = page;
  def.pages = std::move(pages);
  def.file_name = pager->name();
  *out = std::move(def);
  return Status::OK();
}

}  // namespace

Status TableDef::Read(Pager* pager, uint32_t page, const CodePage& code_page, TableDef* out) {
  std::string stream;
  std::vector<uint32_t> pages;
  JET_RETURN_IF_ERROR(ReadChain(pager, page, &pages, &stream));
  return ParseChain(pager, page, stream, std::move(pages), code_page, out);
}

Status TableDef::Refresh(Pager* pager, uint32_t first, const CodePage& cp) {
  // Kept between calls: every statement and row write refreshes a definition.
  thread_local std::string stream;
  thread_local std::vector<uint32_t> chain;
  thread_local std::string mine;
  // Comparing bytes makes sense only for the same page of the same file, and names decoded under
  // another code page would be wrong even if the bytes matched.
  if (page == first && code_page.number() == cp.number() && file_name == pager->name()) {
    // Changes made to this object but not yet stored count as a difference too: the pages win and
    // those changes are lost, so store them before a refresh.
    SerializeTo(&mine);
    bool same = false;
    JET_RETURN_IF_ERROR(ChainStartsWith(pager, first, mine, &chain, &same));
    // Equal bytes are not enough: the later pages must also be the same ones, because Write reuses
    // pages as its chain.
    if (same && chain == pages && mine.size() == length) return Status::OK();
  }
  JET_RETURN_IF_ERROR(ReadChain(pager, first, &chain, &stream));
  return ParseChain(pager, first, stream, chain, cp, this);
}

Status TableDef::Parse(std::string_view stream, const std::string& where, const CodePage& code_page,
                       TableDef* out) {
  StreamReader r(stream, 8);
  TableDef d;
  d.code_page = code_page;
  d.length = r.U32();
  if (!r.ok() || d.length > stream.size() || d.length < kTdefHeaderSize) {
    return Damaged(where, "its length field is wrong");
  }
  // Parse only within the stated length.
  r = StreamReader(stream.substr(0, d.length), 12);
  d.row_count = r.U32();
  d.last_autonumber = r.U32();
  d.table_type = r.U8();
  d.max_columns = r.U16();
  d.var_columns = r.U16();
  uint16_t columns = r.U16();
  uint32_t logical = r.U32();
  uint32_t real = r.U32();
  d.owned_map = r.U32();
  d.free_map = r.U32();
  if (!r.ok()) return Damaged(where, "its header is truncated");
  // Each count must fit in what is left before anything is allocated.
  uint64_t left = d.length - r.pos();
  // The sums are 64-bit because a count of 0x80000000 times a record size would wrap in 32 bits.
  // The 8 is an index's two statistics, and each + 1 is a name's length byte, the least a name can
  // take.
  if (uint64_t{real} * (8 + kRealIndexDefSize) + uint64_t{columns} * (kColumnDefSize + 1) +
          uint64_t{logical} * (kLogicalIndexDefSize + 1) >
      left) {
    return Damaged(where, "its column or index counts exceed its length");
  }
  d.real_indexes.resize(real);
  // Real indexes come in two passes: statistics here, before the columns, and the rest after the
  // column names.
  for (auto& x : d.real_indexes) {
    x.stat_unknown = r.U32();
    x.stat_distinct = r.U32();
  }
  d.columns.resize(columns);
  for (auto& c : d.columns) ParseColumn(&r, &c);
  for (auto& c : d.columns) {
    if (!ParseName(&r, code_page, &c.name_bytes, &c.name)) {
      return Damaged(where, "its column names are truncated");
    }
  }
  for (auto& x : d.real_indexes) ParseRealIndex(&r, &x);
  d.logical_indexes.resize(logical);
  for (auto& x : d.logical_indexes) ParseLogicalIndex(&r, &x);
  for (auto& x : d.logical_indexes) {
    if (!ParseName(&r, code_page, &x.name_bytes, &x.name)) {
      return Damaged(where, "its index names are truncated");
    }
  }
  // With no logical indexes there are no name reads to fail, so a cut-off real index record is
  // caught here.
  if (!r.ok()) return Damaged(where, "its index definitions are truncated");
  for (auto& x : d.logical_indexes) {
    if (x.real_index >= real) return Damaged(where, "index '" + x.name + "' has no real index");
  }
  while (true) {
    uint16_t col = r.U16();
    // A failed read returns 0, not the 0xFFFF that ends the list, so without this test the loop
    // would append entries forever.
    if (!r.ok()) return Damaged(where, "its long-value map list is not terminated");
    if (col == 0xFFFF) break;
    LongValueMaps m;
    m.column_number = col;
    m.owned_map = r.U32();
    m.free_map = r.U32();
    d.long_value_maps.push_back(m);
  }
  if (!r.ok()) return Damaged(where, "its long-value map list is truncated");
  // Bytes within the length that the parser does not know are kept and written back by
  // SerializeTo, so storing a definition does not lose them.
  d.trailing = std::string(stream.substr(r.pos(), d.length - r.pos()));
  *out = std::move(d);
  return Status::OK();
}

std::string TableDef::Serialize() const {
  std::string s;
  SerializeTo(&s);
  return s;
}

// The size of the stream SerializeTo writes, field by field.
size_t TableDef::SerializedSize() const {
  // Has to change together with SerializeTo, since StreamWriter drops what does not fit. Each real
  // index counts twice, 8 bytes of statistics and its record; a long-value map takes 2 + 4 + 4 =
  // 10, the list's end mark 2, and a name one byte more than its text, so ID takes 3.
  size_t n = kTdefHeaderSize + 8 * real_indexes.size() + kColumnDefSize * columns.size() +
             kRealIndexDefSize * real_indexes.size() +
             kLogicalIndexDefSize * logical_indexes.size() + 10 * long_value_maps.size() + 2 +
             trailing.size();
  for (const auto& c : columns) n += 1 + c.name_bytes.size();
  for (const auto& x : logical_indexes) n += 1 + x.name_bytes.size();
  return n;
}

// Fixed-size records are filled at the offsets the layout above gives,
// each run of them taken from the writer at once: every row write and
// every refresh serializes a definition.
static_assert(3 * kMaxIndexColumns + 9 == kRealIndexDefSize);
void TableDef::SerializeTo(std::string* out) const {
  StreamWriter w(out, SerializedSize());
  if (uint8_t* h = w.Take(kTdefHeaderSize)) {
    h[0] = kPageTypeTdef;
    h[1] = 0x01;
    h[2] = 'V';
    h[3] = 'C';
    PutU32(h + 4, pages.size() > 1 ? pages[1] : 0);
    PutU32(h + 8, 0);  // length, filled in below
    PutU32(h + 12, row_count);
    PutU32(h + 16, last_autonumber);
    h[20] = table_type;
    PutU16(h + 21, max_columns);
    PutU16(h + 23, var_columns);
    PutU16(h + 25, static_cast<uint16_t>(columns.size()));
    PutU32(h + 27, static_cast<uint32_t>(logical_indexes.size()));
    PutU32(h + 31, static_cast<uint32_t>(real_indexes.size()));
    PutU32(h + 35, owned_map);
    PutU32(h + 39, free_map);
  }
  if (uint8_t* r = w.Take(8 * real_indexes.size())) {
    for (const auto& x : real_indexes) {
      PutU32(r, x.stat_unknown);
      PutU32(r + 4, x.stat_distinct);
      r += 8;
    }
  }
  if (uint8_t* r = w.Take(kColumnDefSize * columns.size())) {
    for (const auto& c : columns) {
      r[0] = static_cast<uint8_t>(c.type);
      PutU16(r + 1, c.number);
      PutU16(r + 3, c.var_index);
      PutU16(r + 5, c.unknown5);
      PutU16(r + 7, c.unknown7);
      PutU16(r + 9, c.collation);
      PutU16(r + 11, c.code_page);
      r[13] = c.flags;
      PutU16(r + 14, c.fixed_offset);
      PutU16(r + 16, c.length);
      r += kColumnDefSize;
    }
  }
  for (const auto& c : columns) w.Name(c.name_bytes);
  if (uint8_t* r = w.Take(kRealIndexDefSize * real_indexes.size())) {
    for (const auto& x : real_indexes) {
      std::memcpy(r, x.raw_columns.data(), x.raw_columns.size());
      PutU32(r + 30, x.usage_map);
      PutU32(r + 34, x.root_page);
      r[38] = x.flags;
      r += kRealIndexDefSize;
    }
  }
  if (uint8_t* r = w.Take(kLogicalIndexDefSize * logical_indexes.size())) {
    for (const auto& x : logical_indexes) {
      PutU32(r, x.number);
      PutU32(r + 4, x.real_index);
      r[8] = x.related_table_type;
      PutU32(r + 9, static_cast<uint32_t>(x.related_index));
      PutU32(r + 13, x.related_table_page);
      r[17] = x.cascade_updates;
      r[18] = x.cascade_deletes;
      r[19] = x.kind;
      r += kLogicalIndexDefSize;
    }
  }
  for (const auto& x : logical_indexes) w.Name(x.name_bytes);
  if (uint8_t* r = w.Take(10 * long_value_maps.size() + 2)) {
    for (const auto& m : long_value_maps) {
      PutU16(r, m.column_number);
      PutU32(r + 2, m.owned_map);
      PutU32(r + 6, m.free_map);
      r += 10;
    }
    PutU16(r, 0xFFFF);
  }
  w.Bytes(trailing);
  PutU32(reinterpret_cast<uint8_t*>(out->data()) + 8, static_cast<uint32_t>(out->size()));
}

namespace {

// One page of the chain: its header and, from offset 8, its part of the
// stream. A page that holds them already is left alone, so that an
// unchanged definition costs no page write.
Status WriteTdefPage(Pager* pager, uint32_t n, const uint8_t* header, std::string_view body) {
  std::shared_ptr<const PageBytes> now;
  JET_RETURN_IF_ERROR(pager->Get(n, &now));
  // Only body.size() bytes count, so on the last page whatever lies past the definition is neither
  // compared nor overwritten.
  if (std::memcmp(now->data(), header, kTdefPageHeader) == 0 &&
      std::memcmp(now->data() + kTdefPageHeader, body.data(), body.size()) == 0) {
    return Status::OK();
  }
  PageBytes* p = nullptr;
  JET_RETURN_IF_ERROR(pager->GetMutable(n, &p));
  std::memcpy(p->data(), header, kTdefPageHeader);
  std::memcpy(p->data() + kTdefPageHeader, body.data(), body.size());
  return Status::OK();
}

}  // namespace

Status TableDef::Write(Pager* pager, PageAllocator* allocator) {
  // Kept between calls: every row write ends here.
  thread_local std::string s;
  thread_local std::vector<uint32_t> chain;
  SerializeTo(&s);
  // The first page holds kPageSize bytes of the stream and the others kTdefPayload each, rounded
  // up: one byte over kPageSize gives 1 + (1 + kTdefPayload - 1) / kTdefPayload = 2 pages.
  size_t needed =
      s.size() <= kPageSize ? 1 : 1 + (s.size() - kPageSize + kTdefPayload - 1) / kTdefPayload;
  if (pages.empty()) {
    chain.assign(1, page);
  } else {
    chain.assign(pages.begin(), pages.end());
  }
  while (chain.size() < needed) {
    if (allocator == nullptr) {
      return Status::Error(err::kInternal, "Table definition at page " + std::to_string(page) +
                                               " needs another page.");
    }
    uint32_t n = 0;
    PageBytes* fresh = nullptr;
    JET_RETURN_IF_ERROR(allocator->Allocate(&n, &fresh));
    chain.push_back(n);
  }
  // Pages go from the end, and needed is at least 1, so the first page, by which the table is
  // known, stays.
  while (chain.size() > needed) {
    if (allocator != nullptr) JET_RETURN_IF_ERROR(allocator->Free(chain.back()));
    chain.pop_back();
  }
  size_t at = kTdefPageHeader;  // the first page's header is written below, as every page's
  for (size_t i = 0; i < chain.size(); ++i) {
    uint8_t header[kTdefPageHeader] = {kPageTypeTdef, 0x01, 'V', 'C'};
    PutU32(header + 4, i + 1 < chain.size() ? chain[i + 1] : 0);
    std::string_view body = std::string_view(s).substr(at, kTdefPayload);
    at += body.size();
    JET_RETURN_IF_ERROR(WriteTdefPage(pager, chain[i], header, body));
  }
  // Updated only after each page is written, so that the next Refresh finds its serialized form,
  // chain and length equal to the pages.
  pages.assign(chain.begin(), chain.end());
  length = static_cast<uint32_t>(s.size());
  return Status::OK();
}

int TableDef::FindColumn(std::string_view utf8_name) const {
  std::string bytes;
  // Names are compared in the code page's bytes, so one that cannot be converted matches no column
  // and is not an error.
  if (!code_page.FromUtf8(utf8_name, &bytes).ok()) return -1;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (TextEquals(columns[i].name_bytes, bytes)) return static_cast<int>(i);
  }
  return -1;
}

// A column's number need not be its position. Long-value maps and index slots refer to columns by
// number, and this finds the position; -1 when none has it.
int TableDef::ColumnIndexByNumber(uint16_t number) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].number == number) return static_cast<int>(i);
  }
  return -1;
}

// The pointer leads into long_value_maps, so it is good only until that list changes; null when
// the column has no entry.
const LongValueMaps* TableDef::FindLongValueMaps(uint16_t column_number) const {
  for (const auto& m : long_value_maps) {
    if (m.column_number == column_number) return &m;
  }
  return nullptr;
}

// The largest end of a fixed column, not a sum, so order and gaps do not matter: offset 0 length 4
// and offset 4 length 8 give 12. Boolean columns take no part, and without fixed columns the
// result is 0. Adding in 32 bits keeps two 16-bit values from wrapping.
uint32_t TableDef::FixedAreaSize() const {
  uint32_t end = 0;
  for (const auto& c : columns) {
    if (c.is_fixed() && !c.is_boolean())
      end = std::max<uint32_t>(end, uint32_t{c.fixed_offset} + c.length);
  }
  return end;
}

}  // namespace jet
