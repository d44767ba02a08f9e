/*
 * Walks the pages in a table's owned-pages map slot by slot, or looks up one row by its id, and
 * hands back the bytes with a reference to the page that holds them. Next loads the page list on
 * its first call, takes a page when none is under way, and passes it once its slots run out. Scan
 * and lookup share Resolve, which follows relocated rows, and CheckTablePage, which rejects a page
 * that belongs to another owner before its slots are read.
 */
#include "db/record/table_scan.h"

#include <algorithm>

#include "db/page/data_page.h"
#include "db/page/usage_map.h"

namespace jet {
namespace {

// Relocations chain rarely; a longer chain than this is a loop.
constexpr int kMaxOverflowHops = 16;

std::string PageWhere(const Pager* pager, uint32_t page) {
  return "'" + pager->name() + "' page " + std::to_string(page);
}

Status CheckTablePage(const Pager* pager, const TableDef& def, uint32_t n, const PageBytes& page) {
  DataPage dp(page);
  // The page is named only on failure.
  if (!dp.HeaderIsSound()) JET_RETURN_IF_ERROR(dp.CheckHeader(PageWhere(pager, n)));
  // Page numbers come from the usage map, an overflow pointer or a caller's RowId, so a wrong one
  // could otherwise yield another table's rows.
  if (dp.owner() != def.page) {
    return Status::Error(err::kCorrupt, PageWhere(pager, n) +
                                            " is damaged: it is not a data "
                                            "page of the table at page " +
                                            std::to_string(def.page) + ".");
  }
  return Status::OK();
}

// Both bits must be set: 0xC000 marks a deleted row, while 0x8000 alone marks the target of an
// overflow header, whose data Resolve must still return.
bool IsDeleted(uint16_t slot) {
  return (slot & (kSlotDeleted | kSlotOverflow)) == (kSlotDeleted | kSlotOverflow);
}
bool IsHeader(uint16_t slot) { return (slot & (kSlotDeleted | kSlotOverflow)) == kSlotOverflow; }

// From the slot at (page, slot) of `page_bytes`, follows overflow headers to the data.
Status Resolve(Pager* pager, const TableDef& def, RowId id, std::shared_ptr<const PageBytes> page,
               RowBytes* out, bool* found) {
  RowId at = id;
  // The starting slot counts as hop 0, so up to 16 pointers are followed and 17 slots examined
  // before the chain is called a loop.
  for (int hop = 0; hop <= kMaxOverflowHops; ++hop) {
    DataPage dp(*page);
    // Built only for messages: scans resolve every row.
    auto where = [&] { return PageWhere(pager, at.page); };
    if (at.row >= dp.slot_count()) {
      return Status::Error(err::kCorrupt,
                           where() + " is damaged: it has no row " + std::to_string(at.row) + ".");
    }
    uint16_t slot = dp.slot(at.row);
    if (IsDeleted(slot)) {
      *found = false;
      return Status::OK();
    }
    std::string_view bytes;
    if (!dp.RowIfSound(at.row, &bytes)) JET_RETURN_IF_ERROR(dp.Row(at.row, where(), &bytes));
    if (!IsHeader(slot)) {
      // Moving the pointer leaves the page buffer where it is, so `bytes` stays valid for as long
      // as out->page is held.
      out->page = std::move(page);
      out->bytes = bytes;
      out->data_at = at;
      *found = true;
      return Status::OK();
    }
    if (bytes.size() < 4) {
      return Status::Error(err::kCorrupt, where() + " is damaged: overflow row " +
                                              std::to_string(at.row) + " is truncated.");
    }
    at = RowId::FromPointer(GetU32(reinterpret_cast<const uint8_t*>(bytes.data())));
    if (at.page >= pager->page_count()) {
      return Status::Error(err::kCorrupt, where() + " is damaged: overflow row " +
                                              std::to_string(id.row) + " points outside the file.");
    }
    // This may drop the last reference to the previous page, so `bytes` and `dp` must not be used
    // past here; the next hop builds them anew.
    JET_RETURN_IF_ERROR(pager->Get(at.page, &page));
    JET_RETURN_IF_ERROR(CheckTablePage(pager, def, at.page, *page));
  }
  return Status::Error(err::kCorrupt, PageWhere(pager, id.page) + " is damaged: row " +
                                          std::to_string(id.row) + " is relocated in a loop.");
}

}  // namespace

Status LocateRow(Pager* pager, const TableDef& def, RowId id, RowBytes* out, bool* found) {
  // Only the page number is tested here; Resolve checks the row number against the page's slot
  // count.
  if (id.page == 0 || id.page >= pager->page_count()) {
    return Status::Error(err::kCorrupt, "'" + pager->name() + "': row " + std::to_string(id.page) +
                                            ":" + std::to_string(id.row) + " is outside the file.");
  }
  std::shared_ptr<const PageBytes> page;
  JET_RETURN_IF_ERROR(pager->Get(id.page, &page));
  JET_RETURN_IF_ERROR(CheckTablePage(pager, def, id.page, *page));
  return Resolve(pager, def, id, std::move(page), out, found);
}

Status TableScan::Start() {
  started_ = true;
  // Without an owned-pages map the page list stays empty, and Next reports the end at once.
  if (def_->owned_map == 0) return Status::OK();
  UsageMap map;
  JET_RETURN_IF_ERROR(UsageMap::Read(pager_, def_->owned_map, &map));
  if (map.AnyFrom(pager_->page_count())) {
    return Status::Error(err::kCorrupt, "'" + pager_->name() + "' is damaged: the table at page " +
                                            std::to_string(def_->page) +
                                            " lists pages past the end of the file.");
  }
  pages_ = map.Pages();
  return Status::OK();
}

Status TableScan::Reload() {
  // Before the first page, between pages and after the end there is nothing to take again.
  // Otherwise slot_ is kept, so the scan goes on where it was.
  if (!page_ || page_index_ >= pages_.size()) return Status::OK();
  const uint32_t n = pages_[page_index_];
  JET_RETURN_IF_ERROR(pager_->Get(n, &page_));
  return CheckTablePage(pager_, *def_, n, *page_);
}

Status TableScan::TakePage() {
  const uint32_t n = pages_[page_index_];
  // A new run starts only when the last one is used up. It covers the following listed pages less
  // than kReadAheadSpan page numbers from n, so gaps in the list are allowed.
  if (page_index_ >= ahead_end_) {
    size_t end = page_index_ + 1;
    while (end < pages_.size() && pages_[end] - n < Pager::kReadAheadSpan) ++end;
    ahead_from_ = page_index_;
    ahead_end_ = end;
    ahead_read_ = 0;
    // A lone page is left to Get, which keeps it as any page it reads.
    if (end - page_index_ > 1) {
      JET_RETURN_IF_ERROR(pager_->ReadAhead(&pages_[page_index_],
                                            static_cast<uint32_t>(end - page_index_), &ahead_read_));
    }
  }
  JET_RETURN_IF_ERROR(pager_->Get(n, &page_));
  JET_RETURN_IF_ERROR(CheckTablePage(pager_, *def_, n, *page_));
  slot_ = 0;
  return Status::OK();
}

void TableScan::PassPage() {
  const size_t i = page_index_ - ahead_from_;
  // Only pages marked as read by ReadAhead are let go. With a run starting at index 5, index 7
  // tests bit 2; the range test comes first so that the shift stays within the run.
  if (page_index_ >= ahead_from_ && page_index_ < ahead_end_ && (ahead_read_ >> i & 1))
    pager_->LetGo(pages_[page_index_]);
  page_.reset();
  ++page_index_;
}

Status TableScan::Next(bool* has_row) {
  if (!started_) JET_RETURN_IF_ERROR(Start());
  while (page_index_ < pages_.size()) {
    uint32_t n = pages_[page_index_];
    if (!page_) JET_RETURN_IF_ERROR(TakePage());
    DataPage dp(*page_);
    // A row number is one byte: slots past 255 cannot hold addressable rows.
    const uint32_t slots = std::min<uint32_t>(dp.slot_count(), 256);
    while (slot_ < slots) {
      uint16_t s = dp.slot(static_cast<uint16_t>(slot_));
      RowId id{n, static_cast<uint8_t>(slot_)};
      // Advanced before the row is examined, so a call after a damaged row's error goes on with
      // the slot behind it.
      ++slot_;
      if (s & kSlotDeleted) continue;  // deleted, or an overflow target seen via its header
      if (!IsHeader(s)) {  // the row's data is here: the common case, without Resolve's copies
        std::string_view bytes;
        if (!dp.RowIfSound(id.row, &bytes))
          JET_RETURN_IF_ERROR(dp.Row(id.row, PageWhere(pager_, n), &bytes));
        // Once row_.page equals page_, NextInPlaceNotRefused can serve the following rows;
        // comparing first avoids a reference-count update per row.
        if (row_.page != page_) row_.page = page_;
        row_.bytes = bytes;
        row_.data_at = id;
        id_ = id;
        *has_row = true;
        return Status::OK();
      }
      bool found = false;
      // page_ is passed as a copy, so following a header to another page leaves the scan on its
      // own page.
      JET_RETURN_IF_ERROR(Resolve(pager_, *def_, id, page_, &row_, &found));
      if (!found) continue;
      // The row keeps its header's id; row_.data_at tells where the bytes really are.
      id_ = id;
      *has_row = true;
      return Status::OK();
    }
    PassPage();
  }
  // Releases the last row's page, which row_ would otherwise keep alive after the scan ends.
  row_ = RowBytes{};
  *has_row = false;
  return Status::OK();
}

}  // namespace jet
