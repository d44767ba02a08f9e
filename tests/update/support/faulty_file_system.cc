/*
 * Puts a recording and failing layer in front of another file system. Each operation first goes
 * through Check, which notes the call and looks for a rule that fails it; the wrapped file system
 * is reached only when Check returns OK. Opened files and listings are wrapped too, so that their
 * later reads and steps take the same path. They keep a plain pointer to the file system, which
 * must therefore outlive them.
 */
#include "update/support/faulty_file_system.h"

namespace agg::testing {

namespace {

using aggiornamento::DirEntry;
using aggiornamento::InputFile;
using aggiornamento::Listing;
using jet::Status;

// These words begin the entries of calls(), and tests compare against them.
const char* OpName(Op op) {
  switch (op) {
    case Op::kHostPath: return "host";
    case Op::kCheck: return "check";
    case Op::kOpen: return "open";
    case Op::kRead: return "read";
    case Op::kStartListing: return "list";
    case Op::kNext: return "next";
    case Op::kDelete: return "delete";
    case Op::kCopy: return "copy";
    case Op::kReplace: return "replace";
    case Op::kLock: return "lock";
  }
  return "?";
}

class FaultyInputFile : public InputFile {
 public:
  FaultyInputFile(FaultyFileSystem* fs, std::unique_ptr<InputFile> base, std::string path)
      : fs_(fs), base_(std::move(base)), path_(std::move(path)) {}
  // Balances the increment in OpenForReading, so open_files() counts the wrapped files that still
  // exist.
  ~FaultyInputFile() override { fs_->Closed(); }
  Status Read(size_t max, std::string* chunk) override {
    // A failed check returns before the wrapped file is touched, so its read position does not
    // move.
    JET_RETURN_IF_ERROR(fs_->Check(Op::kRead, path_));
    return base_->Read(max, chunk);
  }

 private:
  FaultyFileSystem* fs_;
  std::unique_ptr<InputFile> base_;
  std::string path_;
};

// The entries of another listing, taken at the start, last first.
class ReversedListing : public Listing {
 public:
  // Reads the other listing to its end or first error. The entries read before an error are kept
  // and given out first; the error follows when they run out.
  explicit ReversedListing(std::unique_ptr<Listing> base) {
    DirEntry entry;
    bool done = false;
    while ((status_ = base->Next(&entry, &done)).ok() && !done) entries_.push_back(entry);
  }
  Status Next(DirEntry* entry, bool* done) override {
    *done = entries_.empty();
    // Calls after the end keep giving done with the same status.
    if (*done) return status_;
    *entry = entries_.back();
    entries_.pop_back();
    return Status::OK();
  }

 private:
  std::vector<DirEntry> entries_;
  Status status_;
};

class FaultyListing : public Listing {
 public:
  FaultyListing(FaultyFileSystem* fs, std::unique_ptr<Listing> base, std::string pattern)
      : fs_(fs), base_(std::move(base)), pattern_(std::move(pattern)) {}
  Status Next(DirEntry* entry, bool* done) override {
    JET_RETURN_IF_ERROR(fs_->Check(Op::kNext, pattern_));
    return base_->Next(entry, done);
  }

 private:
  FaultyFileSystem* fs_;
  std::unique_ptr<Listing> base_;
  std::string pattern_;
};

}  // namespace

void FaultyFileSystem::Fail(Op op, std::string path_part, Status status, int skip) {
  // Rules are tried in the order they were added.
  rules_.push_back(Rule{op, std::move(path_part), std::move(status), skip});
}

Status FaultyFileSystem::Check(Op op, const std::string& path, const std::string& other) {
  // Noted before the rules are looked at, so failed calls are in the record too.
  calls_.push_back(std::string(OpName(op)) + " " + path + (other.empty() ? "" : " -> " + other));
  for (Rule& rule : rules_) {
    if (rule.op != op) continue;
    bool hit = path.find(rule.path_part) != std::string::npos ||
               (!other.empty() && other.find(rule.path_part) != std::string::npos);
    if (!hit) continue;
    // With skip 2 the first two matching calls use up the count and the third and later ones fail.
    // A skipped call goes on to the next rule, which may still fail it. A rule that fails the call
    // ends the search, so the counts of later rules stay as they are.
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    return rule.status;
  }
  return Status::OK();
}

Status FaultyFileSystem::HostPath(const std::string& path, std::string* host) {
  JET_RETURN_IF_ERROR(Check(Op::kHostPath, path));
  return base_->HostPath(path, host);
}

Status FaultyFileSystem::CheckRegularOrAbsent(const std::string& path) {
  JET_RETURN_IF_ERROR(Check(Op::kCheck, path));
  return base_->CheckRegularOrAbsent(path);
}

Status FaultyFileSystem::OpenForReading(const std::string& path, std::unique_ptr<InputFile>* out) {
  JET_RETURN_IF_ERROR(Check(Op::kOpen, path));
  std::unique_ptr<InputFile> file;
  JET_RETURN_IF_ERROR(base_->OpenForReading(path, &file));
  // Counted only after the wrapped open succeeds, since a failed open creates no FaultyInputFile
  // to count down again.
  ++open_files_;
  *out = std::make_unique<FaultyInputFile>(this, std::move(file), path);
  return Status::OK();
}

Status FaultyFileSystem::StartListing(const std::string& pattern, std::unique_ptr<Listing>* out) {
  JET_RETURN_IF_ERROR(Check(Op::kStartListing, pattern));
  std::unique_ptr<Listing> listing;
  JET_RETURN_IF_ERROR(base_->StartListing(pattern, &listing));
  // Reversal goes inside the faulty wrapper. The entries it collects in advance are thus neither
  // recorded nor failed, and a kNext rule counts the steps the caller takes.
  if (reverse_listings_) listing = std::make_unique<ReversedListing>(std::move(listing));
  *out = std::make_unique<FaultyListing>(this, std::move(listing), pattern);
  return Status::OK();
}

Status FaultyFileSystem::DeleteFile(const std::string& path) {
  JET_RETURN_IF_ERROR(Check(Op::kDelete, path));
  return base_->DeleteFile(path);
}

Status FaultyFileSystem::DeleteTemporary(const std::string& path) {
  JET_RETURN_IF_ERROR(Check(Op::kDelete, path));
  return base_->DeleteTemporary(path);
}

Status FaultyFileSystem::CopyFile(const std::string& from, const std::string& to) {
  // Both paths are handed over, so a rule can match the source or the target.
  JET_RETURN_IF_ERROR(Check(Op::kCopy, from, to));
  return base_->CopyFile(from, to);
}

Status FaultyFileSystem::ReplaceFile(const std::string& from, const std::string& to) {
  JET_RETURN_IF_ERROR(Check(Op::kReplace, from, to));
  return base_->ReplaceFile(from, to);
}

Status FaultyFileSystem::LockFolder(const std::string& path, int wait_ms,
                                    std::unique_ptr<aggiornamento::FolderLock>* out) {
  JET_RETURN_IF_ERROR(Check(Op::kLock, path));
  // The lock is passed on unwrapped: taking it is recorded, releasing it is not.
  return base_->LockFolder(path, wait_ms, out);
}

}  // namespace agg::testing
