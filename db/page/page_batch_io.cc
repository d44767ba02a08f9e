/*
 * Reads scattered pages and writes page runs on one file descriptor, choosing for each read batch
 * between an io_uring ring and one pread a page. ReadPages gets the ring from RingOrNull, which
 * tries to set it up once at most; when the ring fails later, RingRead calls UseLoop and starts
 * the batch again in LoopRead, where the object then stays. Writes go through LoopWrite, which
 * hands a short pwritev to FinishWrite.
 */
#include "db/page/page_batch_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/uio.h>
#include <unistd.h>

#ifdef AGG_HAVE_LIBURING
#include <liburing.h>
#endif

namespace jet {
namespace {

// Widened before multiplying, so that offsets past 4 GiB do not wrap in 32 bits.
off_t PageOffset(uint32_t n) { return static_cast<off_t>(n) * kPageSize; }

size_t RunBytes(const PageRun& run) { return run.count * kPageSize; }

}  // namespace

#ifdef AGG_HAVE_LIBURING
struct PageBatchIo::Ring {
  io_uring ring;
  ~Ring() { io_uring_queue_exit(&ring); }
};
#else
struct PageBatchIo::Ring {};
#endif

PageBatchIo::PageBatchIo(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
// Defined here because destroying ring_ needs the complete Ring; fd_ is left open for its owner.
PageBatchIo::~PageBatchIo() = default;

// Takes the error as an argument because ring completions carry it in their result, not in errno.
Status PageBatchIo::IoError(const char* what, int error) const {
  return Status::Error(err::kDiskIo, "Disk or I/O error on '" + name_ + "' (" + what + ": " +
                                         std::strerror(error) + ").");
}

bool PageBatchIo::uses_ring() const { return ring_ != nullptr; }

void PageBatchIo::UseLoop() {
  // Frees the Ring, so a pointer got from RingOrNull earlier must not be used after this.
  ring_.reset();
  // Keeps RingOrNull from making a new ring later.
  ring_tried_ = true;
}

PageBatchIo::Ring* PageBatchIo::RingOrNull() {
#ifdef AGG_HAVE_LIBURING
  if (!ring_tried_) {
    ring_tried_ = true;
    auto ring = std::make_unique<Ring>();
    // Refused where io_uring is off (a sysctl, a container's filter, an old
    // kernel): the loop serves instead.
    if (io_uring_queue_init(kRingEntries, &ring->ring, 0) == 0) ring_ = std::move(ring);
  }
#endif
  return ring_.get();
}

Status PageBatchIo::ReadPages(const uint32_t* pages, size_t count, PageBytes* const* out,
                              std::vector<size_t>* short_pages) {
  short_pages->clear();
  if (count == 0) return Status::OK();
  // A single page gains nothing from batching, so it neither uses nor creates the ring.
  if (Ring* ring = count > 1 ? RingOrNull() : nullptr)
    return RingRead(ring, pages, count, out, short_pages);
  return LoopRead(pages, count, out, short_pages);
}

// Calls, not the ring: see the header.
Status PageBatchIo::WriteRuns(const PageRun* runs, size_t count) {
  return LoopWrite(runs, count);
}

Status PageBatchIo::LoopRead(const uint32_t* pages, size_t count, PageBytes* const* out,
                             std::vector<size_t>* short_pages) {
  for (size_t i = 0; i < count; ++i) {
    ssize_t r;
    do {
      r = pread(fd_, out[i]->data(), kPageSize, PageOffset(pages[i]));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return IoError("read", errno);
    // Records the index in the batch, not the page number: if pages {7, 900} are read from a file
    // of 800 pages, this adds 1.
    if (static_cast<size_t>(r) < kPageSize) short_pages->push_back(i);
  }
  return Status::OK();
}

// `done` counts bytes from the start of the run, so it can begin inside a page: with 2048-byte
// pages, 5000 gives page 2, in_page 904, and a call for the remaining 1144 bytes.
Status PageBatchIo::FinishWrite(const PageRun& run, size_t done) {
  const size_t length = RunBytes(run);
  while (done < length) {
    const size_t page = done / kPageSize, in_page = done % kPageSize;
    ssize_t w = pwrite(fd_, run.pages[page]->data() + in_page, kPageSize - in_page,
                       PageOffset(run.first) + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return IoError("write", errno);
    // Zero bytes written sets no errno, and retrying could loop forever.
    if (w == 0) return IoError("write", EIO);
    done += static_cast<size_t>(w);
  }
  return Status::OK();
}

// A run in calls of at most IOV_MAX pages; a short one goes on page by page.
Status PageBatchIo::LoopWrite(const PageRun* runs, size_t count) {
  for (size_t r = 0; r < count; ++r) {
    const PageRun& run = runs[r];
    for (size_t k = 0; k < run.count;) {
      const size_t n = std::min<size_t>(run.count - k, IOV_MAX);
      iov_.resize(n);
      for (size_t i = 0; i < n; ++i)
        iov_[i] = iovec{const_cast<uint8_t*>(run.pages[k + i]->data()), kPageSize};
      ssize_t w;
      do {
        w = pwritev(fd_, iov_.data(), static_cast<int>(n),
                    PageOffset(run.first) + static_cast<off_t>(k * kPageSize));
      } while (w < 0 && errno == EINTR);
      if (w < 0) return IoError("write", errno);
      if (static_cast<size_t>(w) < n * kPageSize) {
        // Ends at this call's last page, so FinishWrite leaves later pages to the next pwritev;
        // the pages before k are covered by the starting offset.
        const PageRun chunk{run.first, run.pages, k + n};
        JET_RETURN_IF_ERROR(FinishWrite(chunk, k * kPageSize + static_cast<size_t>(w)));
      }
      k += n;
    }
  }
  return Status::OK();
}

#ifdef AGG_HAVE_LIBURING

namespace {

// Submits the queued requests and waits for all `n` of them with one call.
int SubmitAndWait(io_uring* ring, unsigned n) {
  int r;
  do {
    r = io_uring_submit_and_wait(ring, n);
  } while (r == -EINTR);
  return r;
}

// The next completion, there already once SubmitAndWait returned.
io_uring_cqe* NextCompletion(io_uring* ring) {
  io_uring_cqe* cqe = nullptr;
  int r;
  do {
    r = io_uring_wait_cqe(ring, &cqe);
  } while (r == -EINTR);
  return r == 0 ? cqe : nullptr;
}

}  // namespace

Status PageBatchIo::RingRead(Ring* ring, const uint32_t* pages, size_t count, PageBytes* const* out,
                             std::vector<size_t>* short_pages) {
  // Rounds of at most kRingEntries: 600 pages go as 256, 256 and 88. Each round's completions are
  // all consumed before the next is queued.
  for (size_t at = 0; at < count;) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(count - at, kRingEntries));
    for (unsigned k = 0; k < n; ++k) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring->ring);
      io_uring_prep_read(sqe, fd_, out[at + k]->data(), kPageSize,
                         static_cast<uint64_t>(PageOffset(pages[at + k])));
      // Completions may come in any order, so each carries its index in the whole batch.
      io_uring_sqe_set_data64(sqe, at + k);
    }
    if (SubmitAndWait(&ring->ring, n) < 0) {
      // The ring is broken: the loop from now on, this batch included.
      UseLoop();
      // LoopRead starts again from the first page; indexes kept from earlier rounds would appear
      // twice.
      short_pages->clear();
      return LoopRead(pages, count, out, short_pages);
    }
    int error = 0;
    for (unsigned k = 0; k < n; ++k) {
      io_uring_cqe* cqe = NextCompletion(&ring->ring);
      if (cqe == nullptr) {
        UseLoop();
        short_pages->clear();
        return LoopRead(pages, count, out, short_pages);
      }
      const size_t i = io_uring_cqe_get_data64(cqe);
      // Keeps the first error but goes on draining, since a completion left behind would be taken
      // for one of a later batch.
      if (cqe->res < 0 && error == 0) error = -cqe->res;
      if (cqe->res >= 0 && static_cast<size_t>(cqe->res) < kPageSize) short_pages->push_back(i);
      // Gives the slot back to the kernel, so cqe must not be read after this.
      io_uring_cqe_seen(&ring->ring, cqe);
    }
    if (error != 0) return IoError("read", error);
    at += n;
  }
  // Restores the ascending order that LoopRead gives.
  std::sort(short_pages->begin(), short_pages->end());
  return Status::OK();
}

#else  // !AGG_HAVE_LIBURING

// Satisfies the call in ReadPages; in this build ring_ stays null, so that branch is not taken.
Status PageBatchIo::RingRead(Ring*, const uint32_t* pages, size_t count, PageBytes* const* out,
                             std::vector<size_t>* short_pages) {
  return LoopRead(pages, count, out, short_pages);
}

#endif  // AGG_HAVE_LIBURING

}  // namespace jet
