// FaultyFileSystem: a FileSystem that passes every call to another one,
// records it, and fails the calls a test chooses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "update/file_system.h"

namespace agg::testing {

// kDelete covers DeleteFile and DeleteTemporary alike.
enum class Op {
  kHostPath,
  kCheck,
  kOpen,
  kRead,
  kStartListing,
  kNext,
  kDelete,
  kCopy,
  kReplace,
  kLock
};

class FaultyFileSystem : public aggiornamento::FileSystem {
 public:
  explicit FaultyFileSystem(aggiornamento::FileSystem* base) : base_(base) {}

  // Calls of `op` whose path (for copy and replace: either path; for read
  // and next: the file or pattern opened) contains `path_part` fail with
  // `status`: all of them, or after the first `skip` such calls.
  void Fail(Op op, std::string path_part, jet::Status status, int skip = 0);

  // Listings give their entries in the reverse of the wrapped one's order.
  void ReverseListings(bool reverse) { reverse_listings_ = reverse; }

  // "copy <from> -> <to>", "delete <path>", ... in order.
  const std::vector<std::string>& calls() const { return calls_; }
  int open_files() const { return open_files_; }

  jet::Status HostPath(const std::string& path, std::string* host) override;
  jet::Status CheckRegularOrAbsent(const std::string& path) override;
  jet::Status OpenForReading(const std::string& path,
                             std::unique_ptr<aggiornamento::InputFile>* out) override;
  jet::Status StartListing(const std::string& pattern,
                           std::unique_ptr<aggiornamento::Listing>* out) override;
  jet::Status DeleteFile(const std::string& path) override;
  jet::Status DeleteTemporary(const std::string& path) override;
  jet::Status CopyFile(const std::string& from, const std::string& to) override;
  jet::Status ReplaceFile(const std::string& from, const std::string& to) override;
  jet::Status LockFolder(const std::string& path, int wait_ms,
                         std::unique_ptr<aggiornamento::FolderLock>* out) override;

  // For the wrapped files and listings.
  jet::Status Check(Op op, const std::string& path, const std::string& other = "");
  void Closed() { --open_files_; }

 private:
  struct Rule {
    Op op;
    std::string path_part;
    jet::Status status;
    int skip;
  };
  aggiornamento::FileSystem* base_;
  std::vector<Rule> rules_;
  std::vector<std::string> calls_;
  int open_files_ = 0;
  bool reverse_listings_ = false;
};

}  // namespace agg::testing
