// Files that lose power: a database file and a journal layer over one
// simulated disk that records every write and sync of both, and at a chosen
// point stops (every later operation fails, as a process that died would
// see nothing more). Then the disk as it would be found after a power cut:
// each write not yet synced lost, kept, or torn at 512-byte sectors (each
// sector kept or lost), chosen by a seed; or after a kill of the process
// (everything written kept).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/page/journal_file.h"
#include "db/page/page_file.h"

namespace agg::testing {

class CrashDisk {
 public:
  // Operations before the `n`-th (counting from 0) happen; it and every later
  // one fail. -1: never.
  void StopAt(int64_t n) { stop_at_ = n; }
  bool stopped() const { return stopped_; }
  // Operations done so far (writes, syncs, creates, deletes, folder syncs).
  int64_t operations() const { return operations_; }
  // The operation count when a journal was last emptied on disk: the end of
  // a durable point (the database file synced before it).
  int64_t last_durable_point() const { return last_durable_point_; }

  // A database file on this disk holding `bytes` (as synced).
  void PutFile(const std::string& path, const std::string& bytes);
  std::unique_ptr<jet::PageFile> OpenPageFile(const std::string& path);
  jet::JournalFs* journal_fs() { return &journal_fs_; }

  enum class Cut { kKill, kPower };
  // The files as they would be found: path -> bytes (absent files left out).
  std::map<std::string, std::string> AfterCut(Cut cut, uint32_t seed) const;

  // For the layers' use: false (the operation must fail) once stopped.
  bool Tick();
  struct Op {
    bool truncate = false;
    uint64_t offset = 0;  // of the bytes; for a truncate, the new size
    std::string bytes;
  };
  struct File {
    std::string synced;   // what the disk holds for certain
    std::string current;  // what the process sees
    std::vector<Op> pending;
    bool exists_synced = false;  // its folder entry, as synced
    bool exists = false;
  };
  File* Find(const std::string& path);
  File& Make(const std::string& path) { return files_[path]; }
  void NoteDurablePoint() { last_durable_point_ = operations_; }
  // Folder entries made or removed since the folder was last synced.
  std::vector<std::pair<std::string, bool>> folder_pending;
  void SyncFolder();

 private:
  class JournalLayer : public jet::JournalFs {
   public:
    explicit JournalLayer(CrashDisk* disk) : disk_(disk) {}
    bool Exists(const std::string& path) override;
    jet::Status Create(const std::string& path, std::unique_ptr<jet::JournalFile>* out) override;
    jet::Status Open(const std::string& path, std::unique_ptr<jet::JournalFile>* out) override;
    jet::Status Delete(const std::string& path) override;
    jet::Status SyncFolder(const std::string& path) override;

   private:
    CrashDisk* disk_;
  };
  std::map<std::string, File> files_;
  JournalLayer journal_fs_{this};
  int64_t stop_at_ = -1;
  int64_t operations_ = 0;
  int64_t last_durable_point_ = -1;
  bool stopped_ = false;
};

// Applies one write to a file's bytes (growing it with zeros as needed).
void ApplyOp(const CrashDisk::Op& op, std::string* bytes);

}  // namespace agg::testing
