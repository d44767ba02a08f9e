// The Checker's bookkeeping: problems, page owners, map rows and LVAL rows.
#include <cstdio>

#include "db/check/check_internal.h"
#include "db/page/data_page.h"

namespace jet::check_internal {

std::string RowText(RowId id) { return std::to_string(id.page) + ":" + std::to_string(id.row); }

// The cast to uint8_t matters where char is signed: without it a byte such as 0x80 would be
// sign-extended, and the four-byte buffer would cut it to "fff". With max_bytes 2, the bytes 05 01
// 00 give "0501...".
std::string Hex(std::string_view bytes, size_t max_bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size() && i < max_bytes; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<uint8_t>(bytes[i]));
    out += buf;
  }
  if (bytes.size() > max_bytes) out += "...";
  return out.empty() ? "(empty)" : out;
}

std::string Hex16(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04x", v);
  return buf;
}

std::string PageWhere(uint32_t page) { return "page " + std::to_string(page); }

// The page count is read once and sizes owners_, so page_count_ has to be initialised before
// owners_. The usage-map owner is registered here so that all map rows share one id; an id per row
// would make two rows on the same page look like a conflict.
Checker::Checker(Pager* pager, CheckReport* report)
    : pager_(pager),
      report_(report),
      page_count_(pager->page_count()),
      owners_(page_count_, kNoOwner) {
  map_rows_owner_ = AddOwner("usage-map rows");
}

void Checker::Problem(std::string line) {
  ++report_->problem_count;
  if (report_->problems.size() < CheckReport::kMaxProblemLines) {
    report_->problems.push_back(std::move(line));
  }
}

// Enough lines to show the pattern of a damage that repeats per row.
constexpr size_t kLinesPerGroup = 10;

// From the eleventh finding of a group on, only problem_count grows. Thirteen findings give ten
// lines here and "3 more not listed" from FlushGroups.
void Checker::GroupedProblem(const std::string& group, std::string line) {
  size_t& n = groups_[group];
  if (++n <= kLinesPerGroup) {
    Problem(std::move(line));
  } else {
    ++report_->problem_count;  // listed by FlushGroups
  }
}

void Checker::FlushGroups() {
  for (const auto& [group, n] : groups_) {
    if (n <= kLinesPerGroup) continue;
    if (report_->problems.size() < CheckReport::kMaxProblemLines) {
      // Pushed directly, not through Problem: the findings it sums up are already in
      // problem_count.
      report_->problems.push_back(group + ": " + std::to_string(n - kLinesPerGroup) +
                                  " more not listed");
    }
  }
  groups_.clear();
}

void Checker::Unverifiable(std::string line) {
  if (report_->unverifiable.size() < CheckReport::kMaxProblemLines) {
    report_->unverifiable.push_back(std::move(line));
  }
}

bool Checker::ReadPage(uint32_t n, const std::string& who, std::shared_ptr<const PageBytes>* out) {
  if (n >= page_count_) {
    Problem(who + ": page " + std::to_string(n) + " is past the end of the file (" +
            std::to_string(page_count_) + " pages)");
    return false;
  }
  Status s = pager_->Get(n, out);
  if (!s.ok()) {
    Problem(who + ": " + s.description());
    return false;
  }
  return true;
}

// The id is the position in owner_names_. Equal descriptions still get different ids, and Claim
// compares ids, so a structure that claims several pages must keep using the id it got first.
OwnerId Checker::AddOwner(std::string description) {
  owner_names_.push_back(std::move(description));
  return static_cast<OwnerId>(owner_names_.size() - 1);
}

// The first owner keeps the page: a repeated claim by it is silent, and each later claim by a
// different owner is reported against the first.
void Checker::Claim(uint32_t page, OwnerId owner) {
  if (page >= owners_.size()) {
    Problem(OwnerName(owner) + ": page " + std::to_string(page) + " is past the end of the file (" +
            std::to_string(page_count_) + " pages)");
    return;
  }
  OwnerId& slot = owners_[page];
  if (slot == kNoOwner) {
    slot = owner;
  } else if (slot != owner) {
    Problem(PageWhere(page) + ": owned by both " + OwnerName(slot) + " and " + OwnerName(owner));
  }
}

// False means the map could not be read; true does not mean it had no problems, since a row used
// twice or a listed page past the end is reported and the map still returned.
bool Checker::ReadMap(uint32_t pointer, const std::string& who, UsageMap* out) {
  const RowId at = RowId::FromPointer(pointer);
  const std::string where = who + " (map row " + RowText(at) + ")";
  if (at.page == 0 || at.page >= page_count_) {
    Problem(where + ": the map's page is outside the file");
    return false;
  }
  std::shared_ptr<const PageBytes> page;
  if (!ReadPage(at.page, where, &page)) return false;
  DataPage dp(*page);
  if (dp.type() != kPageTypeData) {
    Problem(where + ": page " + std::to_string(at.page) + " is not a data page (type " +
            std::to_string(dp.type()) + ")");
    return false;
  }
  // Page 1 holds the global map and its companion; every other map row
  // lives on an owner-0 page.
  if (at.page != 1 && dp.owner() != 0) {
    Problem(where + ": page " + std::to_string(at.page) + " belongs to owner " +
            std::to_string(dp.owner()) + ", not to the usage maps (owner 0)");
    return false;
  }
  // Recorded before the row itself is read, so a damaged row still counts as used.
  auto [it, inserted] = map_rows_.emplace(pointer, who);
  if (!inserted)
    Problem("usage-map row " + RowText(at) + ": used by both " + it->second + " and " + who);
  // Page 1 is left out because CheckGlobalMapPage claims it under an owner of its own; a claim
  // here would report it as owned twice.
  if (at.page != 1) Claim(at.page, map_rows_owner_);

  std::string_view row;
  Status s = dp.Row(at.row, PageWhere(at.page), &row);
  if (!s.ok()) {
    Problem(where + ": " + s.description());
    return false;
  }
  if ((dp.slot(at.row) & (kSlotDeleted | kSlotOverflow)) != 0) {
    Problem(where + ": the map row is deleted or moved (slot " + Hex16(dp.slot(at.row)) + ")");
    return false;
  }
  s = UsageMap::Read(pager_, pointer, out);
  if (!s.ok()) {
    Problem(where + ": " + s.description());
    // Even when the map is refused, the bitmap pages its row names are claimed, so they do not end
    // up without an owner.
    if (!row.empty() && row[0] == kMapTypeReference) ClaimBitmapPages(row, who);
    return false;
  }
  const bool on_page_one = pointer == kGlobalMapPointer || pointer == kGlobalMapPointer + 1;
  if (out->is_reference()) {
    ClaimBitmapPages(row, who);
    if (!on_page_one && out->AnyFrom(page_count_))
      Problem(where + ": lists a page past the end of the file (" + std::to_string(page_count_) +
              " pages)");
    return true;
  }
  // Inline: a set bit for a page past the end lists a page that isn't there
  // (in the global map a set bit means free, which past the end is right;
  // what the second map on page 1 means is unknown, so its bits are not judged).
  if (on_page_one) return true;
  // Five bytes precede the bitmap, so a 133-byte row has 128 * 8 = 1024 bits.
  uint64_t bits = (row.size() - 5) * 8ull;
  for (uint64_t i = 0; i < bits; ++i) {
    // Added in 64 bits: a damaged start page near the 32-bit limit would otherwise wrap round to a
    // small, valid-looking page number.
    uint64_t p = uint64_t{out->start_page()} + i;
    if (p < page_count_) continue;
    // Bits run from the lowest up: i = 10 is bit 2 of row[6].
    if ((static_cast<uint8_t>(row[5 + i / 8]) >> (i % 8)) & 1) {
      Problem(where + ": lists page " + std::to_string(p) + ", past the end of the file (" +
              std::to_string(page_count_) + " pages)");
      break;
    }
  }
  return true;
}

// A reference map's row: type byte 1, then u32 bitmap page numbers (0 = none).
void Checker::ClaimBitmapPages(std::string_view row, const std::string& who) {
  OwnerId owner = kNoOwner;
  std::set<uint32_t> named;
  // A 129-byte row holds 32 entries; a tail shorter than four bytes is ignored.
  for (size_t off = 1; off + 4 <= row.size(); off += 4) {
    uint32_t bp = GetU32(reinterpret_cast<const uint8_t*>(row.data() + off));
    if (bp == 0) continue;
    if (owner == kNoOwner) owner = AddOwner(who + " (bitmap page)");
    // One page cannot hold two segments' bits.
    if (!named.insert(bp).second) {
      Problem(who + ": bitmap page " + std::to_string(bp) + " is named for two segments");
      continue;
    }
    if (bp >= page_count_) {
      Problem(who + ": bitmap page " + std::to_string(bp) + " is past the end of the file");
      continue;
    }
    // Claimed before it is read, so an unreadable bitmap page still has its owner.
    Claim(bp, owner);
    std::shared_ptr<const PageBytes> page;
    if (!ReadPage(bp, who, &page)) continue;
    const PageBytes& p = *page;
    if (p[0] != kPageTypeMapBitmap || p[1] != 0x01 || p[2] != 0 || p[3] != 0) {
      Problem(PageWhere(bp) + ": bitmap page of " + who + " does not start with 05 01 00 00 (" +
              Hex(std::string_view(reinterpret_cast<const char*>(p.data()), 4)) + ")");
    }
  }
}

// Unlike Claim, this also reports a second use by the same user. False tells the caller that the
// row was already taken.
bool Checker::UseLvalRow(uint32_t pointer, const std::string& who) {
  auto [it, inserted] = lval_rows_.emplace(pointer, who);
  if (!inserted) {
    Problem("LVAL row " + RowText(RowId::FromPointer(pointer)) + ": used by both " + it->second +
            " and " + who);
  }
  return inserted;
}

}  // namespace jet::check_internal
