#include "db/page/page_arena.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace jet {
namespace {

constexpr size_t kBlockBytes = PageArena::kBlockPages * sizeof(PageBytes);

#ifndef _WIN32
// A block's address range aligned to its size, the slack on either side
// given back, so that the system can back it with one huge page.
void* MapAligned() {
  void* raw = mmap(nullptr, 2 * kBlockBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t at = (start + kBlockBytes - 1) & ~(uintptr_t{kBlockBytes} - 1);
  if (at > start) munmap(raw, at - start);
  const uintptr_t end = start + 2 * kBlockBytes;
  if (end > at + kBlockBytes) munmap(reinterpret_cast<void*>(at + kBlockBytes), end - at - kBlockBytes);
  return reinterpret_cast<void*>(at);
}
#endif

void* MapBlock() {
#ifdef _WIN32
  // Committed memory: Windows makes its pages present as they are touched,
  // which costs less there than a fault does on Linux guests.
  return VirtualAlloc(nullptr, kBlockBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
  void* block = MapAligned();
  if (block == nullptr) return nullptr;
  // A cache's buffers are touched in no order: in small pages nearly every
  // first touch of a buffer missed the TLB, the dearest part of reading a
  // scattered row on a virtual machine. Both calls are hints; a kernel
  // without them leaves the block in small pages, made present as touched.
  madvise(block, kBlockBytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise(block, kBlockBytes, MADV_POPULATE_WRITE);
#endif
  return block;
#endif
}

void UnmapBlock(void* block) {
#ifdef _WIN32
  VirtualFree(block, 0, MEM_RELEASE);
#else
  munmap(block, kBlockBytes);
#endif
}

}  // namespace

std::shared_ptr<PageArena> PageArena::Create() {
  return std::shared_ptr<PageArena>(new PageArena());
}

PageArena::~PageArena() {
  for (void* block : blocks_) UnmapBlock(block);
}

bool PageArena::AddBlock() {
  static_assert(kBlockBytes == kBlockPages * sizeof(PageBytes));
  void* block = MapBlock();
  if (block == nullptr) return false;
  blocks_.push_back(block);
  auto* pages = static_cast<PageBytes*>(block);
  for (size_t i = kBlockPages; i > 0; --i) free_.push_back(&pages[i - 1]);
  return true;
}

std::shared_ptr<PageBytes> PageArena::Take() {
  PageBytes* page = nullptr;
  {
    std::lock_guard lock(mu_);
    if (free_.empty() && !AddBlock()) return nullptr;
    page = free_.back();
    free_.pop_back();
  }
  return std::shared_ptr<PageBytes>(page, Deleter{shared_from_this()});
}

void PageArena::GiveBack(PageBytes* page) {
  std::lock_guard lock(mu_);
  free_.push_back(page);
}

}  // namespace jet
