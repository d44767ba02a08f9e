// PageFile: a database file as a sequence of 2 KiB pages.
//
// Two kinds: an operating-system file, and bytes in memory (for the fuzzer and
// for fault-injection tests). Both check that the length is a whole number of
// pages and at least two pages (header and global map).
//
// No byte of the file is ever locked: users of a database exclude each
// other through its locking information file (lock_file.h). Only on Windows
// does an exclusive open also deny sharing to every other open of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "db/status.h"

namespace jet {

inline constexpr uint32_t kPageSize = 2048;
using PageBytes = std::array<uint8_t, kPageSize>;

// The largest file Jet 3 can address: its lock regions end at page 7FC00h (a
// page lock sits at 20000000h + page * 200h, and the write region ends at
// 2FF800FFh [JL95]), so pages 0 .. 523,263, 1,071,644,672 bytes.
inline constexpr uint32_t kMaxPages = 0x7FC00;

struct FileOptions {
  bool exclusive = false;  // Windows: no other open of the file meanwhile
  bool read_only = false;  // never written; Write fails with err::kReadOnly
  // Pages are read through a shared mapping of the file where it lies on a
  // local disk. Off by default: read calls were as fast for a full export
  // (1,000,000 rows: 0.37 s against 0.40-0.47 s, 8.8 MB against 24 MB at
  // peak) and far faster for scattered pages, where each first touch of a
  // mapped page faults (a range seek 8-10x faster, adding rows to a large
  // table about a quarter faster).
  bool map_pages = false;
};

// Pages first, first + 1, ..., first + count - 1 of a file, to be written.
struct PageRun {
  uint32_t first = 0;
  const PageBytes* const* pages = nullptr;
  size_t count = 0;
};

class PageFile {
 public:
  virtual ~PageFile() = default;

  // The path as given (or the in-memory name), for messages.
  virtual const std::string& name() const = 0;
  virtual bool read_only() const = 0;
  virtual uint32_t page_count() const = 0;

  // Page n < page_count(); err::kCorrupt otherwise, err::kDiskIo on I/O errors.
  virtual Status Read(uint32_t n, PageBytes* out) = 0;
  // Pages first .. first + count - 1 into out[0 .. count - 1], as Read would
  // give them one by one, skipping those whose out[i] is null: with one call
  // where the kind can (a scan reading ahead; every call is dear, and the
  // pages it skips cost less in the call than a call of their own).
  virtual Status ReadRun(uint32_t first, uint32_t count, PageBytes* const* out);
  // n <= page_count(): n == page_count() extends the file by this one page.
  virtual Status Write(uint32_t n, const PageBytes& page) = 0;
  // Pages first, first + 1, ... (first <= page_count()), as Write of each in
  // turn would write them; a file on disk may do it in fewer calls.
  virtual Status WriteRun(uint32_t first, const PageBytes* const* pages, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      JET_RETURN_IF_ERROR(Write(first + static_cast<uint32_t>(k), *pages[k]));
    }
    return Status::OK();
  }
  // Pages pages[0 .. count - 1] (each once, in any order) into *out[i], as
  // Read of each would give them; a file on disk asks for them all with one
  // call where it can (a seek's rows on pages far apart).
  virtual Status ReadPages(const uint32_t* pages, size_t count, PageBytes* const* out);
  // Every run (in ascending order, none past the end the runs before it
  // leave), as WriteRun of each in turn would write them; a file on disk
  // hands them all over with one call where it can, and then they may reach
  // the disk in any order: what must be on disk first goes in a batch before.
  virtual Status WriteRuns(const PageRun* runs, size_t count);
  // Makes every completed Write durable.
  virtual Status Sync() = 0;
  // Cuts the file to `pages` pages (recovery undoing appended pages).
  virtual Status Truncate(uint32_t pages) {
    return Status::Error(err::kInternal, "'" + name() + "' cannot be cut to " +
                                             std::to_string(pages) + " pages.");
  }

  // Re-reads the length (another process may have grown the file).
  virtual Status Refresh() = 0;
};

// Pages this process has read from operating-system files (mapped copies
// and read calls alike), for benchmarks that count page reads.
uint64_t PagesReadFromFiles();

// The machine's physical memory in bytes; 0 where it cannot be learnt.
uint64_t PhysicalMemoryBytes();

// Opens an existing file. Relative paths resolve against the current
// directory. Missing file: err::kFileNotFound "Could not find file '<path>'.".
// A file the process may not write, or that no one may write (no write
// permission bit, whoever the process is), opens read-only (read_only() is
// true and changes fail with err::kReadOnly), as Jet does. Anything but a regular file
// (links followed) is refused with err::kCannotOpen naming what it is,
// without waiting: a FIFO, a device, a socket, a folder.
#ifndef _WIN32
// What a path's stat mode names when it is not a regular file ("a FIFO",
// "a device"), for the messages that refuse it.
const char* NonRegularFileKind(unsigned mode);
#endif

Status OpenPageFile(const std::string& path, const FileOptions& options,
                    std::unique_ptr<PageFile>* out);

// Creates a new, empty (zero-page) file; fails with
// err::kCannotOpen when the path already exists. The caller writes pages 0..n.
Status CreatePageFile(const std::string& path, std::unique_ptr<PageFile>* out);

// An in-memory file over `bytes`, with the same length checks as a real one.
// Writes change the copy held by the object (see MemoryPageFile::bytes()).
Status PageFileFromBytes(std::string name, std::string bytes, std::unique_ptr<PageFile>* out);

// The in-memory kind, exposed for tests: inspect the bytes after writes and
// make the n-th next Write fail (simulating a stop in the middle of a commit).
class MemoryPageFile : public PageFile {
 public:
  MemoryPageFile(std::string name, std::string bytes);

  const std::string& name() const override { return name_; }
  bool read_only() const override { return false; }
  uint32_t page_count() const override;
  Status Read(uint32_t n, PageBytes* out) override;
  Status Write(uint32_t n, const PageBytes& page) override;
  Status Sync() override { return Status::OK(); }
  Status Truncate(uint32_t pages) override;
  Status Refresh() override { return Status::OK(); }

  const std::string& bytes() const { return bytes_; }
  // Writes after the next `n` successful ones fail with err::kDiskIo; -1 = never.
  void FailWritesAfter(int n) { writes_left_ = n; }
  int writes_done() const { return writes_done_; }

 private:
  std::string name_;
  std::string bytes_;
  int writes_left_ = -1;
  int writes_done_ = 0;
};

}  // namespace jet
