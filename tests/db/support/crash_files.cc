/*
 * Simulates files on a disk that can lose power, with page and journal files acting as thin
 * handles on records that CrashDisk keeps by path. A changing call first asks Tick for leave, then
 * applies an Op to `current` and queues it in `pending`; a file sync copies `current` to `synced`
 * and empties the queue. Folder entries take a separate route through `folder_pending`, so a file
 * with synced bytes can still vanish if its folder was not synced. AfterCut rebuilds the files
 * from these records without changing them.
 */
#include "tests/db/support/crash_files.h"

#include <algorithm>

namespace agg::testing {
namespace {

using jet::Status;

constexpr size_t kSector = 512;

Status PowerGone(const std::string& path) {
  return Status::Error(jet::err::kDiskIo, "Disk or I/O error on '" + path + "' (power cut).");
}

// Writes and syncs go to the disk's record; reads see what the process wrote.
class CrashPageFile : public jet::MemoryPageFile {
 public:
  // The base is built before the members, so it must copy `path`; moving it there would leave
  // `path_` empty.
  CrashPageFile(CrashDisk* disk, std::string path)
      : MemoryPageFile(path, ""), disk_(disk), path_(std::move(path)) {}
  uint32_t page_count() const override {
    return static_cast<uint32_t>(file().current.size() / jet::kPageSize);
  }
  // Reads do not pass through Tick, so extra reads leave the operation numbers that StopAt uses
  // unchanged.
  Status Read(uint32_t n, jet::PageBytes* out) override {
    if (n >= page_count()) return Status::Error(jet::err::kCorrupt, "past the end");
    std::copy_n(file().current.data() + size_t{n} * jet::kPageSize, jet::kPageSize, out->data());
    return Status::OK();
  }
  Status Write(uint32_t n, const jet::PageBytes& page) override {
    // Asked before anything changes, so a refused write leaves no trace in either `current` or
    // `pending`.
    if (!disk_->Tick()) return PowerGone(path_);
    CrashDisk::Op op;
    op.offset = uint64_t{n} * jet::kPageSize;
    op.bytes.assign(reinterpret_cast<const char*>(page.data()), page.size());
    Record(std::move(op));
    return Status::OK();
  }
  Status Sync() override {
    if (!disk_->Tick()) return PowerGone(path_);
    CrashDisk::File& f = file();
    f.synced = f.current;
    // An old write left in the queue could be replayed by AfterCut over newer synced bytes.
    f.pending.clear();
    return Status::OK();
  }
  Status Truncate(uint32_t pages) override {
    if (!disk_->Tick()) return PowerGone(path_);
    CrashDisk::Op op;
    op.truncate = true;
    op.offset = uint64_t{pages} * jet::kPageSize;
    Record(std::move(op));
    return Status::OK();
  }

 private:
  // The path must already be on the disk, through PutFile or Create, as a null result is
  // dereferenced. Delete keeps the record, so open handles still find it.
  CrashDisk::File& file() const { return *disk_->Find(path_); }
  void Record(CrashDisk::Op op) {
    // Applied before the move, which empties `op`.
    ApplyOp(op, &file().current);
    file().pending.push_back(std::move(op));
  }
  CrashDisk* disk_;
  std::string path_;
};

class CrashJournalFile : public jet::JournalFile {
 public:
  CrashJournalFile(CrashDisk* disk, std::string path) : disk_(disk), path_(std::move(path)) {}
  const std::string& path() const override { return path_; }
  uint64_t size() const override { return file().current.size(); }
  Status Append(const void* data, size_t n) override {
    if (!disk_->Tick()) return PowerGone(path_);
    CrashDisk::Op op;
    // The offset is fixed now. With 100 bytes synced, appends of 50 and 20 go to 100 and 150; if a
    // cut loses just the first, bytes 100 to 149 come back as zeros.
    op.offset = file().current.size();
    op.bytes.assign(static_cast<const char*>(data), n);
    ApplyOp(op, &file().current);
    file().pending.push_back(std::move(op));
    return Status::OK();
  }
  Status ReadAll(std::string* out) override {
    *out = file().current;
    return Status::OK();
  }
  Status Sync() override {
    if (!disk_->Tick()) return PowerGone(path_);
    file().synced = file().current;
    file().pending.clear();
    // Tick has already counted this sync, so if it was operation 7, the point noted is 8.
    if (file().synced.empty()) disk_->NoteDurablePoint();
    return Status::OK();
  }
  Status Truncate(uint64_t size) override {
    if (!disk_->Tick()) return PowerGone(path_);
    CrashDisk::Op op;
    op.truncate = true;
    op.offset = size;
    ApplyOp(op, &file().current);
    file().pending.push_back(std::move(op));
    return Status::OK();
  }

 private:
  CrashDisk::File& file() const { return *disk_->Find(path_); }
  CrashDisk* disk_;
  std::string path_;
};

}  // namespace

void ApplyOp(const CrashDisk::Op& op, std::string* bytes) {
  if (op.truncate) {
    // A truncate can shrink a file but not grow it.
    if (op.offset < bytes->size()) bytes->resize(op.offset);
    return;
  }
  if (bytes->size() < op.offset + op.bytes.size()) bytes->resize(op.offset + op.bytes.size());
  std::copy(op.bytes.begin(), op.bytes.end(), bytes->begin() + static_cast<long>(op.offset));
}

bool CrashDisk::Tick() {
  // After StopAt(3), operations 0 to 2 succeed and the next is refused uncounted, so the count
  // stays at 3. The -1 default matches no count.
  if (stopped_ || operations_ == stop_at_) {
    stopped_ = true;
    return false;
  }
  ++operations_;
  return true;
}

CrashDisk::File* CrashDisk::Find(const std::string& path) {
  // Deleted files are found too; callers that care must look at `exists`.
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

void CrashDisk::PutFile(const std::string& path, const std::string& bytes) {
  File& f = files_[path];
  f.synced = f.current = bytes;
  f.pending.clear();
  f.exists_synced = f.exists = true;
}

std::unique_ptr<jet::PageFile> CrashDisk::OpenPageFile(const std::string& path) {
  return std::make_unique<CrashPageFile>(this, path);
}

void CrashDisk::SyncFolder() {
  // Changes run in order, so a create followed by a delete ends as absent.
  for (const auto& [path, exists] : folder_pending) files_[path].exists_synced = exists;
  folder_pending.clear();
}

std::map<std::string, std::string> CrashDisk::AfterCut(Cut cut, uint32_t seed) const {
  std::mt19937 rng(seed);
  // Draws come from one sequence, so adding or moving a pick changes what each seed produces.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::map<std::string, bool> exists;
  for (const auto& [path, f] : files_) exists[path] = cut == Cut::kKill ? f.exists : f.exists_synced;
  if (cut == Cut::kPower) {
    // Each folder change not synced happened or not; later ones win.
    for (const auto& [path, made] : folder_pending) {
      if (pick(2)) exists[path] = made;
    }
  }
  std::map<std::string, std::string> out;
  for (const auto& [path, f] : files_) {
    if (!exists[path]) continue;
    if (cut == Cut::kKill) {
      out[path] = f.current;
      continue;
    }
    std::string bytes = f.synced;
    for (const Op& op : f.pending) {
      // Each write has its own fate, so a later one may survive an earlier one that is lost.
      const int fate = pick(3);  // 0 lost, 1 kept, 2 torn
      if (fate == 0) continue;
      if (fate == 1 || op.truncate) {
        // A truncate cannot be torn; fates 1 and 2 lead to a coin toss, so it happens about one
        // time in three.
        if (!op.truncate || pick(2)) ApplyOp(op, &bytes);
        continue;
      }
      // Torn: the file takes the write's length; each sector lands or not.
      if (bytes.size() < op.offset + op.bytes.size()) bytes.resize(op.offset + op.bytes.size());
      // Pieces are measured from the start of the write: 1100 bytes make 512, 512 and 76. A piece
      // that does not land leaves the old bytes, or zeros where the file grew.
      for (size_t at = 0; at < op.bytes.size(); at += kSector) {
        if (!pick(2)) continue;
        const size_t n = std::min(kSector, op.bytes.size() - at);
        std::copy_n(op.bytes.begin() + static_cast<long>(at), n,
                    bytes.begin() + static_cast<long>(op.offset + at));
      }
    }
    out[path] = std::move(bytes);
  }
  return out;
}

bool CrashDisk::JournalLayer::Exists(const std::string& path) {
  File* f = disk_->Find(path);
  return f != nullptr && f->exists;
}

Status CrashDisk::JournalLayer::Create(const std::string& path,
                                       std::unique_ptr<jet::JournalFile>* out) {
  if (!disk_->Tick()) return PowerGone(path);
  // A new file: nothing of one deleted before it can show through.
  File& f = disk_->Make(path);
  // `exists_synced` stays as it was, since the new entry is not certain until the folder is
  // synced.
  f.exists = true;
  f.synced.clear();
  f.current.clear();
  f.pending.clear();
  disk_->folder_pending.emplace_back(path, true);
  *out = std::make_unique<CrashJournalFile>(disk_, path);
  return Status::OK();
}

Status CrashDisk::JournalLayer::Open(const std::string& path,
                                     std::unique_ptr<jet::JournalFile>* out) {
  if (!Exists(path)) return Status::Error(jet::err::kDiskIo, "no journal '" + path + "'");
  *out = std::make_unique<CrashJournalFile>(disk_, path);
  return Status::OK();
}

Status CrashDisk::JournalLayer::Delete(const std::string& path) {
  if (!disk_->Tick()) return PowerGone(path);
  // The bytes are kept because a power cut may undo a delete that was not synced.
  if (File* f = disk_->Find(path)) f->exists = false;
  disk_->folder_pending.emplace_back(path, false);
  return Status::OK();
}

Status CrashDisk::JournalLayer::SyncFolder(const std::string& path) {
  if (!disk_->Tick()) return PowerGone(path);
  // The path serves the error message alone; all pending folder entries are synced together.
  disk_->SyncFolder();
  return Status::OK();
}

}  // namespace agg::testing
