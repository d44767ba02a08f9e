/*
 * Writes a rollback journal, parses it back, and uses it to undo what a stopped writer left in a
 * database file. On the writing side, records gather in one buffer: Create puts the header there,
 * BeginSegment and AddImage add to it, and WriteSegment appends it to the file; WriteCommit closes
 * the segment once its pages are written. For recovery, FindJournal decides whose journal it is,
 * ParseJournal turns the bytes into segments, and PlanUndo chooses between undoing the last change
 * and undoing the whole epoch. RecoverJournal carries the plan out and deletes the journal only
 * after the database file is synced.
 */
#include "db/page/journal.h"

#include <zlib.h>

#include "db/page/header.h"

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <random>

#include "db/page/data_page.h"
#include "db/page/header.h"

namespace jet {
namespace {

constexpr char kMagic[8] = {'A', 'G', 'G', 'J', 'N', 'L', '0', '1'};
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kSegment = 1, kImage = 2, kCommit = 3;
constexpr uint32_t kSegmentPayload = 16;
// The page number, then the page: 2052 bytes for a 2048-byte page, 2064 with the record's kind,
// length and checksum.
constexpr uint32_t kImagePayload = 4 + kPageSize;
// A commit lists the change's pages; no change writes a million.
constexpr uint32_t kMostPayload = 8u << 20;

void AppendU32(std::string* s, uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  s->append(reinterpret_cast<const char*>(b), 4);
}

uint32_t ReadU32(const std::string& s, size_t at) {
  return GetU32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

uint64_t NewNonce() {
  std::random_device rd;
  uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The clock is mixed in so that journals still differ where random_device repeats its sequence,
  // as the standard lets it.
  return (uint64_t{rd()} << 32 | rd()) ^ t;
}

// Chains the record's CRC onto that of the nonce, so a record left from another journal almost
// surely fails under this one's header. The nonce goes in low byte first, the order Create stores
// it in.
uint32_t RecordCrc(uint64_t nonce, const char* record, size_t n) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(nonce >> (8 * i));
  return Crc32(record, n, Crc32(b, 8));
}

// The next valid record at *at: its kind and payload; false at the end.
bool NextRecord(const std::string& bytes, uint64_t nonce, size_t* at, uint32_t* kind,
                std::string_view* payload, std::string* why) {
  // Ending exactly on a record boundary is the clean end: *why stays as it was, which ParseJournal
  // reports as "".
  if (*at == bytes.size()) return false;
  if (bytes.size() - *at < 12) {
    *why = "a record cut short at byte " + std::to_string(*at);
    return false;
  }
  const uint32_t k = ReadU32(bytes, *at);
  const uint32_t length = ReadU32(bytes, *at + 4);
  // The 12 bytes of kind, length and checksum are known to be there by now, so the subtraction
  // cannot wrap. The length comes from the file and is bounded here before it is used to reach the
  // checksum.
  if (length > kMostPayload || bytes.size() - *at - 12 < length) {
    *why = "a record cut short at byte " + std::to_string(*at);
    return false;
  }
  if (RecordCrc(nonce, bytes.data() + *at, 8 + length) != ReadU32(bytes, *at + 8 + length)) {
    *why = "a bad checksum at byte " + std::to_string(*at);
    return false;
  }
  *kind = k;
  *payload = std::string_view(bytes).substr(*at + 8, length);
  *at += 12 + length;
  return true;
}

uint32_t U32(std::string_view p, size_t at) {
  return GetU32(reinterpret_cast<const uint8_t*>(p.data()) + at);
}

}  // namespace

std::string JournalPathFor(const std::string& database_path) { return database_path + ".jnl"; }

uint32_t Crc32(const void* data, size_t n, uint32_t crc) {
  const auto* p = static_cast<const Bytef*>(data);
  while (n > 0) {  // zlib takes a length of at most 4 GiB at a time
    const auto chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, p, chunk));
    p += chunk;
    n -= chunk;
  }
  return crc;
}

uint32_t PageChecksum(uint32_t n, const PageBytes& page) {
  constexpr size_t kSlots = 0x600;
  // A slot written after the commit record leaves page 0's checksum unchanged, so PlanUndo does
  // not take it for a lost write.
  return Crc32(page.data(), n == 0 ? kSlots : page.size());
}

// ---- writing ----

Status JournalWriter::Create(JournalFs* fs, const std::string& path, uint32_t owner,
                             std::unique_ptr<JournalWriter>* out, std::string room) {
  std::unique_ptr<JournalWriter> w(new JournalWriter());
  w->fs_ = fs;
  w->nonce_ = NewNonce();
  w->owner_ = owner;
  JET_RETURN_IF_ERROR(fs->Create(path, &w->file_));
  std::string header(kMagic, 8);
  AppendU32(&header, kPageSize);
  AppendU32(&header, owner);
  AppendU32(&header, static_cast<uint32_t>(w->nonce_));
  AppendU32(&header, static_cast<uint32_t>(w->nonce_ >> 32));
  AppendU32(&header, 0);
  // Covers the 28 bytes gathered so far and brings the header to 32.
  AppendU32(&header, Crc32(header.data(), header.size()));
  // Goes out with the first segment: one write.
  w->buffer_ = std::move(room);
  // Replaces whatever `room` held; only its memory is wanted.
  w->buffer_.assign(header);
  *out = std::move(w);
  return Status::OK();
}

void JournalWriter::AddRecord(uint32_t kind, const std::string& payload) {
  // The buffer may already hold the header or earlier records, so the checksum starts at this
  // record, not at the buffer's front.
  const size_t start = buffer_.size();
  AppendU32(&buffer_, kind);
  AppendU32(&buffer_, static_cast<uint32_t>(payload.size()));
  buffer_ += payload;
  AppendU32(&buffer_, RecordCrc(nonce_, buffer_.data() + start, buffer_.size() - start));
}

// `images` must equal the number of AddImage calls that follow: ParseJournal rejects further
// images, and accepts a commit only when the count is met.
void JournalWriter::BeginSegment(uint32_t sequence, uint32_t pages_before, uint32_t images) {
  std::string p;
  AppendU32(&p, sequence);
  AppendU32(&p, owner_);
  AppendU32(&p, pages_before);
  AppendU32(&p, images);
  AddRecord(kSegment, p);
}

// Builds the same bytes as AddRecord would, but straight in the buffer, sparing a separate payload
// string for each page.
void JournalWriter::AddImage(uint32_t page, const PageBytes& before) {
  const size_t start = buffer_.size();
  AppendU32(&buffer_, kImage);
  AppendU32(&buffer_, kImagePayload);
  AppendU32(&buffer_, page);
  buffer_.append(reinterpret_cast<const char*>(before.data()), before.size());
  AppendU32(&buffer_, RecordCrc(nonce_, buffer_.data() + start, buffer_.size() - start));
}

// Appends without syncing; durability needs Sync. The buffer is cleared even when the append
// fails, so calling this again does not resend the segment.
Status JournalWriter::WriteSegment() {
  Status s = file_->Append(buffer_.data(), buffer_.size());
  buffer_.clear();
  return s;
}

Status JournalWriter::WriteCommit(uint32_t sequence, uint32_t pages_after,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& checksums) {
  std::string p;
  AppendU32(&p, sequence);
  AppendU32(&p, pages_after);
  // The count fixes the payload's size: 3 pages make 12 + 3 * 8 = 36 bytes, which ParseJournal
  // checks before it reads the pairs.
  AppendU32(&p, static_cast<uint32_t>(checksums.size()));
  for (const auto& [page, crc] : checksums) {
    AppendU32(&p, page);
    AppendU32(&p, crc);
  }
  AddRecord(kCommit, p);
  return WriteSegment();
}

Status JournalWriter::Sync() {
  JET_RETURN_IF_ERROR(file_->Sync());
  if (folder_synced_) return Status::OK();
  // A new file's name is durable only with its folder.
  JET_RETURN_IF_ERROR(fs_->SyncFolder(file_->path()));
  // Set only after success, so a failed folder sync is tried again by the next Sync.
  folder_synced_ = true;
  return Status::OK();
}

Status JournalWriter::Empty() {
  JET_RETURN_IF_ERROR(file_->Truncate(0));
  return file_->Sync();
}

Status JournalWriter::Delete() {
  // Copied because path() is reached through file_, which is closed before the delete. After this
  // the writer has no file, so size(), path() and the write calls must not be used.
  const std::string path = file_->path();
  file_.reset();
  return fs_->Delete(path);
}

// ---- reading ----

bool JournalOwner(const std::string& bytes, uint32_t* owner) {
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
  // The checksum vouches for the first 28 bytes before the owner is taken from them. A journal
  // with another page size is refused, since its images would not fit PageBytes.
  if (Crc32(bytes.data(), 28) != ReadU32(bytes, 28) || ReadU32(bytes, 8) != kPageSize) return false;
  *owner = ReadU32(bytes, 12);
  return true;
}

void ParseJournal(const std::string& bytes, ParsedJournal* out) {
  *out = ParsedJournal();
  if (!JournalOwner(bytes, &out->owner)) {
    out->stopped = bytes.empty() ? "" : "no valid header";
    return;
  }
  out->header_valid = true;
  const uint64_t nonce = uint64_t{ReadU32(bytes, 16)} | uint64_t{ReadU32(bytes, 20)} << 32;
  size_t at = kHeaderSize;
  uint32_t kind = 0;
  std::string_view p;
  // Points into out->segments. A push_back may move the elements, but one happens only while this
  // is null, so the pointer never dangles. This also means only the last segment can be
  // uncommitted.
  JournalSegment* open = nullptr;  // the segment not yet committed
  while (NextRecord(bytes, nonce, &at, &kind, &p, &out->stopped)) {
    if (kind == kSegment && p.size() == kSegmentPayload && open == nullptr) {
      JournalSegment s;
      s.sequence = U32(p, 0);
      s.owner = out->owner;
      s.pages_before = U32(p, 8);
      s.images_expected = U32(p, 12);
      out->segments.push_back(std::move(s));
      open = &out->segments.back();
    } else if (kind == kImage && p.size() == kImagePayload && open != nullptr &&
               open->images.size() < open->images_expected) {
      open->images.emplace_back(U32(p, 0), PageBytes());
      std::memcpy(open->images.back().second.data(), p.data() + 4, kPageSize);
    } else if (kind == kCommit && p.size() >= 12 && open != nullptr &&
               open->images.size() == open->images_expected && U32(p, 0) == open->sequence &&
               p.size() == 12 + size_t{U32(p, 8)} * 8) {
      open->committed = true;
      open->pages_after = U32(p, 4);
      for (uint32_t i = 0; i < U32(p, 8); ++i) {
        open->page_checksums.emplace_back(U32(p, 12 + 8 * i), U32(p, 16 + 8 * i));
      }
      open = nullptr;
    } else {
      // `at` is already past the record, so its frame and payload are taken off again: a 16-byte
      // payload ending at 60 began at 60 - 12 - 16 = 32. Segments parsed before it are kept.
      out->stopped = "a record out of place at byte " + std::to_string(at - 12 - p.size());
      return;
    }
  }
}

// The plan's images point into `journal`, which must outlive it. Say an epoch began at 10 pages, a
// committed change made it 12, and one in flight made it 14. If the committed pages check out, the
// file is cut to 12 and the last change's images go back; if one does not, it is cut to 10 and
// every page below that gets its first image.
void PlanUndo(const ParsedJournal& journal, uint32_t file_pages,
              const std::function<bool(uint32_t, uint32_t*)>& page_checksum, UndoPlan* out) {
  *out = UndoPlan();
  out->pages = file_pages;
  if (journal.segments.empty()) return;
  const JournalSegment& last = journal.segments.back();
  const JournalSegment* in_flight = last.committed ? nullptr : &last;
  // The in-flight change undone, would the file hold every committed page?
  std::map<uint32_t, const PageBytes*> undo;
  if (in_flight) {
    for (const auto& [n, image] : in_flight->images) undo.emplace(n, &image);
  }
  std::map<uint32_t, uint32_t> want;  // the last committed checksum of each page
  // With no committed segment, the length to keep is the one before the first change.
  uint32_t committed_pages = journal.segments.front().pages_before;
  for (const JournalSegment& s : journal.segments) {
    if (!s.committed) break;
    for (const auto& [n, crc] : s.page_checksums) want[n] = crc;
    committed_pages = s.pages_after;
  }
  // True means the whole epoch must be undone, not that the file is whole. A file shorter than the
  // last commit left it has already lost pages.
  bool whole = file_pages < committed_pages;
  for (auto it = want.begin(); !whole && it != want.end(); ++it) {
    // A later commit shortened the file past this page, so its checksum no longer matters.
    if (it->first >= committed_pages) continue;
    uint32_t crc = 0;
    auto u = undo.find(it->first);
    if (u != undo.end()) {
      // The change in flight may have overwritten this page, so its saved image is checked: that
      // is what the file will hold after the undo.
      crc = PageChecksum(it->first, *u->second);
    } else if (!page_checksum(it->first, &crc)) {
      whole = true;
      break;
    }
    whole = crc != it->second;
  }
  out->whole_epoch = whole;
  if (!whole) {
    out->pages = in_flight ? std::min(in_flight->pages_before, committed_pages) : committed_pages;
    for (const auto& [n, image] : undo) {
      // Pages at or past the new length are about to be cut off, so writing them back would be
      // wasted.
      if (n < out->pages) out->images.emplace_back(n, image);
    }
    return;
  }
  out->pages = journal.segments.front().pages_before;
  std::map<uint32_t, const PageBytes*> first;
  for (const JournalSegment& s : journal.segments) {
    // emplace keeps the entry already there, so a page imaged in segments 1 and 3 gets segment 1's
    // image, its state when the epoch began.
    for (const auto& [n, image] : s.images) first.emplace(n, &image);
  }
  for (const auto& [n, image] : first) {
    if (n < out->pages) out->images.emplace_back(n, image);
  }
}

}  // namespace jet

namespace jet {
namespace {

Status ReadJournal(JournalFs* fs, const std::string& path, std::string* bytes) {
  std::unique_ptr<JournalFile> f;
  JET_RETURN_IF_ERROR(fs->Open(path, &f));
  return f->ReadAll(bytes);
}

// Syncs even when the plan is empty, so the file is durable before the caller removes the journal.
Status ApplyUndo(PageFile* file, const UndoPlan& plan) {
  for (const auto& [n, image] : plan.images) JET_RETURN_IF_ERROR(file->Write(n, *image));
  if (file->page_count() > plan.pages) JET_RETURN_IF_ERROR(file->Truncate(plan.pages));
  return file->Sync();
}

}  // namespace

namespace {

// What is beside the file: no journal (none, or gone before it was read:
// its owner ended its epoch, and deleting it needs no writer lock), a live
// user's, one whose owner is gone (`bytes` holds it), one that cannot be
// read (`*read` says why), or one without a valid header (nothing in it can
// be undone, but it is ours to remove).
enum class JournalFound { kNone, kLive, kOrphan, kUnreadable, kNoHeader };

JournalFound FindJournal(const PageFile& file, JournalFs* fs, ChangeLocks* locks,
                         std::string* bytes, Status* read) {
  const std::string path = JournalPathFor(file.name());
  if (!fs->Exists(path)) return JournalFound::kNone;
  *read = ReadJournal(fs, path, bytes);
  // The owner may delete its journal between the Exists call and the read; a failed read counts as
  // unreadable only if the file is still there.
  if (!read->ok()) return fs->Exists(path) ? JournalFound::kUnreadable : JournalFound::kNone;
  uint32_t owner = 0;
  if (!JournalOwner(*bytes, &owner)) return JournalFound::kNoHeader;
  // Our own number counts as orphaned without asking UserConnected. A journal this open is still
  // writing would match too, so recovery must not run during our own epoch.
  const bool orphan =
      static_cast<int>(owner) == locks->user() || !locks->UserConnected(static_cast<int>(owner));
  return orphan ? JournalFound::kOrphan : JournalFound::kLive;
}

}  // namespace

bool JournalIsHot(const PageFile& file, JournalFs* fs, ChangeLocks* locks) {
  std::string bytes;
  Status read;
  const JournalFound found = FindJournal(file, fs, locks, &bytes, &read);
  // Unreadable and headerless journals count as hot too, so that RecoverJournal gets to report the
  // first and remove the second.
  return found != JournalFound::kNone && found != JournalFound::kLive;
}

bool JournalLeftBehind(const PageFile& file, JournalFs* fs, ChangeLocks* locks) {
  std::string bytes;
  Status read;
  return FindJournal(file, fs, locks, &bytes, &read) == JournalFound::kOrphan;
}

// A stop after the commit record but before the commit lock's end leaves the
// owner's header slot saying "writing", with nothing to undo: once the file
// is whole again, the slot says so, or every later open would call the file
// suspect (while a journal exists, the undo is ours to make, not a repair).
Status ClearOwnersSlot(PageFile* file, const ParsedJournal& journal) {
  // Without a valid header the owner is just the default 0, and slot 0 must not be touched on that
  // account. The bound keeps the number within the header's slots.
  if (!journal.header_valid || journal.owner >= kCommitSlots) return Status::OK();
  const int owner = static_cast<int>(journal.owner);
  PageBytes page0;
  JET_RETURN_IF_ERROR(file->Read(0, &page0));
  if (CommitSlotState(page0, owner) != SlotState::kWriting) return Status::OK();
  MarkSlotNeutral(&page0, owner, 0);
  JET_RETURN_IF_ERROR(file->Write(0, page0));
  return file->Sync();
}

Status RecoverJournal(PageFile* file, JournalFs* fs, ChangeLocks* locks, bool* recovered) {
  *recovered = false;
  std::string bytes;
  Status read;
  const JournalFound found = FindJournal(*file, fs, locks, &bytes, &read);
  if (found == JournalFound::kNone || found == JournalFound::kLive) return Status::OK();
  // Only an unreadable journal carries an error here. It is returned with the database and the
  // journal untouched.
  JET_RETURN_IF_ERROR(read);
  const std::string path = JournalPathFor(file->name());
  ParsedJournal journal;
  ParseJournal(bytes, &journal);
  UndoPlan plan;
  PlanUndo(journal, file->page_count(),
           [file](uint32_t n, uint32_t* crc) {
             PageBytes page;
             // A page that cannot be read counts as lost, which makes PlanUndo choose the whole
             // epoch.
             if (n >= file->page_count() || !file->Read(n, &page).ok()) return false;
             *crc = PageChecksum(n, page);
             return true;
           },
           &plan);
  // The order matters: the undo and the slot are both synced before the journal goes, so a stop at
  // any point up to the delete leaves it there for the next recovery to start over.
  JET_RETURN_IF_ERROR(ApplyUndo(file, plan));
  JET_RETURN_IF_ERROR(ClearOwnersSlot(file, journal));
  JET_RETURN_IF_ERROR(fs->Delete(path));
  // Until the folder is synced, a power cut could bring the deleted journal back, to be played
  // over newer changes. *recovered is therefore set only after this succeeds.
  JET_RETURN_IF_ERROR(fs->SyncFolder(path));
  *recovered = true;
  return Status::OK();
}

}  // namespace jet
