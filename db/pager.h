// Pager: cached page reads and one change at a time over a PageFile.
//
// Reads go through a bounded LRU cache (pages are shared, immutable
// snapshots). A change collects copies of the pages it modifies and the pages
// it appends; nothing reaches the file before Commit, and Rollback leaves the
// file and the cache as they were. Reads during a change see its pages.
//
//   BeginChange()   takes the file's write lock, re-reads the file length and
//                   drops the cache, so the change works on current pages.
//   GetMutable(n)   the change's own copy of page n (copied on first use).
//   Append(&n)      a zeroed page past the end of the file.
//   Commit()        writes the change's pages in a fixed, crash-aware order
//                   (see pager.cc), syncs, releases the lock.
//   Rollback()      forgets the change and releases the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "db/page_file.h"
#include "db/status.h"

namespace jet {

class Pager {
 public:
  // 2048 pages = 4 MiB of cache.
  static constexpr size_t kDefaultCachePages = 2048;

  explicit Pager(std::unique_ptr<PageFile> file, size_t cache_pages = kDefaultCachePages);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  PageFile* file() { return file_.get(); }
  const std::string& name() const { return file_->name(); }
  bool read_only() const { return file_->read_only(); }
  // Includes pages appended by the open change.
  uint32_t page_count() const;

  // Page n, or err::kCorrupt naming the file and page when n >= page_count().
  Status Get(uint32_t n, std::shared_ptr<const PageBytes>* out);

  bool in_change() const { return in_change_; }
  Status BeginChange();
  Status GetMutable(uint32_t n, PageBytes** out);
  Status Append(uint32_t* n, PageBytes** out);
  Status Commit();
  void Rollback();

  // Forgets every cached page (another process may have written the file).
  void DropCache();

  size_t cached_pages() const { return lru_.size(); }

 private:
  struct CacheEntry {
    std::shared_ptr<const PageBytes> page;
    std::list<uint32_t>::iterator lru_pos;
  };
  Status ReadThrough(uint32_t n, std::shared_ptr<const PageBytes>* out);
  void Remember(uint32_t n, std::shared_ptr<const PageBytes> page);
  Status WriteChange();
  void EndChange();

  std::unique_ptr<PageFile> file_;
  size_t cache_limit_;
  std::unordered_map<uint32_t, CacheEntry> cache_;
  std::list<uint32_t> lru_;  // most recently used first

  bool in_change_ = false;
  uint32_t change_base_count_ = 0;  // page_count() when the change began
  std::map<uint32_t, std::shared_ptr<PageBytes>> changed_;  // modified and appended pages
};

}  // namespace jet
