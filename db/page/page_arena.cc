#include "db/page/page_arena.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace jet {
namespace {

constexpr size_t kBlockBytes = 64 * sizeof(PageBytes);

void* MapBlock() {
#ifdef _WIN32
  // Committed memory: Windows makes its pages present as they are touched,
  // which costs less there than a fault does on Linux guests.
  return VirtualAlloc(nullptr, kBlockBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
  void* p = mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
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
