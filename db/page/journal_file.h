// JournalFs, JournalFile: the few file operations the journal needs, so that
// tests can put a file layer of their own (one that simulates a power cut)
// under it.
//
// Two kinds: the operating system's files (OsJournalFs) and files held in
// memory (MemoryJournalFs). Every failure is a Status naming the path.
//
// Durability, as the journal relies on it: Sync makes every completed Append
// and Truncate of that file durable; a file just created (and a delete) is
// durable only once SyncFolder has synced the folder that holds it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "db/status.h"

namespace jet {

class JournalFile {
 public:
  virtual ~JournalFile() = default;
  virtual const std::string& path() const = 0;
  virtual uint64_t size() const = 0;
  // Adds `n` bytes at the end.
  virtual Status Append(const void* data, size_t n) = 0;
  // The whole file.
  virtual Status ReadAll(std::string* out) = 0;
  virtual Status Sync() = 0;
  virtual Status Truncate(uint64_t size) = 0;
};

class JournalFs {
 public:
  virtual ~JournalFs() = default;
  virtual bool Exists(const std::string& path) = 0;
  // A new, empty file; one left at `path` is replaced.
  virtual Status Create(const std::string& path, std::unique_ptr<JournalFile>* out) = 0;
  // An existing file, for reading and truncating.
  virtual Status Open(const std::string& path, std::unique_ptr<JournalFile>* out) = 0;
  // A missing file is no error.
  virtual Status Delete(const std::string& path) = 0;
  // Syncs the folder holding `path` (its entries: creations and deletes).
  virtual Status SyncFolder(const std::string& path) = 0;
};

// The process's one OS file layer (stateless; never deleted).
JournalFs* OsJournalFs();

// Files as strings in a map; files handed out write straight into it, so a
// test sees every byte as it is appended.
class MemoryJournalFs : public JournalFs {
 public:
  bool Exists(const std::string& path) override { return files_.count(path) != 0; }
  Status Create(const std::string& path, std::unique_ptr<JournalFile>* out) override;
  Status Open(const std::string& path, std::unique_ptr<JournalFile>* out) override;
  Status Delete(const std::string& path) override {
    files_.erase(path);
    return Status::OK();
  }
  Status SyncFolder(const std::string&) override { return Status::OK(); }

  std::map<std::string, std::shared_ptr<std::string>>& files() { return files_; }

 private:
  std::map<std::string, std::shared_ptr<std::string>> files_;
};

}  // namespace jet
