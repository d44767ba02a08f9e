// PageBatchIo: scattered page reads, and scattered runs of page writes, of
// one open file with as few system calls as the system allows.
//
// Every call is dear on the machines this runs on (a virtual machine's
// system call costs more than copying the page), and a range seek's rows or
// a commit's index leaves lie on pages far apart, where one positioned call
// a page was the rule. Where the kernel offers io_uring (and liburing was
// there at build time) a read batch goes to the kernel in one submission of
// up to kRingEntries requests, waited for with that same call: pages in the
// system's cache are copied inline, 0.6-0.7 us a page against 1.9-2.0 us a
// pread. Otherwise, or once setting up the ring has failed, each page is a
// pread of its own, as before.
//
// Writes stay calls, a pwritev a run: a ring hands buffered writes to ext4
// over to kernel worker threads, and that cost more than the calls it saved
// (3.1-3.7 us a scattered page against 2.0-2.2 us a pwrite; adding 50,000
// rows to a table of 3,000,000 a tenth slower).
//
// Contract:
//  - one object per open file (its ring is made on first use and kept), used
//    from one thread at a time; not on Windows, whose page file has none;
//  - the requests of one batch may reach the disk in any order: a caller
//    that needs one write on disk before another puts them in two batches;
//  - a write batch is whole or fails: a request the system refuses fails
//    the batch with err::kDiskIo naming the file; one written only in part
//    goes on from where it stopped (a positioned call, as the loop would),
//    and fails the batch when that makes no progress; runs written before
//    the failure stay written (the caller undoes a failed commit);
//  - a read batch fails on the first refused request likewise; a page read
//    only in part (the file cut short under us) is left to the caller, who
//    learns the file's new length (ReadPages' *short_pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "db/page/page_file.h"
#include "db/status.h"

namespace jet {

class PageBatchIo {
 public:
  static constexpr unsigned kRingEntries = 256;

  // `fd` stays the caller's; `name` names the file in messages.
  PageBatchIo(int fd, std::string name);
  ~PageBatchIo();
  PageBatchIo(const PageBatchIo&) = delete;
  PageBatchIo& operator=(const PageBatchIo&) = delete;

  // Page pages[i] into *out[i] for each i < count. Indexes of pages the file
  // ended before go to *short_pages (cleared first).
  Status ReadPages(const uint32_t* pages, size_t count, PageBytes* const* out,
                   std::vector<size_t>* short_pages);
  // Every run, in one batch.
  Status WriteRuns(const PageRun* runs, size_t count);

  // Whether batches go through a ring (false: the loop), once one was tried.
  bool uses_ring() const;
  // Tests: the loop from now on, as where the kernel refuses a ring.
  void UseLoop();

 private:
  struct Ring;
  Ring* RingOrNull();
  Status LoopRead(const uint32_t* pages, size_t count, PageBytes* const* out,
                  std::vector<size_t>* short_pages);
  Status LoopWrite(const PageRun* runs, size_t count);
  Status RingRead(Ring* ring, const uint32_t* pages, size_t count, PageBytes* const* out,
                  std::vector<size_t>* short_pages);
  // Writes bytes [done, length) of a run by positioned calls.
  Status FinishWrite(const PageRun& run, size_t done);
  Status IoError(const char* what, int error) const;

  int fd_;
  std::string name_;
  bool ring_tried_ = false;
  std::unique_ptr<Ring> ring_;
  std::vector<iovec> iov_;  // a write batch's, kept from one to the next
};

}  // namespace jet
