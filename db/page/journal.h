// Journal: the rollback journal that makes every change to a database file
// whole or absent, whatever stops the program or the machine.
//
// The journal of `X.mdb` is `X.mdb.jnl` in the same folder (JournalPathFor,
// the one place that names it). It lives for one epoch: from the first change
// after a durable point to the next durable point, where the database file is
// synced and the journal deleted. Other readers of the file never need it:
// between epochs every committed change is in the database file itself.
//
// Byte layout (all numbers little-endian):
//
//   file header, 32 bytes:
//     0   8  "AGGJNL01"
//     8   4  page size (2048)
//     12  4  owner: the user number of the process writing it (0..255)
//     16  8  nonce: random, chosen when the journal is created
//     24  4  0
//     28  4  CRC-32 of bytes 0..27
//   then records, each:
//     0   4  kind: 1 segment, 2 page image, 3 commit
//     4   4  payload length L
//     8   L  payload
//     8+L 4  CRC-32 of the nonce's 8 bytes followed by bytes 0..8+L-1
//   segment (one per change, L = 16):
//     sequence (u32), owner (u32), pages in the file before the change (u32),
//     number of page images that follow (u32)
//   page image (L = 4 + 2048): page number (u32), the page as it was before
//     the change (only pages that existed before it: appended pages are
//     undone by cutting the file back)
//   commit (after the change's pages are in the database file):
//     sequence (u32), pages in the file after (u32), count n (u32), then n
//     times: page number (u32), CRC-32 of the page as written (u32; of page
//     0 its first 600h bytes, see PageChecksum)
//
// At a durable point the journal is emptied (synced) and then deleted, so
// one whose delete a power cut lost undoes nothing. An empty journal, or one
// without a valid header, undoes nothing.
//
// A record whose checksum or length is wrong ends the journal (a torn or lost
// tail). A segment without a valid commit record after it is the change in
// flight.
//
// Recovery (PlanUndo): when the database file holds every committed
// segment's pages (by their checksums, once the change in flight is undone)
// only the change in flight is undone: its images written back, the file cut
// to its length before. Otherwise some committed writes were lost (a power
// cut), and the whole epoch is undone: the first image of every page, the
// file cut to the epoch's first length. That is always possible because the
// journal is synced before any page whose first image in the epoch is new is
// overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/page/change_locks.h"
#include "db/page/journal_file.h"
#include "db/page/page_file.h"
#include "db/status.h"

namespace jet {

// "<database path>.jnl".
std::string JournalPathFor(const std::string& database_path);

// CRC-32 (the polynomial of zip and PNG); by hand, as the Windows build has
// no zlib.
uint32_t Crc32(const void* data, size_t n, uint32_t crc = 0);
// Of page n as a commit record lists it. Page 0's header slots (600h-7FFh)
// are left out: the locking protocol writes them around each commit, on its
// own, and they say nothing about whether the change's pages are whole.
uint32_t PageChecksum(uint32_t n, const PageBytes& page);

// Writes one epoch's journal.
class JournalWriter {
 public:
  // Creates (or replaces) the journal at `path` and writes its header (not
  // yet synced: the first Sync syncs the file and its folder).
  // `room`: an earlier writer's buffer (ReleaseBuffer), whose memory the
  // segments are gathered in again instead of fresh pages each epoch.
  static Status Create(JournalFs* fs, const std::string& path, uint32_t owner,
                       std::unique_ptr<JournalWriter>* out, std::string room = {});

  // A change's segment is gathered in memory and appended in one write.
  void BeginSegment(uint32_t sequence, uint32_t pages_before, uint32_t images);
  void AddImage(uint32_t page, const PageBytes& before);
  Status WriteSegment();
  Status WriteCommit(uint32_t sequence, uint32_t pages_after,
                     const std::vector<std::pair<uint32_t, uint32_t>>& page_checksums);
  Status Sync();
  uint64_t size() const { return file_->size(); }
  const std::string& path() const { return file_->path(); }
  // Cuts the file to nothing and syncs it: it no longer undoes anything.
  Status Empty();
  // Closes and deletes the file (the epoch is over).
  Status Delete();
  // The gathering buffer, emptied, for the next epoch's writer.
  std::string ReleaseBuffer() {
    buffer_.clear();
    return std::move(buffer_);
  }

 private:
  JournalWriter() = default;
  uint32_t owner_ = 0;
  void AddRecord(uint32_t kind, const std::string& payload);
  JournalFs* fs_ = nullptr;
  std::unique_ptr<JournalFile> file_;
  uint64_t nonce_ = 0;
  bool folder_synced_ = false;
  std::string buffer_;  // the segment being gathered
};

struct JournalSegment {
  uint32_t sequence = 0;
  uint32_t owner = 0;
  uint32_t pages_before = 0;
  uint32_t images_expected = 0;
  std::vector<std::pair<uint32_t, PageBytes>> images;  // valid ones, in order
  bool committed = false;
  uint32_t pages_after = 0;
  std::vector<std::pair<uint32_t, uint32_t>> page_checksums;
};

struct ParsedJournal {
  bool header_valid = false;
  uint32_t owner = 0;
  std::vector<JournalSegment> segments;  // every one but the last is committed
  // Why parsing stopped before the end of the bytes, or "" (for tests and
  // the checker's report).
  std::string stopped;
};

// Never fails: what cannot be read ends the journal.
void ParseJournal(const std::string& bytes, ParsedJournal* out);
// Only the owner named by a valid header, or false (for the hot test).
bool JournalOwner(const std::string& bytes, uint32_t* owner);

struct UndoPlan {
  bool whole_epoch = false;
  uint32_t pages = 0;  // the length to cut the file to
  // Pages to write back, below `pages`, each once.
  std::vector<std::pair<uint32_t, const PageBytes*>> images;
};

// What recovery writes to a file of `file_pages` pages. `page_checksum(n,
// &crc)` gives page n's checksum in the file now (false: past its end).
// A journal with nothing valid in it plans nothing (pages = file_pages).
void PlanUndo(const ParsedJournal& journal, uint32_t file_pages,
              const std::function<bool(uint32_t, uint32_t*)>& page_checksum, UndoPlan* out);

}  // namespace jet

namespace jet {

// Whether the journal beside `file` (JournalPathFor its name) is hot: it
// exists and no other open of the database owns it (its owner's user lock is
// not held elsewhere, or the owner is our own number).
bool JournalIsHot(const PageFile& file, JournalFs* fs, ChangeLocks* locks);
// For a reader's report, without the writer lock: a journal with a valid
// header whose owner is gone. One without a valid header may be a writer's
// being made; it holds nothing to undo either way.
bool JournalLeftBehind(const PageFile& file, JournalFs* fs, ChangeLocks* locks);

// Undoes what a hot journal records (PlanUndo), syncs the file, deletes the
// journal and syncs its folder. Nothing to do: OK, *recovered false. `file`
// must be writable.
Status RecoverJournal(PageFile* file, JournalFs* fs, ChangeLocks* locks, bool* recovered);

}  // namespace jet
