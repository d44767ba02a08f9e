// PageArena: the pager's page buffers, taken from large blocks of memory
// mapped with their pages already present.
//
// A cache filling as a workload reads new pages (a seek's rows lie on as
// many pages as it finds rows) took a fresh heap chunk per page read, and
// first writing each one cost a page fault: on virtual machines a dear
// trap, the largest single cost of reading a scattered row. A block's pages
// are all made present by one call instead, in a huge page where the
// system allows it (the next dearest cost was a TLB miss per buffer). Buffers given back are kept for
// the next taker, never returned to the system until the arena ends, which
// is when the last buffer handed out has been given back (each holds the
// arena); the pager's cache bound keeps their number bounded.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "db/page/page_file.h"

namespace jet {

class PageArena : public std::enable_shared_from_this<PageArena> {
 public:
  // 2 MiB: one huge page where the system gives them.
  static constexpr size_t kBlockPages = 1024;

  static std::shared_ptr<PageArena> Create();
  ~PageArena();
  PageArena(const PageArena&) = delete;
  PageArena& operator=(const PageArena&) = delete;

  // A buffer of unspecified bytes, owned by the pointer returned; nullptr
  // when no memory is to be had (the caller allocates as it would).
  std::shared_ptr<PageBytes> Take();

 private:
  PageArena() = default;
  void GiveBack(PageBytes* page);
  bool AddBlock();  // under mu_

  struct Deleter {
    std::shared_ptr<PageArena> arena;
    void operator()(PageBytes* page) const { arena->GiveBack(page); }
  };
  // Pages may be let go on any thread that held them.
  std::mutex mu_;
  std::vector<PageBytes*> free_;
  std::vector<void*> blocks_;
};

}  // namespace jet
